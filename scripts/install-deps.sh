#!/usr/bin/env bash
# Installs everything Quillet needs to build, run and test on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  clang libclang-rt-14-dev clang-format \
  libgtest-dev libgmock-dev \
  qt6-base-dev qt6-base-dev-tools libqt6sql6-odbc qt6-translations-l10n qt6-qpa-plugins \
  libgl-dev \
  unixodbc unixodbc-dev libsqliteodbc odbc-mdbtools odbc-postgresql postgresql \
  libzip-dev libexpat1-dev libfreexl-dev \
  python3 python3-aiosmtpd python3-openpyxl python3-xlwt python3-cryptography \
  msmtp nkf nodejs \
  libssl-dev libssl3 qtkeychain-qt6-dev libsecret-1-0 \
  dbus gnome-keyring libsecret-tools postfix dovecot-core \
  fonts-ipafont-gothic fontconfig \
  shared-mime-info desktop-file-utils \
  cargo librust-encoding-rs-dev
# npm comes with some builds of nodejs and conflicts with Debian's npm package then; the
# tests' npm packages are installed into each build folder by CMake, pinned.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y --no-install-recommends npm
fi
