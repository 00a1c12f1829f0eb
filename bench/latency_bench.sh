#!/bin/sh
# Whole processes against servers that wait before every answer (20 ms, a
# server nearby, and 100 ms, one far away), side by side in one run: tovrin
# with its default configuration (4 requests in flight, the key absent),
# tovrin with one request at a time, and aria2c with 4 parallel requests,
# each writing the 300 x 100 KB series to a fresh folder; medians of
# interleaved rounds. Then the miss path behind the first delay: a series
# whose numbers 1-299 are missing (16 candidates each), default against 1.
#   bench/latency_bench.sh [BUILD_DIR] [ROUNDS] [MISS_ROUNDS] [DELAYS]
# DELAYS are the servers' waits in seconds (default "0.02 0.1"); MISS_ROUNDS
# 0 skips the miss path. Goal: the default at 20 ms takes at most 0.35x the
# time of one request at a time.
# tovrin runs as a user starts it: a copy of the binary with its own
# configuration, the address on a clipboard (a private Xvfb display) and a
# notification server on a private session bus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-5}
miss_rounds=${3:-1}
delays=${4:-0.02 0.1}
[ -x "$build_dir/tovrin" ] || { echo "missing $build_dir/tovrin" >&2; exit 1; }
for tool in Xvfb xclip dbus-daemon curl; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup-test.sh)" >&2; exit 1; }
done
have_aria2c=false
command -v aria2c > /dev/null && have_aria2c=true

bench=latency_bench
. "$here/scratch.sh"

mkdir -p "$work/root/s" "$work/root/miss" "$work/app" "$work/home/.local/share"
i=1
while [ $i -le 300 ]; do
  head -c 102400 /dev/urandom > "$work/root/s/$(printf 'img%03d.jpg' $i)"
  i=$((i + 1))
done
cp "$work/root/s/img300.jpg" "$work/root/miss/img300.jpg"

serve() {  # delay; prints the server's base URL
  /usr/bin/python3 "$source_dir/tests/support/http_server.py" --root "$work/root" \
    --delay "$1" > "$work/port.$1" &
  pids="$pids $!"
  while [ ! -s "$work/port.$1" ]; do sleep 0.05; done
}
for delay in $delays; do serve "$delay"; done
base_of() { echo "http://127.0.0.1:$(head -n 1 "$work/port.$1")"; }

. "$here/private_desktop.sh"
. "$here/tovrin_config.sh"

cp "$build_dir/tovrin" "$work/app/tovrin"
configure() {  # parallelRequests, or "default" for the key absent
  parallel=
  [ "$1" = default ] || parallel=", \"parallelRequests\": $1"
  tovrin_config "$work/app/tovrin_config.json" true "" \
    "\"timeoutInterval\": 10, \"tryCountLimit\": 2$parallel"
}
clip() { printf '%s' "$1" | xclip -selection clipboard -i; }

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
saved() { find "$work/dl" -type f 2> /dev/null | wc -l; }

timed() {  # times file, command...: appends the command's seconds to the file
  times=$1
  shift
  start=$(now)
  "$@"
  end=$(now)
  calc "$end - $start" >> "$times"
  echo >> "$times"
}

run_tovrin() {  # parallelRequests, expected files, times file
  configure "$1"
  rm -rf "$work/dl"
  timed "$3" "$work/app/tovrin" 2> /dev/null
  [ "$(saved)" -eq "$2" ] || { echo "tovrin saved $(saved) files, not $2" >&2; exit 1; }
}

: > "$work/report"
for delay in $delays; do
  base=$(base_of "$delay")
  : > "$work/n1.times"; : > "$work/default.times"; : > "$work/aria2c.times"
  for i in $(seq 300); do printf '%s/s/img%03d.jpg\n' "$base" "$i"; done > "$work/urls.txt"
  clip "$base/s/img300.jpg"
  round=1
  while [ "$round" -le "$rounds" ]; do
    run_tovrin default 300 "$work/default.times"
    run_tovrin 1 300 "$work/n1.times"
    if $have_aria2c; then
      rm -rf "$work/aria2c_files"
      timed "$work/aria2c.times" aria2c -q -j 4 -d "$work/aria2c_files" -i "$work/urls.txt"
    fi
    round=$((round + 1))
  done
  n1=$(median < "$work/n1.times")
  nd=$(median < "$work/default.times")
  {
    echo "series of 300 x 100 KB, $delay s before each answer, $rounds rounds, whole processes"
    echo "  tovrin, default (4 in flight): $nd s  (default / 1: $(calc "$nd / $n1"), goal at 20 ms <= 0.35)"
    echo "  tovrin, 1 request at a time:   $n1 s"
    if $have_aria2c; then
      aria=$(median < "$work/aria2c.times")
      echo "  aria2c, 4 in flight:           $aria s  (tovrin default / aria2c: $(calc "$nd / $aria"))"
    else
      echo "  aria2c: not installed (apt-get install aria2)"
    fi
  } | tee -a "$work/report"
done

[ "$miss_rounds" -gt 0 ] || exit 0
# Misses: 299 numbers nobody has, 16 candidates each, behind the first delay.
delay=${delays%% *}
base=$(base_of "$delay")
: > "$work/miss1.times"; : > "$work/missd.times"
clip "$base/miss/img300.jpg"
round=1
while [ "$round" -le "$miss_rounds" ]; do
  run_tovrin default 1 "$work/missd.times"
  run_tovrin 1 1 "$work/miss1.times"
  round=$((round + 1))
done
m1=$(median < "$work/miss1.times")
md=$(median < "$work/missd.times")
echo "miss path (numbers 1-299 missing, 4784 requests), $delay s, $miss_rounds rounds"
echo "  tovrin, default (4 in flight): $md s  (1 / default: $(calc "$m1 / $md"))"
echo "  tovrin, 1 request at a time:   $m1 s"
