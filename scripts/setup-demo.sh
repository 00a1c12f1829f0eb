#!/bin/sh
# Installs from Debian's archive what scripts/demo.sh needs besides the
# build: a private X display and session bus, a recording notification
# server, and ImageMagick to draw the sample series. Starts no service.
# Idempotent; run as root on Debian 12 or 13 after scripts/setup.sh.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends \
  xvfb xauth dbus dbus-x11 python3 python3-dbusmock python3-gi \
  imagemagick fonts-dejavu-core
