#!/bin/sh
# Times the format converter against the reference tools on 50 real
# photographs (the JPEG wallpapers under /usr/share/backgrounds; Debian's
# mate-backgrounds is installed when there are none, since gnome-backgrounds
# ships only WebP and SVG in Debian 12): JPEG to WebP at quality 80 against
# `cwebp -preset picture -q 80`, and JPEG to PNG against ImageMagick's
# `convert`. Each tool runs once per file, as a process of its own; a round
# converts all 50 files; the medians of the rounds' totals are compared.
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

def tools(ext):
    ours = lambda src, dst: [driver, ext, "80", src, dst]
    if ext == "webp":
        ref = lambda src, dst: ["/usr/bin/cwebp", "-quiet", "-preset", "picture", "-q", "80", src, "-o", dst]
    else:
        ref = lambda src, dst: ["/usr/bin/convert", src, dst]
    return ours, ref

def one_round(make_cmd, ext, tag):
    start = time.perf_counter()
    for src in inputs:
        dst = os.path.join(out, "%s-%s.%s" % (tag, os.path.basename(src)[:-4], ext))
        subprocess.run(make_cmd(src, dst), check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

for ext, ref_name in (("webp", "cwebp -preset picture -q 80"), ("png", "ImageMagick convert")):
    ours, ref = tools(ext)
    ours_t, ref_t = [], []
    for _ in range(rounds):  # interleaved, so drifts in machine load hit both
        ours_t.append(one_round(ours, ext, "ours"))
        ref_t.append(one_round(ref, ext, "ref"))
    size = lambda tag: sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)
                           if f.startswith(tag + "-") and f.endswith("." + ext))
    m_ours, m_ref = statistics.median(ours_t), statistics.median(ref_t)
    print("JPEG -> %s, %d files, %d rounds" % (ext.upper(), len(inputs), rounds))
    print("  %-28s median %.3f s  (output %.1f MB)" % ("tovrin converter:", m_ours, size("ours") / 1e6))
    print("  %-28s median %.3f s  (output %.1f MB)" % (ref_name + ":", m_ref, size("ref") / 1e6))
    print("  ratio tovrin/reference: %.3f (target <= 1.10)" % (m_ours / m_ref))
PY
