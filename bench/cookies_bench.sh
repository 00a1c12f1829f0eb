#!/bin/sh
# Reading a browser profile of 10 000 cookies (20 for each of 500 sites), whole
# processes, medians of interleaved rounds:
#  - `tovrin --check-config` with and without `--cookies-from-browser` on a
#    Firefox profile whose database has its last 2 000 cookies still in the
#    write-ahead log, and on a Chromium profile: the difference is the read;
#  - the same with 20 000 cookies in Firefox's own page size (32 KB), once
#    all in the main file and once all still in the write-ahead log, written
#    as Firefox writes them, a few cookies a transaction;
#  - a whole run downloading a one-page series from a local server with and
#    without `downloader.cookiesFromBrowser`: what the cookies add to a run.
#   bench/cookies_bench.sh [BUILD_DIR] [ROUNDS]
# Goal: the read takes well under a second, and adds at most 50 ms to a run;
# 20 000 cookies in the log add at most 0.1 s.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build}
rounds=${2:-7}
[ -x "$build_dir/tovrin" ] || { echo "missing $build_dir/tovrin" >&2; exit 1; }
for tool in Xvfb xclip dbus-daemon; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup-test.sh)" >&2; exit 1; }
done

bench=cookies_bench
. "$here/scratch.sh"

mkdir -p "$work/root/s" "$work/app" "$work/home/.local/share" "$work/ff" "$work/cr/Default" \
  "$work/ffmain" "$work/ffwal"
head -c 102400 /dev/urandom > "$work/root/s/img001.jpg"

# The profiles, written the way the browsers write them. The Firefox
# database stays open in write-ahead-log mode while the last cookies go in,
# and is copied then, so that its log holds them as a running Firefox's does.
/usr/bin/python3 - "$work" <<'PY'
import os, shutil, sqlite3, sys
work = sys.argv[1]
import random
random.seed(7)
letters = "abcdefghijklmnopqrstuvwxyz"
sites = ["www." + "".join(random.choice(letters) for _ in range(random.randint(4, 14)))
         + random.choice([".com", ".org", ".net", ".de", ".jp", ".co.uk"]) for _ in range(500)]
rows = [(f"n{i}", f"value-{i:05}", sites[i % 500]) for i in range(10000)]
db = sqlite3.connect(f"{work}/ff-open.sqlite", isolation_level=None)
db.execute("PRAGMA journal_mode = WAL")
db.execute("PRAGMA wal_autocheckpoint = 0")
db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL"
           " DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER,"
           " isSecure INTEGER, isHttpOnly INTEGER)")
insert = ("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly)"
          " VALUES (?, ?, ?, '/', 4000000000000, 0, 0)")
db.execute("BEGIN"); db.executemany(insert, rows[:8000]); db.execute("COMMIT")
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
db.execute("BEGIN"); db.executemany(insert, rows[8000:]); db.execute("COMMIT")
shutil.copy(f"{work}/ff-open.sqlite", f"{work}/ff/cookies.sqlite")
shutil.copy(f"{work}/ff-open.sqlite-wal", f"{work}/ff/cookies.sqlite-wal")
db.close()
cr = sqlite3.connect(f"{work}/cr/Default/Cookies")
cr.execute("CREATE TABLE meta (key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)")
cr.execute("INSERT INTO meta VALUES ('version', '24')")
cr.execute("CREATE TABLE cookies (host_key TEXT, top_frame_site_key TEXT, name TEXT, value TEXT,"
           " encrypted_value BLOB, path TEXT, expires_utc INTEGER, is_secure INTEGER,"
           " is_httponly INTEGER, is_persistent INTEGER)")
cr.executemany("INSERT INTO cookies VALUES (?, '', ?, ?, x'', '/', 17000000000000000, 0, 0, 1)",
               [(h, n, v) for n, v, h in rows])
