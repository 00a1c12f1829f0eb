#!/bin/sh
# The user's clock on a slow link, in two shapes: 50 photographs made with
# ImageMagick from the JPEG wallpapers under /usr/share/backgrounds
# (Debian's mate-backgrounds is installed when there are none) served by a
# small server that shares 6 MB/s among all its connections and answers
# every request 20 ms late.
#   - conversion the longer side: 3000 x 2000 at quality 95, about 1.5 MB;
#   - download the longer side: 2200 x 1467 at quality 97, about 1 MB.
# Whole tovrin runs, as a user starts them (a copy of the binary with its own
# configuration, the last photo's address on a private clipboard, a
# notification server on a private session bus), `parallelRequests` 8:
#   - `convertable.force` webp, each page converted as soon as it is saved;
#   - (conversion-bound shape) the same with every page converted after the
#     walk (TOVRIN_CONVERT_AFTER_WALK=1);
#   - conversion off, over the same link: the download alone;
#   - the conversion pass alone: over an unlimited link, a run converting
#     after the walk less a run not converting.
# Rounds are interleaved; the load average when each round began, medians
# of wall time and CPU seconds (the process and its waited-for children),
# the spread of the rounds (highest less lowest wall time) and, per shape,
# the ratio of the first run to the longer of the download alone and the
# conversion pass alone (goal <= 1.15) are reported. With TRACE_DIR set, the
# first run of each shape also writes its --trace timeline there, one file a
# round, for bench/trace_view.py.
#   bench/overlap_bench.sh [BUILD_DIR] [ROUNDS] [SHAPES]
# SHAPES: "conversion download" (the default), or one of them.
# Other work on the machine slows every run alike only when rounds are
# interleaved; compare ratios, not seconds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-3}
shapes=${3:-conversion download}
[ -x "$build_dir/tovrin" ] || { echo "missing $build_dir/tovrin" >&2; exit 1; }
for tool in Xvfb xclip dbus-daemon /usr/bin/convert; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup-test.sh)" >&2; exit 1; }
done

wallpapers=/usr/share/backgrounds
list_jpegs() { find "$wallpapers" -type f \( -name '*.jpg' -o -name '*.jpeg' \) 2>/dev/null | sort; }
if [ -z "$(list_jpegs)" ]; then
  apt-get install -y --no-install-recommends mate-backgrounds >/dev/null
fi

bench=overlap_bench
. "$here/scratch.sh"
mkdir -p "$work/root" "$work/app" "$work/home/.local/share"

# 50 photographs per shape, each cut from a wallpaper at a place of its own.
list_jpegs > "$work/list"
wallpaper_qty=$(wc -l < "$work/list")
[ "$wallpaper_qty" -gt 0 ] || { echo "no JPEG wallpapers in $wallpapers" >&2; exit 1; }
photographs() {  # folder, size, quality
  mkdir -p "$work/root/$1"
  n=1
  while [ $n -le 50 ]; do
    source=$(sed -n "$(( (n - 1) % wallpaper_qty + 1 ))p" "$work/list")
    shift_by=$(( (n - 1) / wallpaper_qty % 9 ))
    gravity=$(echo Center North South East West NorthWest NorthEast SouthWest SouthEast |
              cut -d ' ' -f $((shift_by + 1)))
    /usr/bin/convert "$source" -resize "$2^" -gravity "$gravity" -extent "$2" \
      -quality "$3" "$work/root/$1/$(printf 'p%03d.jpg' $n)"
    n=$((n + 1))
  done
  echo "photographs for the $1-bound shape: 50 of $2, $(du -sm "$work/root/$1" | cut -f1) MB"
}
for shape in $shapes; do
  case $shape in
    conversion) photographs conversion 3000x2000 95 ;;
    download) photographs download 2200x1467 97 ;;
    *) echo "unknown shape $shape" >&2; exit 1 ;;
  esac
done

# The link: 6 MB/s shared by every connection, 20 ms before each answer.
cat > "$work/link.py" <<'PY'
import http.server, os, sys, threading, time

root, rate, delay = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
lock = threading.Lock()
free_at = [0.0]  # when the link has sent what it was given

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        time.sleep(delay)
        path = os.path.join(root, self.path.lstrip("/"))
        if ".." in self.path or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for at in range(0, len(data), 65536):
            chunk = data[at:at + 65536]
            if rate > 0:
                with lock:
                    start = max(time.monotonic(), free_at[0])
                    free_at[0] = start + len(chunk) / rate
                    done = free_at[0]
                time.sleep(max(0.0, done - time.monotonic()))
            self.wfile.write(chunk)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
