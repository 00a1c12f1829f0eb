#!/bin/sh
# Times the serial download loop against curl on the same 300-file series
# served from 127.0.0.1, then measures the miss rate (every candidate 404),
# the peak memory while 5 MB files download, and whole-process time and peak
# memory beside curl's for series of 3 x 50 MB and 3 x 500 MB files (both
# write the files).
#   bench/download_bench.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR must hold the download_bench_main target (default: build).
# Files are served by nginx when it is installed (the Python test server is
# slower than both clients and would hide their difference), else by
# tests/support/http_server.py.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-7}
driver=$build_dir/download_bench_main
[ -x "$driver" ] || { echo "missing $driver (ninja -C $build_dir download_bench_main)" >&2; exit 1; }

work=$(mktemp -d /tmp/tovrin_download_bench.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The series: 300 files of 100 KB, 10 files of 5 MB, and 3 files each of
# 50 MB and 500 MB.
mkdir -p "$work/root/s" "$work/root/big" "$work/root/l50" "$work/root/l500"
i=1
while [ $i -le 300 ]; do
  head -c 102400 /dev/urandom > "$work/root/s/$(printf 'img%03d.jpg' $i)"
  i=$((i + 1))
done
i=1
while [ $i -le 10 ]; do
  head -c 5242880 /dev/urandom > "$work/root/big/$(printf 'img%03d.jpg' $i)"
  i=$((i + 1))
done

for size in 50 500; do
  i=1
  while [ $i -le 3 ]; do
    head -c $((size * 1048576)) /dev/urandom > "$work/root/l$size/$(printf 'img%03d.jpg' $i)"
    i=$((i + 1))
  done
done

if command -v nginx > /dev/null 2>&1 || [ -x /usr/sbin/nginx ]; then
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx.error.log;
events { worker_connections 64; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $work/root; }
}
CONF
  mkdir -p "$work/tmp"
  "$nginx" -p "$work" -c "$work/nginx.conf" 2> /dev/null &
  server_pid=$!
  server_name=nginx
else
  /usr/bin/python3 "$source_dir/tests/support/http_server.py" --root "$work/root" > "$work/port" &
  server_pid=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  port=$(head -n 1 "$work/port")
  server_name=http_server.py
fi
base=http://127.0.0.1:$port
until curl -s -o /dev/null "$base/s/img001.jpg"; do sleep 0.05; done

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/loop.times"
: > "$work/curl.times"
: > "$work/curl_files.times"
: > "$work/process.times"
round=1
while [ "$round" -le "$rounds" ]; do
  rm -rf "$work/run"
  mkdir -p "$work/run"
  # The driver times the loop itself, without its own process start.
  start=$(now)
  "$driver" "$base/s/img300.jpg" "$work/run" > "$work/run.out"
  end=$(now)
  calc "$end - $start" >> "$work/process.times"
  echo >> "$work/process.times"
  grep -q '^saved 300 failed 0 write_errors 0 ' "$work/run.out" || { cat "$work/run.out" >&2; exit 1; }
  awk '{ print $NF }' "$work/run.out" >> "$work/loop.times"

  start=$(now)
  curl -s -o /dev/null "$base/s/img[001-300].jpg"
  end=$(now)
  calc "$end - $start" >> "$work/curl.times"
  echo >> "$work/curl.times"

  rm -rf "$work/curl_files"
  start=$(now)
  curl -s --create-dirs -o "$work/curl_files/#1.jpg" "$base/s/img[001-300].jpg"
  end=$(now)
  calc "$end - $start" >> "$work/curl_files.times"
  echo >> "$work/curl_files.times"
  round=$((round + 1))
done
loop=$(median < "$work/loop.times")
curl_median=$(median < "$work/curl.times")
echo "server: $server_name on $base"
echo "series of 300 x 100 KB, $rounds rounds (the loop writes the files, curl to /dev/null)"
echo "  download loop median: $loop s"
echo "  curl median:          $curl_median s"
echo "  ratio loop / curl:    $(calc "$loop / $curl_median") (target <= 1.15)"
echo "  for reference: the driver process as a whole $(median < "$work/process.times") s," \
  "curl saving the files too $(median < "$work/curl_files.times") s"

# Misses: 100 numbers nobody has, 16 candidates each.
rm -rf "$work/run"
mkdir -p "$work/run"
start=$(now)
"$driver" "$base/miss/img100.jpg" "$work/run" > /dev/null
end=$(now)
echo "miss rate: $(calc "1600 / ($end - $start)") requests/s (1600 requests answered 404)"

# Peak memory while 10 files of 5 MB download, and for comparison while the
# 100 KB files do.
max_rss() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  /usr/bin/time -v "$driver" "$1" "$work/run" > /dev/null 2> "$work/time.out"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.out"
}
echo "peak memory: $(max_rss "$base/big/img010.jpg") KB max RSS with 5 MB files" \
  "($(max_rss "$base/s/img010.jpg") KB with 100 KB files)"

# Large files: whole processes side by side, each writing the 3 files to a
# fresh folder; medians of the wall time, the largest peak RSS.
large_rounds=$(( rounds < 3 ? rounds : 3 ))
for size in 50 500; do
  : > "$work/large_loop.times"
  : > "$work/large_curl.times"
  : > "$work/large_loop.rss"
  : > "$work/large_curl.rss"
  round=1
  while [ "$round" -le "$large_rounds" ]; do
    rm -rf "$work/run" "$work/curl_files"
    mkdir -p "$work/run"
    /usr/bin/time -f '%e %M' -o "$work/time.out" "$driver" "$base/l$size/img003.jpg" "$work/run" \
      > "$work/run.out"
    grep -q '^saved 3 failed 0 write_errors 0 ' "$work/run.out" || { cat "$work/run.out" >&2; exit 1; }
    awk '{ print $1 }' "$work/time.out" >> "$work/large_loop.times"
    awk '{ print $2 }' "$work/time.out" >> "$work/large_loop.rss"
    rm -rf "$work/run"
    /usr/bin/time -f '%e %M' -o "$work/time.out" \
      curl -s --create-dirs -o "$work/curl_files/#1.jpg" "$base/l$size/img[001-003].jpg"
    awk '{ print $1 }' "$work/time.out" >> "$work/large_curl.times"
    awk '{ print $2 }' "$work/time.out" >> "$work/large_curl.rss"
    rm -rf "$work/curl_files"
    round=$((round + 1))
  done
  loop=$(median < "$work/large_loop.times")
  curl_median=$(median < "$work/large_curl.times")
  echo "series of 3 x $size MB, $large_rounds rounds, whole processes writing the files:"
  echo "  driver: $loop s, peak RSS $(sort -n "$work/large_loop.rss" | tail -n 1) KB"
  echo "  curl:   $curl_median s, peak RSS $(sort -n "$work/large_curl.rss" | tail -n 1) KB"
  echo "  ratio driver / curl: $(calc "$loop / $curl_median") (target <= 1.3)"
done
