# Clean Debian roots for building and testing, sourced by scripts/package.sh
# and scripts/in-root.sh. Needs root, mmdebstrap and unshare (util-linux).
#
#   root_tarball RELEASE VARIANT   prints the cached tarball of a root,
#                                  making it first when there is none
#   root_unpack TARBALL DIR        a fresh root from it
#   root_run DIR COMMAND...        COMMAND as root inside DIR
#   checkout_copy DIR              this checkout's files into DIR
#
# VARIANT is "build" (build-essential and lintian) or "minimal" (essential
# packages and apt). The tarballs are cached in $TOVRIN_ROOT_CACHE
# (/var/cache/tovrin-roots by default); delete a tarball to make it anew.
# Packages come from $TOVRIN_DEBIAN_MIRROR (http://deb.debian.org/debian)
# and its security archive.
#
# root_run gives each command its own mount and PID namespaces: /proc,
# /sys, /dev, /run and /tmp are mounted inside them alone, and every
# process the command started is killed when it ends. Nothing is left
# mounted or running, however the command ends.

TOVRIN_ROOT_CACHE=${TOVRIN_ROOT_CACHE:-/var/cache/tovrin-roots}
TOVRIN_DEBIAN_MIRROR=${TOVRIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}

root_tarball() {
  release=$1
  variant=$2
  tarball="$TOVRIN_ROOT_CACHE/$release-$variant.tar"
  if [ ! -s "$tarball" ]; then
    case $variant in
      build) options="--variant=buildd --include=lintian,ca-certificates" ;;
      minimal) options="--variant=apt --include=ca-certificates" ;;
      *) echo "unknown root variant: $variant" >&2; return 2 ;;
    esac
    mkdir -p "$TOVRIN_ROOT_CACHE"
    security=${TOVRIN_DEBIAN_MIRROR%/debian}/debian-security
    # shellcheck disable=SC2086
    mmdebstrap --quiet --format=tar $options "$release" "$tarball.part" \
      "deb $TOVRIN_DEBIAN_MIRROR $release main" \
      "deb $TOVRIN_DEBIAN_MIRROR $release-updates main" \
      "deb $security $release-security main" >&2 || {
      rm -f "$tarball.part"
      return 1
    }
    mv "$tarball.part" "$tarball"
  fi
  echo "$tarball"
}

root_unpack() {
  mkdir -p "$2"
  tar --numeric-owner --xattrs --xattrs-include='*' -C "$2" -xf "$1"
  # Packages installed into a root start no services.
  printf '#!/bin/sh\nexit 101\n' > "$2/usr/sbin/policy-rc.d"
  chmod 755 "$2/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$2/etc/resolv.conf"
}

root_run() {
  dir=$1
  shift
  unshare --mount --pid --fork --kill-child --propagation private -- sh -eu -c '
    root=$1
    shift
    # The root a mount point of its own, as / is: tools that change the
    # propagation of / (unshare --mount among them) refuse anything else.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  ' sh "$dir" "$@"
}

# The checkout's files, uncommitted changes included, without what git
# ignores (build folders among them).
checkout_copy() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf - | tar -C "$1" -xf -
}