/usr/bin/python3 "$work/link.py" "$work/root" 6000000 0.02 > "$work/slow_port" &
pids="$pids $!"
/usr/bin/python3 "$work/link.py" "$work/root" 0 0 > "$work/fast_port" &
pids="$pids $!"
while [ ! -s "$work/slow_port" ] || [ ! -s "$work/fast_port" ]; do sleep 0.05; done
slow=http://127.0.0.1:$(head -n 1 "$work/slow_port")
fast=http://127.0.0.1:$(head -n 1 "$work/fast_port")

. "$here/private_desktop.sh"
. "$here/tovrin_config.sh"
members='"timeoutInterval": 60, "tryCountLimit": 2, "parallelRequests": 8'
tovrin_config "$work/config.convert.json" true webp "$members"
tovrin_config "$work/config.plain.json" false webp "$members"
cp "$build_dir/tovrin" "$work/app/tovrin"

/usr/bin/python3 - "$work" "$slow" "$fast" "$rounds" "${TRACE_DIR:-}" $shapes <<'PY'
import os, shutil, statistics, subprocess, sys, time

work, slow, fast, rounds, trace_dir = sys.argv[1:6]
rounds, shapes = int(rounds), sys.argv[6:]
dl = os.path.join(work, "dl")

def configure(convert):
    shutil.copyfile(os.path.join(work, "config.%s.json" % ("convert" if convert else "plain")),
                    os.path.join(work, "app", "tovrin_config.json"))

def run(shape, base, convert, after_walk=False, trace=None):
    """Wall and CPU seconds of one whole run."""
    photos = sorted(os.listdir(os.path.join(work, "root", shape)))
    configure(convert)
    shutil.rmtree(dl, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "home", ".local", "share", "Trash"), ignore_errors=True)
    subprocess.run(["xclip", "-selection", "clipboard", "-i"],
                   input=("%s/%s/%s" % (base, shape, photos[-1])).encode(), check=True)
    env = dict(os.environ)
    if after_walk:
        env["TOVRIN_CONVERT_AFTER_WALK"] = "1"
    args = [os.path.join(work, "app", "tovrin")] + (["--trace", trace] if trace else [])
    start = time.perf_counter()
    p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("tovrin failed")
    want = sorted(f[:-4] + (".webp" if convert else ".jpg") for f in photos)
    if sorted(os.listdir(dl)) != want:
        sys.exit("tovrin left %d files, not the %d expected" % (len(os.listdir(dl)), len(want)))
    return wall, ru.ru_utime + ru.ru_stime

def trace_file(shape, r):
    return os.path.join(trace_dir, "overlap_%s_%d.json" % (shape, r + 1)) if trace_dir else None

runs = {}
for shape in shapes:
    runs[(shape, "converted during the walk")] = \
        lambda r, s=shape: run(s, slow, True, trace=trace_file(s, r))
    if shape == "conversion":
        runs[(shape, "converted after the walk")] = lambda r, s=shape: run(s, slow, True, True)
    runs[(shape, "download alone")] = lambda r, s=shape: run(s, slow, False)
    runs[(shape, "unlimited link, converted after the walk")] = \
        lambda r, s=shape: run(s, fast, True, True)
    runs[(shape, "unlimited link, download alone")] = lambda r, s=shape: run(s, fast, False)
times = {name: [] for name in runs}
for r in range(rounds):  # interleaved, so drifts in machine load hit every run
    load = open("/proc/loadavg").read().split()[0]
    print("round %d began at load %s" % (r + 1, load), flush=True)
    for name, go in runs.items():
        times[name].append(go(r))
for shape in shapes:
    passes = [(a[0] - b[0], a[1] - b[1]) for a, b in
              zip(times[(shape, "unlimited link, converted after the walk")],
                  times[(shape, "unlimited link, download alone")])]
    times[(shape, "conversion pass alone")] = passes

def median(name, i):
    return statistics.median(t[i] for t in times[name])

for shape in shapes:
    print("%s the longer side: medians of %d interleaved rounds, 6 MB/s and 20 ms per request:" %
          (shape, rounds))
    for key in times:
        if key[0] != shape:
            continue
        walls = [t[0] for t in times[key]]
        print("  %-42s wall %6.2f s  cpu %6.2f s  spread %5.2f s  (walls: %s)" % (
            key[1], median(key, 0), median(key, 1), max(walls) - min(walls),
            " ".join("%.2f" % w for w in walls)))
    longer = max(median((shape, "download alone"), 0), median((shape, "conversion pass alone"), 0))
    during = median((shape, "converted during the walk"), 0)
    print("  during the walk / longer of download alone and pass alone: %.3f (goal <= 1.15)" %
          (during / longer))
    if (shape, "converted after the walk") in times:
        after = median((shape, "converted after the walk"), 0)
        print("  after the walk / longer of the two: %.3f" % (after / longer))
        print("  during / after the walk: %.3f" % (during / after))
PY
