#!/bin/sh
# Whole processes converting the same 50 photographs (the JPEG wallpapers
# under /usr/share/backgrounds; Debian's mate-backgrounds is installed when
# there are none; smaller copies made with ImageMagick fill up to 50) to
# WebP at quality 80 on every core:
#   - tovrin as a user starts it (a copy of the binary with its own
#     configuration, the address of the last photo on a private clipboard, a
#     notification server on a private session bus), downloading the series
#     from 127.0.0.1 and converting it (`convertable.force` webp). The same
#     run with conversion off gives the download's share, and the difference
#     is the conversion pass; and the same converting run with every page
#     converted after the walk (TOVRIN_CONVERT_AFTER_WALK=1), which a link
#     this fast makes the same but for the order of the pages;
#   - cwebp -preset picture -q 80, one process per file, `xargs -P<cores>`;
#   - cwebp file after file;
#   - vips webpsave (Q 80, picture preset) file after file (vips threads
#     within each file).
# Each writes into a fresh folder; rounds are interleaved and the medians
# reported: wall time, CPU seconds (user + system of the process and all its
# children) and output size; tovrin's WebP files are compared with cwebp's
# byte for byte (4:2:0 JPEGs go to WebP as their own YUV planes, so those
# differ). Last, one 8000 x 8000 JPEG: the conversion of a whole tovrin run
# (the same difference) against cwebp -mt and cwebp, and the peak RSS of a
# whole tovrin run, its own peak plus its conversion worker's, against cwebp.
#   bench/convert_bench.sh [BUILD_DIR] [ROUNDS]
# Other work on the machine slows every peer alike only when rounds are
# interleaved; compare ratios, not seconds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-5}
[ -x "$build_dir/tovrin" ] || { echo "missing $build_dir/tovrin" >&2; exit 1; }
for tool in Xvfb xclip dbus-daemon /usr/bin/cwebp /usr/bin/vips /usr/bin/convert; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup-test.sh)" >&2; exit 1; }
done

wallpapers=/usr/share/backgrounds
list_jpegs() { find "$wallpapers" -type f \( -name '*.jpg' -o -name '*.jpeg' \) 2>/dev/null | sort; }
if [ -z "$(list_jpegs)" ]; then
  apt-get install -y --no-install-recommends mate-backgrounds >/dev/null
fi

bench=convert_bench
. "$here/scratch.sh"
mkdir -p "$work/root/c" "$work/root/big" "$work/app" "$work/home/.local/share"

# 50 photographs: the wallpapers as they are, then smaller copies of them
# (ImageMagick, quality 90) until there are 50.
count=0
list_jpegs > "$work/list"
while IFS= read -r f; do
  [ $count -lt 50 ] || break
  count=$((count + 1))
  cp "$f" "$work/root/c/$(printf 'p%03d.jpg' $count)"
done < "$work/list"
[ $count -gt 0 ] || { echo "no JPEG wallpapers in $wallpapers" >&2; exit 1; }
originals=$count
scale=75
while [ $count -lt 50 ]; do
  i=1
  while [ $i -le $originals ] && [ $count -lt 50 ]; do
    count=$((count + 1))
    /usr/bin/convert "$work/root/c/$(printf 'p%03d.jpg' $i)" -resize "$scale%" -quality 90 \
      "$work/root/c/$(printf 'p%03d.jpg' $count)"
    i=$((i + 1))
  done
  scale=$((scale - 15))
done
/usr/bin/convert -size 1000x1000 -seed 1 plasma:fractal -resize 8000x8000! -quality 85 \
  "$work/root/big/b001.jpg"
echo "photographs: $count ($originals wallpapers, the rest resized copies)"

serve_root

. "$here/private_desktop.sh"
. "$here/tovrin_config.sh"
members='"timeoutInterval": 30, "tryCountLimit": 2, "parallelRequests": 8'
tovrin_config "$work/config.convert.json" true webp "$members"
tovrin_config "$work/config.plain.json" false webp "$members"
cp "$build_dir/tovrin" "$work/app/tovrin"

/usr/bin/python3 - "$work" "$base" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, time

work, base, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cores = os.cpu_count()
photos = sorted(os.path.join(work, "root", "c", f) for f in os.listdir(os.path.join(work, "root", "c")))
dl = os.path.join(work, "dl")

def configure(convert):
    shutil.copyfile(os.path.join(work, "config.%s.json" % ("convert" if convert else "plain")),
                    os.path.join(work, "app", "tovrin_config.json"))

