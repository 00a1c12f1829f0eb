#!/bin/sh
# Sets everything up, builds, and runs every test: unit, end-to-end, the
# sanitizer build of the unit tests and the bounded fuzzing runs.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j2
if [ -x scripts/sanitize.sh ]; then sh scripts/sanitize.sh; fi
if [ -x scripts/fuzz.sh ]; then sh scripts/fuzz.sh; fi
