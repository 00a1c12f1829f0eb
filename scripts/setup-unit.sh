#!/bin/sh
# Installs from Debian's archive the programs and files the unit tests use
# besides the build: ImageMagick and cwebp/dwebp to make and check
# pictures, Python for the test HTTP server, and colour profiles (sRGB and
# Adobe RGB from icc-profiles-free, a CMYK press profile from
# libgs-common). Idempotent; run as root on Debian 12 or 13 after
# scripts/setup.sh.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends \
  imagemagick webp python3 icc-profiles-free libgs-common
