#!/usr/bin/env bash
# Builds the Debian package: quillet_<version>_amd64.deb in the build folder (build-package
# unless one is named), from a Release build for /usr without tests or benchmarks.
#     scripts/package.sh [BUILD_FOLDER]
# Prints the package's path on its last line. Install it with
#     sudo apt install ./quillet_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-$root/build-package}
jobs=${QUILLET_JOBS:-$(nproc)}

if [ "${QUILLET_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh --package
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUILLET_PACKAGE=ON -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF \
  -DQUILLET_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(Quillet VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
deb="$build/quillet_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"
echo "$deb"
