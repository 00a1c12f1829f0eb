#!/bin/sh
# Sets everything up, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzzing run per
# image decoder and of the run's reading of worker replies, then the unit and end-to-end tests of the normal build
# (the Debian package test among them). Run as root on Debian 12.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/setup-test.sh
cmake -S . -B build -G Ninja
cmake --build build
sh scripts/sanitize.sh
sh scripts/fuzz.sh
ctest --test-dir build --output-on-failure -j2
