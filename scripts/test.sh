#!/bin/sh
# Sets everything up, builds, and runs every test. Run as root on Debian 12
# or 13:
#   sh scripts/test.sh         everything below, in this order
#   sh scripts/test.sh local   this machine's tests: the unit tests under
#                              AddressSanitizer and UndefinedBehaviorSanitizer,
#                              a bounded fuzzing run per image decoder and of
#                              the run's reading of worker replies, then the
#                              unit and end-to-end tests of the normal build
#   sh scripts/test.sh unit    the normal build's unit tests alone
# Everything adds, for Debian 12 and 13 each, the Debian package built,
# checked by lintian, installed and tested in clean roots
# (scripts/package.sh), and the unit tests in a clean root of the release
# this machine is not.
set -eu
cd "$(dirname "$0")/.."
mode=${1:-all}
case $mode in
  all | local | unit) ;;
  *) echo "usage: sh scripts/test.sh [all|local|unit]" >&2; exit 2 ;;
esac

timed() {
  started=$(date +%s)
  "$@"
  echo "== $* took $(($(date +%s) - started)) s"
}

timed sh scripts/setup.sh
if [ "$mode" = unit ]; then
  timed sh scripts/setup-unit.sh
  cmake -S . -B build -G Ninja
  timed cmake --build build --target tovrin_tests
  exec ctest --test-dir build --output-on-failure -j2 -E "^e2e$"
fi
timed sh scripts/setup-test.sh
cmake -S . -B build -G Ninja
timed cmake --build build
timed sh scripts/sanitize.sh
timed sh scripts/fuzz.sh
timed ctest --test-dir build --output-on-failure -j2
[ "$mode" = all ] || exit 0

timed sh scripts/package.sh bookworm
timed sh scripts/package.sh trixie
here=$(. /etc/os-release && echo "$VERSION_CODENAME")
other=trixie
[ "$here" = trixie ] && other=bookworm
timed sh scripts/in-root.sh "$other" sh scripts/test.sh unit
