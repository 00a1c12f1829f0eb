#!/bin/sh
# Whole processes against servers that wait before every answer (20 ms, a
# server nearby, and 100 ms, one far away), side by side in one run: tovrin
# with its default configuration (4 requests in flight, the key absent),
# tovrin with `parallelRequests` 8, tovrin with one request at a time,
# aria2c with 4 parallel requests and aria2c -j16 -x16 (its control files not
# saved as it goes: --auto-save-interval=0), each writing the
# 300 x 100 KB series to a fresh folder; the load average when each round
# began, medians of interleaved rounds and their spread (highest less
# lowest). The bound of 8 in flight is 300 x the delay / 8. Then the miss
# path behind the first delay: a series whose numbers 1-299 are missing (16
# candidates each), default against 1.
#   bench/latency_bench.sh [BUILD_DIR] [ROUNDS] [MISS_ROUNDS] [DELAYS]
# DELAYS are the servers' waits in seconds (default "0.02 0.1"); MISS_ROUNDS
# 0 skips the miss path. Goals at 20 ms: the default takes at most 0.35x the
# time of one request at a time; 8 in flight at most 1.3x its bound and
# 1.2x aria2c -j16 -x16. With TRACE_DIR set, the run with 8 in flight also
# writes its --trace timeline there, one file a round, for
# bench/trace_view.py.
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
spread() { sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.3f", high - low }'; }
summary() {  # times file: the median, the spread and every round's figure
  echo "$(median < "$1") s (spread $(spread < "$1") s; rounds: $(tr '\n' ' ' < "$1" | tr -s ' '))"
}
load() { cut -d ' ' -f 1 /proc/loadavg; }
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

run_tovrin() {  # parallelRequests, expected files, times file[, trace file]
  configure "$1"
  rm -rf "$work/dl"
  if [ -n "${4:-}" ]; then
    timed "$3" "$work/app/tovrin" --trace "$4" 2> /dev/null
  else
    timed "$3" "$work/app/tovrin" 2> /dev/null
  fi
  [ "$(saved)" -eq "$2" ] || { echo "tovrin saved $(saved) files, not $2" >&2; exit 1; }
}

: > "$work/report"
for delay in $delays; do
  base=$(base_of "$delay")
  for f in n1 default n8 aria2c aria2c16; do : > "$work/$f.times"; done
  for i in $(seq 300); do printf '%s/s/img%03d.jpg\n' "$base" "$i"; done > "$work/urls.txt"
  clip "$base/s/img300.jpg"
  round=1
  while [ "$round" -le "$rounds" ]; do
    echo "$delay s, round $round began at load $(load)"
    trace=
    [ -n "${TRACE_DIR:-}" ] && trace="$TRACE_DIR/latency_${delay}_$round.json"
    run_tovrin default 300 "$work/default.times"
    run_tovrin 8 300 "$work/n8.times" "$trace"
    run_tovrin 1 300 "$work/n1.times"
    if $have_aria2c; then
      rm -rf "$work/aria2c_files"
      timed "$work/aria2c.times" aria2c -q -j 4 -d "$work/aria2c_files" -i "$work/urls.txt"
      rm -rf "$work/aria2c_files"
      # Without its control files saved every few seconds, which on its own
      # adds seconds to 300 small files here.
      timed "$work/aria2c16.times" aria2c -q -j 16 -x 16 --auto-save-interval=0 \
        -d "$work/aria2c_files" -i "$work/urls.txt"
    fi
    round=$((round + 1))
  done
  n1=$(median < "$work/n1.times")
  nd=$(median < "$work/default.times")
  n8=$(median < "$work/n8.times")
  bound=$(calc "300 * $delay / 8")
  {
    echo "series of 300 x 100 KB, $delay s before each answer, $rounds rounds, whole processes"
    echo "  tovrin, default (4 in flight): $(summary "$work/default.times")"
    echo "    default / 1: $(calc "$nd / $n1") (goal at 20 ms <= 0.35)"
    echo "  tovrin, 8 in flight:           $(summary "$work/n8.times")"
    echo "    8 in flight / its bound of $bound s: $(calc "$n8 / $bound") (goal at 20 ms <= 1.3)"
    echo "  tovrin, 1 request at a time:   $(summary "$work/n1.times")"
    if $have_aria2c; then
      aria=$(median < "$work/aria2c.times")
      aria16=$(median < "$work/aria2c16.times")
      echo "  aria2c, 4 in flight:           $(summary "$work/aria2c.times")"
      echo "    tovrin default / aria2c: $(calc "$nd / $aria")"
      echo "  aria2c -j16 -x16:              $(summary "$work/aria2c16.times")"
      echo "    tovrin 8 in flight / aria2c -j16 -x16: $(calc "$n8 / $aria16") (goal at 20 ms <= 1.2)"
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
  echo "miss path, round $round began at load $(load)"
  run_tovrin default 1 "$work/missd.times"
  run_tovrin 1 1 "$work/miss1.times"
  round=$((round + 1))
done
m1=$(median < "$work/miss1.times")
md=$(median < "$work/missd.times")
echo "miss path (numbers 1-299 missing, 4784 requests), $delay s, $miss_rounds rounds"
echo "  tovrin, default (4 in flight): $(summary "$work/missd.times")  (1 / default: $(calc "$m1 / $md"))"
echo "  tovrin, 1 request at a time:   $(summary "$work/miss1.times")"
