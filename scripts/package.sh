#!/bin/sh
# Builds and tests the Debian package of this checkout on one release, each
# step in a clean root of that release (scripts/debian-root.sh):
#   1. the source package and the binary packages, with dpkg-buildpackage
#      and that release's compiler and libraries, then lintian on them;
#   2. a second build from the source package in another folder, which must
#      give the same .deb bytes (TOVRIN_PACKAGE_REPRODUCIBLE=0 skips it);
#   3. `apt-get install ./tovrin_….deb` into a minimal root, which proves
#      its Depends, then the package's autopkgtest there.
# The packages, lintian's report and the autopkgtest log end up in
# build-package/RELEASE/. Run as root on Debian 12 or 13:
#   sh scripts/package.sh [bookworm|trixie]
set -eu
cd "$(dirname "$0")/.."
release=${1:-bookworm}
case $release in
  bookworm | trixie) ;;
  *) echo "usage: sh scripts/package.sh [bookworm|trixie]" >&2; exit 2 ;;
esac
. scripts/debian-root.sh

source=$(dpkg-parsechangelog -S Source)
version=$(dpkg-parsechangelog -S Version)
out=$PWD/build-package/$release
work=$(mktemp -d /var/tmp/tovrin-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
rm -rf "$out"
mkdir -p "$out"

step() { printf '== %s %s: %s\n' "$release" "$(date -u +%T)" "$*"; }
started=$(date +%s)

step "roots"
build_tar=$(root_tarball "$release" build)
minimal_tar=$(root_tarball "$release" minimal)

step "build"
root_unpack "$build_tar" "$work/build-root"
checkout_copy "$work/build-root/build/$source-$version"
root_run "$work/build-root" sh -euc '
  cd /build
  apt-get update -qq
  apt-get build-dep -y -qq "./$1-$2" >/dev/null
  (cd "$1-$2" && dpkg-buildpackage -us -uc)
  # The second build, from the source package in another folder.
  if [ "$3" != 0 ]; then
    mkdir -p /build2
    dpkg-source -x "$1_$2.dsc" "/build2/$1-$2"
    (cd "/build2/$1-$2" && dpkg-buildpackage -us -uc -b)
  fi
' sh "$source" "$version" "${TOVRIN_PACKAGE_REPRODUCIBLE:-1}" > "$out/build.log" 2>&1 || {
  tail -n 80 "$out/build.log"
  echo "$release: the package does not build (see $out/build.log)" >&2
  exit 1
}
grep -E ':[0-9]+:[0-9]+: warning:' "$out/build.log" && {
  echo "$release: the compiler warned (see $out/build.log)" >&2
  exit 1
}
cp "$work/build-root/build/"*.deb "$work/build-root/build/"*.dsc \
  "$work/build-root/build/"*.tar.* "$work/build-root/build/"*.changes "$out/"
cp "$work/build-root/build/"*.ddeb "$out/" 2>/dev/null || true

if [ "${TOVRIN_PACKAGE_REPRODUCIBLE:-1}" != 0 ]; then
  step "reproducibility"
  for deb in "$work/build-root/build/"*.deb "$work/build-root/build/"*.ddeb; do
    [ -e "$deb" ] || continue
    again="$work/build-root/build2/$(basename "$deb")"
    cmp "$deb" "$again" || {
      echo "$release: $(basename "$deb") differs between two builds" >&2
      exit 1
    }
    echo "same bytes twice: $(basename "$deb") $(sha256sum < "$deb" | cut -c1-16)"
  done
fi

step "lintian"
# Errors and warnings fail; information and pedantic tags are listed.
root_run "$work/build-root" sh -euc '
  cd /build
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp \
    lintian --info --display-info --pedantic --fail-on error,warning \
    "$1_$2_$(dpkg --print-architecture).changes"
' sh "$source" "$version" > "$out/lintian.txt" 2>&1 || {
  cat "$out/lintian.txt"
  echo "$release: lintian found errors or warnings" >&2
  exit 1
}
cat "$out/lintian.txt"

step "install and autopkgtest"
root_unpack "$minimal_tar" "$work/test-root"
mkdir -p "$work/test-root/srv/packages"
cp "$out/"*.deb "$out/"*.dsc "$out/"*.tar.* "$work/test-root/srv/packages/"
root_run "$work/test-root" sh -euc '
  cd /srv/packages
  apt-get update -qq
  deb=$(ls "$1"_*.deb)
  apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
  /usr/bin/tovrin --version
  apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null
  autopkgtest --output-dir /srv/autopkgtest "./$deb" "./$1_$2.dsc" -- null
' sh "$source" "$version" > "$out/autopkgtest.log" 2>&1 || {
  tail -n 80 "$out/autopkgtest.log"
  echo "$release: the installed package fails its autopkgtest (see $out/autopkgtest.log)" >&2
  exit 1
}
grep -E '^installed-run' "$out/autopkgtest.log" || true

for deb in "$out/"*.deb; do
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
step "passed in $(($(date +%s) - started)) s"
