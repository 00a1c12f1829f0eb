#!/bin/sh
# Sets everything up, builds, and runs every test. Run as root on Debian 12
# or 13:
#   sh scripts/test.sh         everything below, in this order
#   sh scripts/test.sh local   this machine's tests: the unit tests under
#                              AddressSanitizer and UndefinedBehaviorSanitizer,
#                              30 s of fuzzing per target (the image decoders,
#                              the reading of worker replies, of sources'
#                              headers and of converted pictures), then the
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
timed sh scripts/fuzz.sh 30
timed ctest --test-dir build --output-on-failure -j2
[ "$mode" = all ] || exit 0

# Both releases' packages at once: each spends much of its time in one
# thread (making roots, lintian, installing) while the other compiles.
packages() {
  mkdir -p build-package
  sh scripts/package.sh bookworm > build-package/bookworm.log 2>&1 &
  bookworm=$!
  sh scripts/package.sh trixie > build-package/trixie.log 2>&1 &
  trixie=$!
  failed=0
  wait "$bookworm" || failed=1
  wait "$trixie" || failed=1
  cat build-package/bookworm.log build-package/trixie.log
  return "$failed"
}
timed packages
here=$(. /etc/os-release && echo "$VERSION_CODENAME")
other=trixie
[ "$here" = trixie ] && other=bookworm
timed sh scripts/in-root.sh "$other" sh scripts/test.sh unit
