#!/bin/sh
# Installs every build, runtime and test dependency from Debian's archive.
# Idempotent; run as root on Debian 12.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
  libcurl4-openssl-dev libwebp-dev libjpeg62-turbo-dev libpng-dev libgif-dev \
  libimagequant-dev nlohmann-json3-dev libicu-dev libglib2.0-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xclip wl-clipboard xdg-user-dirs \
  xvfb xauth dbus dbus-x11 python3 python3-dbusmock python3-gi python3-pytest \
  webp imagemagick curl ca-certificates desktop-file-utils man-db groff-base \
  nginx-light time fonts-dejavu-core
