#!/usr/bin/env bash
# Installs what building, testing and running Slatehub needs on Debian 12, and nothing when
# it is all there already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format git
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
    libsqlite3-dev sqlite3 libudev-dev
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev llvm
    adb aapt p7zip-full android-framework-res zip util-linux
    openssh-client openssh-server
    fonts-noto-cjk fonts-crosextra-carlito
    xvfb xauth
    dpkg-dev fakeroot file lintian desktop-file-utils appstream groff-base bash-completion
    qt6-qpa-plugins
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
