# Sourced by the benchmarks: a scratch folder $work named after $bench, and
# $pids, the background processes to end; both are cleaned up on exit.
# serve_root starts the tests' HTTP server on $work/root (from $source_dir)
# and sets $base to its address.
work=$(mktemp -d "/tmp/tovrin_$bench.XXXXXX")
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2> /dev/null || true; done
  for pid in $pids; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

serve_root() {
  /usr/bin/python3 "$source_dir/tests/support/http_server.py" --root "$work/root" \
    > "$work/port" &
  pids="$pids $!"
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  base=http://127.0.0.1:$(head -n 1 "$work/port")
}
