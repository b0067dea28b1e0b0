#!/usr/bin/env bash
# Builds the Debian package build/package/slatehub_<version>_<arch>.deb from the default build
# (installing what is missing first). Install it with
#   sudo apt install ./build/package/slatehub_*.deb
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${SLATEHUB_BUILD_DIR:-$root/build/default}"
out="$root/build/package"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the package holds: the tests and benchmarks are not needed for it.
cmake --build "$build" --target slatehub slatehub-cli slatehub_package_files

mkdir -p "$out"
rm -f "$out"/slatehub_*.deb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/slatehub_*.deb
