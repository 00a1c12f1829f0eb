# Sourced by the benchmarks: a scratch folder $work named after $bench, and
# $pids, the background processes to end; both are cleaned up on exit.
work=$(mktemp -d "/tmp/tovrin_$bench.XXXXXX")
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2> /dev/null || true; done
  for pid in $pids; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
