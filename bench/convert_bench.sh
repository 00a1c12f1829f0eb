#!/bin/sh
# Times the conversion of 50 real photographs (the JPEG wallpapers under
# /usr/share/backgrounds; Debian's mate-backgrounds is installed when there
# are none, since gnome-backgrounds ships only WebP and SVG in Debian 12):
# JPEG to WebP at quality 80 against `cwebp -preset picture -q 80`, and JPEG
# to PNG against ImageMagick's `convert`. tovrin's driver converts the 50
# files in one process on every core (the thread count is printed), as the
# conversion pass does; each reference tool runs once per file, one file
# after another. Every round writes into a fresh folder; rounds are
# interleaved and the medians of their totals compared. Last, the peak RSS
# of one 8000 x 8000 JPEG to WebP, tovrin's driver against cwebp.
#   bench/convert_bench.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR must hold the convert_bench_main target (default: build).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-5}
driver=$build_dir/convert_bench_main
[ -x "$driver" ] || { echo "missing $driver (ninja -C $build_dir convert_bench_main)" >&2; exit 1; }

wallpapers=/usr/share/backgrounds
list_jpegs() { find "$wallpapers" -type f \( -name '*.jpg' -o -name '*.jpeg' \) 2>/dev/null | sort; }
if [ -z "$(list_jpegs)" ]; then
  apt-get install -y --no-install-recommends mate-backgrounds >/dev/null
fi

work=$(mktemp -d /tmp/tovrin_convert_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/in" "$work/out"

# 50 photographs: the wallpapers as they are, then smaller copies of them
# (ImageMagick, quality 90) until there are 50.
count=0
list_jpegs > "$work/list"
while IFS= read -r f; do
  [ $count -lt 50 ] || break
  count=$((count + 1))
  cp "$f" "$work/in/$(printf 'p%02d.jpg' $count)"
done < "$work/list"
[ $count -gt 0 ] || { echo "no JPEG wallpapers in $wallpapers" >&2; exit 1; }
originals=$count
scale=75
while [ $count -lt 50 ]; do
  i=1
  while [ $i -le $originals ] && [ $count -lt 50 ]; do
    count=$((count + 1))
    /usr/bin/convert "$work/in/$(printf 'p%02d.jpg' $i)" -resize "$scale%" -quality 90 \
      "$work/in/$(printf 'p%02d.jpg' $count)"
    i=$((i + 1))
  done
  scale=$((scale - 15))
done
echo "photographs: $count ($originals wallpapers, the rest resized copies)"

python3 - "$driver" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time

driver, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
inputs = sorted(os.path.join(work, "in", f) for f in os.listdir(os.path.join(work, "in")))
out = os.path.join(work, "out")

def fresh(tag):
    folder = os.path.join(out, tag)
    subprocess.run(["rm", "-rf", folder], check=True)
    os.makedirs(folder)
    return folder

def ours_round(ext):
    folder = fresh("ours-" + ext)
    start = time.perf_counter()
    subprocess.run([driver, ext, "80", "0", folder] + inputs, check=True)
    return time.perf_counter() - start

def ref_round(ext):
    folder = fresh("ref-" + ext)
    start = time.perf_counter()
    for src in inputs:
        dst = os.path.join(folder, os.path.basename(src)[:-4] + "." + ext)
        if ext == "webp":
            cmd = ["/usr/bin/cwebp", "-quiet", "-preset", "picture", "-q", "80", src, "-o", dst]
        else:
            cmd = ["/usr/bin/convert", src, dst]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

for ext, ref_name in (("webp", "cwebp -preset picture -q 80"), ("png", "ImageMagick convert")):
    ours_t, ref_t = [], []
    for _ in range(rounds):  # interleaved, so drifts in machine load hit both
        ours_t.append(ours_round(ext))
        ref_t.append(ref_round(ext))
    size = lambda tag: sum(os.path.getsize(os.path.join(out, tag, f))
                           for f in os.listdir(os.path.join(out, tag)))
    m_ours, m_ref = statistics.median(ours_t), statistics.median(ref_t)
    print("JPEG -> %s, %d files, %d rounds, tovrin on %d threads"
          % (ext.upper(), len(inputs), rounds, os.cpu_count()))
    print("  %-28s median %.3f s  (output %.1f MB)" % ("tovrin converter:", m_ours, size("ours-" + ext) / 1e6))
    print("  %-28s median %.3f s  (output %.1f MB)" % (ref_name + ":", m_ref, size("ref-" + ext) / 1e6))
    print("  ratio tovrin/reference: %.3f" % (m_ours / m_ref))

# Peak memory of one large photograph, whole processes (GNU time's %M).
big = os.path.join(work, "big.jpg")
subprocess.run(["/usr/bin/convert", "-size", "1000x1000", "-seed", "1", "plasma:fractal",
                "-resize", "8000x8000!", "-quality", "85", big], check=True)
def peak_kb(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])
ours_kb = peak_kb([driver, "webp", "80", "0", fresh("big-ours"), big])
ref_kb = peak_kb(["/usr/bin/cwebp", "-quiet", "-preset", "picture", "-q", "80", big, "-o",
                  os.path.join(fresh("big-ref"), "big.webp")])
print("8000 x 8000 JPEG -> WebP peak RSS: tovrin %.0f MB, cwebp %.0f MB, ratio %.2f"
      % (ours_kb / 1024, ref_kb / 1024, ours_kb / ref_kb))
PY
