#!/bin/sh
# One run of tovrin against a sample series served on 127.0.0.1: no internet
# needed, and the user's desktop, clipboard and notifications are left alone.
#   sh scripts/demo.sh                  builds ./build if needed, runs the demo
#   sh scripts/demo.sh BINARY [OPTION]  runs the demo with that binary; the
#                                       options are those of tests/support/demo.py
set -eu
binary=
if [ $# -ge 1 ]; then
  case $1 in
    /*) binary=$1 ;;
    *) binary=$(pwd)/$1 ;;
  esac
  shift
fi
cd "$(dirname "$0")/.."
if [ -z "$binary" ]; then
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja
  fi
  cmake --build build --target tovrin
  binary=build/tovrin
fi
exec /usr/bin/python3 tests/support/demo.py --binary "$binary" "$@"