def clip(url):
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=url.encode(), check=True)

def measured(cmd, **kw):
    """Wall seconds, CPU seconds (the process and its waited-for children),
    peak RSS in KB, minor page faults."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % cmd[0])
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, ru.ru_minflt

def peak_kb(pid):
    """VmHWM of a live process in KB; 0 once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def peaks_with_worker(cmd):
    """The peak RSS in KB of a tovrin run and of its largest conversion
    worker, each sampled from /proc every 5 ms while they live (a worker
    lives until the conversion pass ends, idle after its last picture)."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    parent = worker = 0
    while p.poll() is None:
        parent = max(parent, peak_kb(p.pid))
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if ppid == p.pid:
                worker = max(worker, peak_kb(int(entry)))
        time.sleep(0.005)
    if p.returncode != 0:
        sys.exit("failed: %s" % cmd[0])
    return parent, worker

def fresh(tag):
    folder = os.path.join(work, "out", tag)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder

def webps(folder):
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".webp"))

def tovrin(convert, after_walk=False):
    configure(convert)
    shutil.rmtree(dl, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "home", ".local", "share", "Trash"), ignore_errors=True)
    env = dict(os.environ)
    if after_walk:
        env["TOVRIN_CONVERT_AFTER_WALK"] = "1"
    r = measured([os.path.join(work, "app", "tovrin")], env=env)
    want = [] if not convert else [os.path.basename(p)[:-4] + ".webp" for p in photos]
    got = [os.path.basename(p) for p in webps(dl)] if os.path.isdir(dl) else []
    if got != want:
        sys.exit("tovrin converted %d files, not %d" % (len(got), len(want)))
    return r

def cwebp_cmd(src, folder):
    dst = os.path.join(folder, os.path.basename(src)[:-4] + ".webp")
    return ["/usr/bin/cwebp", "-quiet", "-preset", "picture", "-q", "80", src, "-o", dst]

def cwebp_parallel():
    # One cwebp per file, its 8 arguments a line of the list.
    folder = fresh("cwebp-P")
    listing = os.path.join(work, "cwebp-args.txt")
    with open(listing, "w") as f:
        f.write("".join(" ".join(cwebp_cmd(src, folder)[1:]) + "\n" for src in photos))
    return measured(["xargs", "-P", str(cores), "-n", "8", "/usr/bin/cwebp"], stdin=open(listing))

def one_after_another(tag, make_cmd):
    folder = fresh(tag)
    wall = cpu = 0.0
    faults = 0
    for src in photos:
        w, c, _, f = measured(make_cmd(src, folder))
        wall, cpu, faults = wall + w, cpu + c, faults + f
    return wall, cpu, 0, faults

def vips_cmd(src, folder):
    dst = os.path.join(folder, os.path.basename(src)[:-4] + ".webp")
    return ["/usr/bin/vips", "webpsave", src, dst, "--Q", "80", "--preset", "picture"]

# The converting run comes after the download-only one, so that its files
# are still there at the end to be measured.
peers = {
    "tovrin, download alone": lambda: tovrin(False),
    "tovrin, download and conversion": lambda: tovrin(True),
    "tovrin, converting after the walk": lambda: tovrin(True, after_walk=True),
    "cwebp, xargs -P%d" % cores: cwebp_parallel,
    "cwebp, file after file": lambda: one_after_another("cwebp-1", cwebp_cmd),
    "vips, file after file": lambda: one_after_another("vips", vips_cmd),
}
clip(base + "/c/p%03d.jpg" % len(photos))
times = {name: [] for name in peers}
faults = {name: [] for name in peers}
for _ in range(rounds):  # interleaved, so drifts in machine load hit every peer
    for name, run in peers.items():
        r = run()
        times[name].append((r[0], r[1]))
        faults[name].append(r[3])
sizes = {"tovrin, download and conversion": sum(map(os.path.getsize, webps(dl))),
         "cwebp, xargs -P%d" % cores: sum(map(os.path.getsize, webps(os.path.join(work, "out", "cwebp-P")))),
         "cwebp, file after file": sum(map(os.path.getsize, webps(os.path.join(work, "out", "cwebp-1")))),
         "vips, file after file": sum(map(os.path.getsize, webps(os.path.join(work, "out", "vips"))))}
identical = sum(open(a, "rb").read() == open(b, "rb").read()
                for a, b in zip(webps(dl), webps(os.path.join(work, "out", "cwebp-P"))))

med = {n: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t))
       for n, t in times.items()}
print("JPEG -> WebP q80, %d photographs, %d rounds, %d cores; medians" % (len(photos), rounds, cores))
for name, (w, c) in med.items():
    size = " output %.2f MB" % (sizes[name] / 1e6) if name in sizes else ""
    print("  %-34s wall %7.2f s  CPU %7.2f s%s" % (name + ":", w, c, size))
both, alone = med["tovrin, download and conversion"], med["tovrin, download alone"]
par = med["cwebp, xargs -P%d" % cores]
print("  conversion pass (difference):      wall %7.2f s  CPU %7.2f s" % (both[0] - alone[0], both[1] - alone[1]))
print("  whole run / cwebp -P%d:  wall %.3f  CPU %.3f (goal <= 1.0 each)" % (cores, both[0] / par[0], both[1] / par[1]))
print("  conversion pass / cwebp -P%d:  wall %.3f  CPU %.3f (goal <= 0.85 each)"
      % (cores, (both[0] - alone[0]) / par[0], (both[1] - alone[1]) / par[1]))
after = med["tovrin, converting after the walk"]
print("  the same converting after the walk / cwebp -P%d:  wall %.3f  CPU %.3f"
      % (cores, (after[0] - alone[0]) / par[0], (after[1] - alone[1]) / par[1]))
fl = {n: statistics.median(f) for n, f in faults.items()}
print("  minor page faults: conversion pass %d, cwebp -P%d %d"
      % (fl["tovrin, download and conversion"] - fl["tovrin, download alone"], cores,
         fl["cwebp, xargs -P%d" % cores]))
print("  output size / cwebp's: %.4f"
      % (sizes["tovrin, download and conversion"] / sizes["cwebp, xargs -P%d" % cores]))
print("  tovrin's WebP files byte for byte equal to cwebp's: %d of %d (4:2:0 JPEGs differ by design)"
      % (identical, len(photos)))

# One large photograph, whole processes, rounds interleaved: tovrin's
# conversion (a converting run less a download-only one) against cwebp with
# and without its threads; peak RSS of the converting run and of cwebp.
big = os.path.join(work, "root", "big", "b001.jpg")
clip(base + "/big/b001.jpg")
def tovrin_big(convert):
    configure(convert)
    shutil.rmtree(dl, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "home", ".local", "share", "Trash"), ignore_errors=True)
    return measured([os.path.join(work, "app", "tovrin")])
def cwebp_big(threads):
    cmd = cwebp_cmd(big, fresh("big-mt" if threads else "big"))
    return measured(cmd[:1] + (["-mt"] if threads else []) + cmd[1:])
big_peers = {
    "tovrin, download alone": lambda: tovrin_big(False),
    "tovrin, download and conversion": lambda: tovrin_big(True),
    "cwebp -mt": lambda: cwebp_big(True),
    "cwebp": lambda: cwebp_big(False),
}
big_runs = {name: [] for name in big_peers}
for _ in range(rounds):
    for name, run in big_peers.items():
        big_runs[name].append(run())
bmed = {n: tuple(statistics.median(r[k] for r in runs) for k in range(3))
        for n, runs in big_runs.items()}
print("8000 x 8000 JPEG -> WebP q80, %d rounds; medians" % rounds)
for name, (w, c, kb) in bmed.items():
    print("  %-34s wall %7.2f s  CPU %7.2f s  peak RSS %5.0f MB" % (name + ":", w, c, kb / 1024))
conv = (bmed["tovrin, download and conversion"][0] - bmed["tovrin, download alone"][0],
        bmed["tovrin, download and conversion"][1] - bmed["tovrin, download alone"][1])
print("  conversion (difference):           wall %7.2f s  CPU %7.2f s" % conv)
print("  conversion / cwebp -mt: wall %.3f (goal <= 1.0); / cwebp: wall %.3f"
      % (conv[0] / bmed["cwebp -mt"][0], conv[0] / bmed["cwebp"][0]))
configure(True)
shutil.rmtree(dl, ignore_errors=True)
parent_kb, worker_kb = peaks_with_worker([os.path.join(work, "app", "tovrin")])
ours_kb = parent_kb + worker_kb
print("  peak RSS: tovrin %.0f MB (run %.0f MB + conversion worker %.0f MB) / cwebp: %.2f (goal <= 1.2)"
      % (ours_kb / 1024, parent_kb / 1024, worker_kb / 1024, ours_kb / bmed["cwebp"][2]))
PY
