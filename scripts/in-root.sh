#!/bin/sh
# Runs a command on this checkout inside a fresh, clean root of a Debian
# release (scripts/debian-root.sh), as root, from a copy of the checkout in
# /src. The root starts with build-essential alone: the command installs
# what it needs, as the setup scripts do on a fresh machine. For example,
# the unit tests on Debian 13 from a Debian 12 machine:
#   sh scripts/in-root.sh trixie sh scripts/test.sh unit
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: sh scripts/in-root.sh RELEASE COMMAND..." >&2; exit 2; }
release=$1
shift
. scripts/debian-root.sh

work=$(mktemp -d /var/tmp/tovrin-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
root_unpack "$(root_tarball "$release" build)" "$work/root"
checkout_copy "$work/root/src"
root_run "$work/root" sh -euc 'cd /src && exec "$@"' sh "$@"
