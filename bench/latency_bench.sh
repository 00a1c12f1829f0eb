#!/bin/sh
# Whole processes against a server that waits 20 ms before every answer (a
# server nearby; a real link is slower): tovrin with one request at a time
# and with 8 in flight, curl fetching one file after another, and aria2c
# with 16 parallel requests, each writing the 300 x 100 KB series to a fresh
# folder; medians of interleaved rounds. Then the miss path: a series whose
# numbers 1-299 are missing (16 candidates each), tovrin with 8 against 1.
#   bench/latency_bench.sh [BUILD_DIR] [ROUNDS] [MISS_ROUNDS] [DELAY]
# DELAY is the server's wait in seconds (default 0.02); 0 gives the plain
# loopback series, whole processes; MISS_ROUNDS 0 skips the miss path.
# tovrin runs as a user starts it: a copy of the binary with its own
# configuration, the address on a clipboard (a private Xvfb display) and a
# notification server on a private session bus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-5}
miss_rounds=${3:-1}
delay=${4:-0.02}
[ -x "$build_dir/tovrin" ] || { echo "missing $build_dir/tovrin" >&2; exit 1; }
for tool in Xvfb xclip dbus-daemon curl; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup-test.sh)" >&2; exit 1; }
done
have_aria2c=false
command -v aria2c > /dev/null && have_aria2c=true

work=$(mktemp -d /tmp/tovrin_latency_bench.XXXXXX)
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2> /dev/null || true; done
  for pid in $pids; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$work/root/s" "$work/root/miss" "$work/app" "$work/home/.local/share"
i=1
while [ $i -le 300 ]; do
  head -c 102400 /dev/urandom > "$work/root/s/$(printf 'img%03d.jpg' $i)"
  i=$((i + 1))
done
cp "$work/root/s/img300.jpg" "$work/root/miss/img300.jpg"

/usr/bin/python3 "$source_dir/tests/support/http_server.py" --root "$work/root" \
  --delay "$delay" > "$work/port" &
pids="$pids $!"
while [ ! -s "$work/port" ]; do sleep 0.05; done
base=http://127.0.0.1:$(head -n 1 "$work/port")

. "$here/private_desktop.sh"

cp "$build_dir/tovrin" "$work/app/tovrin"
configure() {  # parallelRequests
  cat > "$work/app/tovrin_config.json" <<CONF
{
  "convertable": {"auto": true, "force": ""},
  "downloader": {"timeoutInterval": 10, "tryCountLimit": 2, "parallelRequests": $1},
  "downloadSave": {"directory": "file://$work/dl/", "file_zeroPadding": true,
                   "file_zeroPadding_digitMin": 3},
  "downloadTarget": {"exts": ["webp", "jpg", "png", "gif"], "numRange_max": 3000,
                     "numRange_min": 1},
  "formatConvert": {"cgImageNormalize_isOn": true, "jpegEncode_quality": 0.7,
                    "webpEncode_quality": 80},
  "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": true}
}
CONF
}
clip() { printf '%s' "$1" | xclip -selection clipboard -i; }

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
saved() { find "$work/dl" -type f 2> /dev/null | wc -l; }

run_tovrin() {  # parallelRequests, expected files, times file
  configure "$1"
  rm -rf "$work/dl"
  start=$(now)
  "$work/app/tovrin" 2> /dev/null
  end=$(now)
  [ "$(saved)" -eq "$2" ] || { echo "tovrin saved $(saved) files, not $2" >&2; exit 1; }
  calc "$end - $start" >> "$3"
  echo >> "$3"
}

: > "$work/n1.times"; : > "$work/n8.times"; : > "$work/curl.times"; : > "$work/aria2c.times"
for i in $(seq 300); do printf '%s/s/img%03d.jpg\n' "$base" "$i"; done > "$work/urls.txt"
clip "$base/s/img300.jpg"
round=1
while [ "$round" -le "$rounds" ]; do
  run_tovrin 1 300 "$work/n1.times"
  run_tovrin 8 300 "$work/n8.times"

  rm -rf "$work/curl_files"
  start=$(now)
  curl -s --create-dirs -o "$work/curl_files/#1.jpg" "$base/s/img[001-300].jpg"
  end=$(now)
  calc "$end - $start" >> "$work/curl.times"
  echo >> "$work/curl.times"

  if $have_aria2c; then
    rm -rf "$work/aria2c_files"
    start=$(now)
    aria2c -q -j 16 -d "$work/aria2c_files" -i "$work/urls.txt"
    end=$(now)
    calc "$end - $start" >> "$work/aria2c.times"
    echo >> "$work/aria2c.times"
  fi
  round=$((round + 1))
done
n1=$(median < "$work/n1.times")
n8=$(median < "$work/n8.times")
curl_median=$(median < "$work/curl.times")
echo "series of 300 x 100 KB, $delay s before each answer, $rounds rounds, whole processes"
echo "  tovrin, 1 request at a time: $n1 s"
echo "  tovrin, 8 in flight:         $n8 s  (N=1 / N=8: $(calc "$n1 / $n8"), goal >= 4)"
echo "  curl, one after another:     $curl_median s"
if $have_aria2c; then
  aria=$(median < "$work/aria2c.times")
  echo "  aria2c, 16 in flight:        $aria s  (tovrin N=8 / aria2c: $(calc "$n8 / $aria"), goal <= 1.2)"
else
  echo "  aria2c: not installed (apt-get install aria2)"
fi

[ "$miss_rounds" -gt 0 ] || exit 0
# Misses: 299 numbers nobody has, 16 candidates each, behind the same delay.
: > "$work/miss1.times"; : > "$work/miss8.times"
clip "$base/miss/img300.jpg"
round=1
while [ "$round" -le "$miss_rounds" ]; do
  run_tovrin 8 1 "$work/miss8.times"
  run_tovrin 1 1 "$work/miss1.times"
  round=$((round + 1))
done
m1=$(median < "$work/miss1.times")
m8=$(median < "$work/miss8.times")
echo "miss path (numbers 1-299 missing, 4784 requests), $miss_rounds rounds"
echo "  tovrin, 1 request at a time: $m1 s"
echo "  tovrin, 8 in flight:         $m8 s  (N=1 / N=8: $(calc "$m1 / $m8"), goal >= 4)"
