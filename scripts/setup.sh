#!/bin/sh
# Installs from Debian's archive what building and running tovrin need:
# the compiler and build tools, the libraries, and at run time a clipboard
# tool and a CJK font for the notifications. The unit tests use GoogleTest
# alone, but Debian's CMake package of GoogleTest refuses to load without
# gmock's libraries, so both are installed. Idempotent; run as root on
# Debian 12 or 13.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config dpkg-dev file \
  libcurl4-openssl-dev libwebp-dev libjpeg62-turbo-dev libpng-dev libgif-dev \
  libimagequant-dev liblcms2-dev nlohmann-json3-dev libicu-dev libglib2.0-dev \
  libgtest-dev libgmock-dev libseccomp-dev \
  libsqlite3-dev libsecret-1-dev libssl-dev liblz4-dev libpsl-dev publicsuffix \
  libarchive-dev zlib1g-dev \
  xclip wl-clipboard fonts-noto-cjk ca-certificates