cr.commit()
# 20 000 cookies with 32 KB pages: all checkpointed into the main file, and
# all still in the log, committed 10 at a time.
big = [(f"n{i}", f"value-{i:05}", sites[i % 500]) for i in range(20000)]
for name, in_log in (("ffmain", False), ("ffwal", True)):
    path = f"{work}/{name}-open.sqlite"
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA page_size = 32768")
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA wal_autocheckpoint = 0")
    db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL"
               " DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER,"
               " isSecure INTEGER, isHttpOnly INTEGER,"
               " CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes))")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    for start in range(0, len(big), 10):
        db.execute("BEGIN"); db.executemany(insert, big[start:start + 10]); db.execute("COMMIT")
    if not in_log:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    shutil.copy(path, f"{work}/{name}/cookies.sqlite")
    if os.path.exists(path + "-wal"):
        shutil.copy(path + "-wal", f"{work}/{name}/cookies.sqlite-wal")
    db.close()
PY
echo "the log of 20 000 cookies: $(stat -c %s "$work/ffwal/cookies.sqlite-wal") bytes"

serve_root
url="$base/s/img001.jpg"

. "$here/private_desktop.sh"
. "$here/tovrin_config.sh"

cp "$build_dir/tovrin" "$work/app/tovrin"
configure() {  # the cookiesFromBrowser value
  tovrin_config "$work/app/tovrin_config.json" true "" \
    "\"timeoutInterval\": 10, \"tryCountLimit\": 2, \"cookiesFromBrowser\": \"$1\""
}

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() {  # times file, command...: appends the command's seconds to the file
  times=$1
  shift
  start=$(now)
  "$@" > "$work/out" 2> /dev/null
  end=$(now)
  calc "$end - $start" >> "$times"
  echo >> "$times"
}
expect() {  # text: the last command printed it
  grep -q "$1" "$work/out" || { echo "unexpected output: $(cat "$work/out")" >&2; exit 1; }
}
run() {  # cookiesFromBrowser, times file
  configure "$1"
  rm -rf "$work/dl"
  timed "$2" "$work/app/tovrin" "$url"
  [ -f "$work/dl/img001.jpg" ] || { echo "the page was not saved" >&2; exit 1; }
}

configure ""
for name in check ff cr ffmain ffwal run runff; do : > "$work/$name.times"; done
round=1
while [ "$round" -le "$rounds" ]; do
  timed "$work/check.times" "$work/app/tovrin" --check-config
  timed "$work/ff.times" "$work/app/tovrin" --check-config --cookies-from-browser "firefox:$work/ff"
  expect "10000 cookies for 500 domains"
  timed "$work/cr.times" "$work/app/tovrin" --check-config --cookies-from-browser "chromium:$work/cr"
  expect "10000 cookies for 500 domains"
  timed "$work/ffmain.times" "$work/app/tovrin" --check-config --cookies-from-browser "firefox:$work/ffmain"
  expect "20000 cookies for 500 domains"
  timed "$work/ffwal.times" "$work/app/tovrin" --check-config --cookies-from-browser "firefox:$work/ffwal"
  expect "20000 cookies for 500 domains"
  run "" "$work/run.times"
  run "firefox:$work/ff" "$work/runff.times"
  configure ""
  round=$((round + 1))
done
check=$(median < "$work/check.times")
ff=$(median < "$work/ff.times")
cr=$(median < "$work/cr.times")
ffmain=$(median < "$work/ffmain.times")
ffwal=$(median < "$work/ffwal.times")
plain=$(median < "$work/run.times")
withff=$(median < "$work/runff.times")
echo "10 000 cookies for 500 domains, $rounds rounds, whole processes, medians"
echo "  --check-config alone:                  $check s"
echo "  with Firefox's profile (2 000 in its log): $ff s (read: $(calc "$ff - $check") s)"
echo "  with Chromium's profile:               $cr s (read: $(calc "$cr - $check") s)"
echo "20 000 cookies in 32 KB pages"
echo "  all in the main file:                  $ffmain s (read: $(calc "$ffmain - $check") s)"
echo "  all in the write-ahead log:            $ffwal s (read: $(calc "$ffwal - $check") s)"
echo "  a one-page run without browser cookies: $plain s"
echo "  the same run with Firefox's cookies:    $withff s (added: $(calc "$withff - $plain") s)"
