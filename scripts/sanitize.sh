#!/bin/sh
# Builds the unit tests with clang, AddressSanitizer and UBSan in
# build-asan and runs them. Extra arguments go to the test binary, e.g.
#   scripts/sanitize.sh --gtest_filter='ConverterTest.*'
set -eu
cd "$(dirname "$0")/.."
build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOVRIN_SANITIZE=ON >/dev/null
ninja -C "$build" -j2 tovrin_tests
# The sandbox and conversion-worker tests run in the normal build only: the
# sanitizers' runtime reserves terabytes of address space, reads /proc and
# catches SIGSEGV itself, all of which the sandbox refuses or the tests
# watch for.
[ $# -gt 0 ] || set -- --gtest_filter='-SandboxTest.*:ConversionWorkerTest.*'
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/tovrin_tests" "$@"
