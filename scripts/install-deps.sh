#!/usr/bin/env bash
# Installs what Quillet needs on Debian 12: with --run only what building and running the
# two programs takes, with --package that and what building the Debian package takes,
# otherwise everything the tests need too. Packages already installed
# are left alone, and apt-get (its update included) runs only when one is missing.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-odbc qt6-translations-l10n qt6-qpa-plugins
  libgl-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-mdbtools
  libzip-dev libexpat1-dev libfreexl-dev
  libssl-dev libssl3 qtkeychain-qt6-dev libsecret-1-0
  fonts-ipafont-gothic fontconfig
)
# Building the Debian package: the manual pages, dpkg-shlibdeps, and the checks of the
# package and its AppStream data.
PACKAGE_PACKAGES=(
  scdoc dpkg-dev file lintian appstream desktop-file-utils
)
TEST_PACKAGES=(
  git clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev
  odbc-postgresql postgresql
  python3 python3-aiosmtpd python3-openpyxl python3-xlwt python3-cryptography
  msmtp nkf nodejs
  xvfb xauth x11-utils
  dbus gnome-keyring libsecret-tools postfix dovecot-core
  shared-mime-info desktop-file-utils
  cargo librust-encoding-rs-dev
)

packages=("${RUN_PACKAGES[@]}")
case "${1:-}" in
  --run) ;;
  --package) packages+=("${PACKAGE_PACKAGES[@]}") ;;
  *) packages+=("${PACKAGE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [ "$status" != installed ]; then missing+=("$package"); fi
done
# npm comes with some builds of nodejs and conflicts with Debian's npm package then; the
# tests' npm packages are installed into each build folder by CMake, pinned.
if [ -z "${1:-}" ] && ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
