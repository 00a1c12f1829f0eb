#!/bin/sh
# Installs from Debian's archive the tools of the tests and benchmarks, on
# top of scripts/setup.sh: the demo's tools, the unit tests' tools
# (scripts/setup-unit.sh), pytest, clang with libFuzzer, the web server the
# tests start on 127.0.0.1 with their own configuration, a real
# notification daemon under a headless compositor (mako-notifier and sway,
# with busctl from systemd for makoctl), the programs the benchmarks
# compare against (cwebp, vips), and the browsers whose profiles the cookie
# tests read (firefox-esr with NSS's certutil, chromium) with GNOME Keyring's
# Secret Service, what the comic-book archive tests check it with (zip,
# unzip, xmllint from libxml2-utils, strace, and zathura with zathura-cb as
# the reader), and mmdebstrap for the clean roots of scripts/package.sh.
# Leaves no service running or enabled: nginx's package would start and
# enable its own on port 80. Idempotent; run as root on Debian 12 or 13.
set -eu
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
sh scripts/setup-demo.sh
sh scripts/setup-unit.sh

# Packages must not start services while they install; restore any policy
# the machine had.
policy=/usr/sbin/policy-rc.d
saved=
if [ -e "$policy" ]; then
  saved=$(mktemp)
  cp -p "$policy" "$saved"
fi
restore_policy() {
  if [ -n "$saved" ]; then mv "$saved" "$policy"; else rm -f "$policy"; fi
}
trap restore_policy EXIT
printf '#!/bin/sh\nexit 101\n' > "$policy"
chmod 755 "$policy"

# Debian 12 has the small nginx-light; Debian 13 has only nginx.
nginx=nginx
if apt-cache show nginx-light >/dev/null 2>&1; then nginx=nginx-light; fi
apt-get install -y --no-install-recommends \
  clang libclang-rt-dev \
  python3-pytest xdg-user-dirs desktop-file-utils man-db groff-base \
  "$nginx" curl time passwd aria2 libvips-tools \
  firefox-esr chromium libnss3-tools gnome-keyring openssl \
  sway mako-notifier systemd util-linux mmdebstrap \
  zip unzip libxml2-utils strace zathura zathura-cb

# Whatever an earlier install did: no web server runs or starts at boot.
if [ -d /run/systemd/system ]; then
  systemctl disable --now nginx.service 2>/dev/null || true
else
  update-rc.d nginx disable >/dev/null 2>&1 || true
  if [ -e /run/nginx.pid ]; then
    start-stop-daemon --stop --quiet --pidfile /run/nginx.pid --exec /usr/sbin/nginx || true
  fi
fi
