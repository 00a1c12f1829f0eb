#!/bin/sh
# What packing a series into its comic-book archive adds to the series'
# conversion pass: a 300-page series whose converted pages come to about
# 100 MB (grainy 1500 x 1125 pictures, about 1 MB each as served JPEG and
# 300 KB as WebP), served from 127.0.0.1, downloaded and converted to WebP by tovrin as a
# user starts it from a terminal (a copy of the binary with its own
# configuration, the address of the last page as its argument, a
# notification server on a private session bus), with every page converted after the walk
# (TOVRIN_CONVERT_AFTER_WALK=1) and `downloadSave.archive` "cbz". With
# --verbose each page's conversion and the packing print a line; the
# harness stamps each line as it arrives, so that one run gives both the
# conversion pass (the last request to the last page converted) and the
# packing (the last page converted to the archive's line).
# Peer: `zip -0 -r` of the same converted folder, into the same folder's
# parent, timed on its own after each run.
# Rounds are interleaved and the medians reported.
#   bench/archive_bench.sh [BUILD_DIR] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-3}
[ -x "$build_dir/tovrin" ] || { echo "missing $build_dir/tovrin" >&2; exit 1; }
for tool in Xvfb xclip dbus-daemon zip /usr/bin/convert; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup-test.sh)" >&2; exit 1; }
done

bench=archive_bench
. "$here/scratch.sh"
mkdir -p "$work/root/s" "$work/app" "$work/home/.local/share" "$work/base"

# Ten grainy pictures, each served 30 times under the series' 300 names.
i=1
while [ $i -le 10 ]; do
  /usr/bin/convert -size 600x450 -seed $i plasma:fractal -resize 1500x1125! \
    -attenuate 0.4 +noise Gaussian -quality 92 "$work/base/b$i.jpg"
  i=$((i + 1))
done
n=1
while [ $n -le 300 ]; do
  cp "$work/base/b$(( (n - 1) % 10 + 1 )).jpg" "$work/root/s/$(printf 'p%03d.jpg' $n)"
  n=$((n + 1))
done
echo "series: 300 pages, $(du -sm "$work/root/s" | cut -f1) MB"

serve_root

. "$here/private_desktop.sh"
. "$here/tovrin_config.sh"
tovrin_config "$work/app/tovrin_config.json" true webp \
  '"timeoutInterval": 30, "tryCountLimit": 2, "parallelRequests": 8'
# A folder per series, so that the archive lies beside it in $work/dl, and
# the folder kept for the peer.
/usr/bin/python3 - "$work/app/tovrin_config.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path))
config["z_developerOnly"]["downloadFolder_notCreateTimestampFolder"] = False
config["downloadSave"].update({"archive": "cbz", "archive_keepFolder": True})
json.dump(config, open(path, "w"), indent=2)
PY
cp "$build_dir/tovrin" "$work/app/tovrin"

/usr/bin/python3 - "$work" "$base" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, time

work, base, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
dl = os.path.join(work, "dl")

def tovrin_round():
    """Seconds of the conversion pass and of the packing, from the stamped
    --verbose lines of one run."""
    shutil.rmtree(dl, ignore_errors=True)
    url = base + "/s/p300.jpg"
    env = dict(os.environ, TOVRIN_CONVERT_AFTER_WALK="1")
    p = subprocess.Popen([os.path.join(work, "app", "tovrin"), "-v", url], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    last_get = last_converted = packed = None
    for line in p.stderr:
        now = time.perf_counter()
        if line.startswith("GET "):
            last_get = now
        elif line.startswith("converted to "):
            last_converted = now
        elif line.startswith("packed "):
            packed = now
    if p.wait() != 0 or None in (last_get, last_converted, packed):
        sys.exit("tovrin failed or printed no packing line")
    return last_converted - last_get, packed - last_converted

def zip_round():
    [folder] = [f for f in os.listdir(dl) if os.path.isdir(os.path.join(dl, f))]
    out = os.path.join(dl, "peer.zip")
    start = time.perf_counter()
    subprocess.run(["zip", "-0", "-r", "-q", out, folder], cwd=dl, check=True)
    return time.perf_counter() - start

conversion, packing, peer = [], [], []
for r in range(rounds):
    c, p = tovrin_round()
    conversion.append(c)
    packing.append(p)
    peer.append(zip_round())
    print("round %d: conversion pass %.2f s, packing %.3f s, zip -0 -r %.3f s"
          % (r + 1, c, p, peer[-1]))
c, p, z = (statistics.median(v) for v in (conversion, packing, peer))
[archive] = [f for f in os.listdir(dl) if f.endswith(".cbz")]
size = os.path.getsize(os.path.join(dl, archive)) / 1e6
print("| case | tovrin | peer | ratio |")
print("| --- | --- | --- | --- |")
print("| conversion pass (300 pages) | %.2f s | | |" % c)
print("| packing, %.0f MB | %.3f s | zip -0 -r %.3f s | %.2fx |" % (size, p, z, p / z))
print("| packing / conversion pass | %.1f %% | | (goal <= 5 %%) |" % (100 * p / c))
PY
