#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on)
# in build-fuzz and runs each for a while from its seed corpus under
# tests/fuzz/corpus/<name>/: the decoders' (decode_<format>_fuzz), the
# run's reading of a conversion worker's replies (worker_reply_fuzz), of a
# source picture's header (source_header_fuzz) and its walk of a converted
# picture (picture_walk_fuzz). Fails on the first crash, leak, time-out or
# memory blow-up; the input that caused it is left in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"decode_webp_fuzz decode_jpeg_fuzz decode_png_fuzz decode_gif_fuzz worker_reply_fuzz
  source_header_fuzz picture_walk_fuzz"}
build=build-fuzz

# The library is instrumented for coverage too, so the fuzzer sees inside
# the decoders and not only the entry point.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOVRIN_FUZZ=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
# shellcheck disable=SC2086  # a list of target names
ninja -C "$build" -j2 $targets

mkdir -p "$build/artifacts"
for target in $targets; do
  format=${target#decode_}
  format=${format%_fuzz}
  # New inputs go to a scratch copy; the committed seeds stay as they are.
  work="$build/corpus/$format"
  mkdir -p "$work"
  cp tests/fuzz/corpus/"$format"/* "$work"/
  echo "== $target: $seconds s"
  "$build/$target" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" 2>"$build/$target.log" || {
    tail -n 60 "$build/$target.log"
    echo "$target: FAILED (see $build/$target.log and $build/artifacts/)" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^Done' "$build/$target.log" || true
done
echo "fuzz: all targets ran without a crash"
