#!/usr/bin/env bash
# The Debian package as an operator gets it: built by scripts/package.sh, unpacked with
# dpkg-deb -x into a temporary root, checked by desktop-file-validate, appstreamcli and
# lintian, and its slatehub-cli run with a fresh HOME against a simulated cart on a private
# adb server port (devices, import-apk of an APK built with aapt, install). The unpacked copy
# has no tools/ of its own: it runs the system's adb, aapt and 7z.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${SLATEHUB_BUILD_DIR:-$root/build/default}"
work=$(mktemp -d)
sim_pid=
port=

fail() {
    echo "package test: $*" >&2
    exit 1
}

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    # Only the server this test started, on its own port.
    [ -z "$port" ] || adb -P "$port" kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

echo "== package"
"$root/scripts/package.sh" >/dev/null
version=$(sed -n 's/^project(Slatehub VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
deb="$root/build/package/slatehub_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in adb aapt p7zip-full fonts-noto-cjk fonts-crosextra-carlito \
    android-sdk-platform-tools-common openssh-client libqt6core6 libsqlite3-0; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

[[ ", $(dpkg-deb -f "$deb" Recommends)," == *", qt6-translations-l10n,"* ]] ||
    fail "Recommends lacks qt6-translations-l10n"
# The project's own addresses, the same wherever they are named.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
homepage=$(dpkg-deb -f "$deb" Homepage)
for field in "$maintainer" "$homepage"; do
    [[ -n "$field" && "$field" != *example.* && "$field" != *localhost* ]] ||
        fail "a placeholder in the control file: $field"
done

echo "== validators"
unpacked="$work/root"
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
lintian --fail-on error "$deb"
for size in 48 128 256; do
    file -b "$unpacked/usr/share/icons/hicolor/${size}x$size/apps/slatehub.png" |
        grep -q "PNG image data, $size x $size" || fail "no ${size}x$size icon"
done

metainfo=$(cat "$unpacked"/usr/share/metainfo/*.metainfo.xml)
grep -qF "<url type=\"homepage\">$homepage</url>" <<<"$metainfo" ||
    fail "the metainfo's homepage is not the package's $homepage"
grep -q '<project_license>' <<<"$metainfo" || fail "the metainfo names no licence"
# The screenshot is docs/main-window.png, painted over 80 tablets.
grep -q '<caption>[^<]*80 tablets' <<<"$metainfo" || fail "the screenshot caption is not true"
grep -q '^Name\[zh_CN\]=' "$unpacked"/usr/share/applications/*.desktop ||
    fail "the desktop entry has no Chinese name"
doc="$unpacked/usr/share/doc/slatehub"
grep -qF "$maintainer" "$doc/copyright" || fail "the copyright file does not name $maintainer"
password=$(sed -n 's/^SLATEHUB_DELIVERED_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
for needed in "${password:-slatehub}" plugdev android-sdk-platform-tools-common \
    .local/share/Slatehub/ data/data.db Config.ini; do
    grep -qF -- "$needed" "$doc/README" || fail "the README of the package lacks $needed"
done

cli="$unpacked/usr/bin/slatehub-cli"
[ "$("$cli" --version)" = "slatehub-cli $version" ] || fail "slatehub-cli --version"
[ "$("$unpacked/usr/bin/slatehub" --version)" = "slatehub $version" ] || fail "slatehub --version"

echo "== manual and completion"
manual="$unpacked/usr/share/man/man1/slatehub-cli.1.gz"
warnings=$(zcat "$manual" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
text=$(zcat "$manual" | groff -man -Tutf8 -P-cbou 2>/dev/null)
grep -qE '^ *screenshot \[--out DIR\]$' <<<"$text" || fail "the manual's screenshot entry is split"
release=$(sed -n 's/^set(SLATEHUB_RELEASE_DATE "\(.*\)")/\1/p' "$root/CMakeLists.txt")
for page in slatehub-cli slatehub; do
    zcat "$unpacked/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"$release\" " ||
        fail "the manual page $page has no date"
done
completion="$unpacked/usr/share/bash-completion/completions/slatehub-cli"
help=$("$cli" --help)
# Every command and option --help names is in the manual and the completion.
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' <<<"$help" | sort -u)
options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | grep -vx -- '--help-all' | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "cannot read the commands of --help"
for word in $commands $options; do
    grep -qw -- "$word" <<<"$text" || fail "the manual page lacks $word"
    grep -qw -- "$word" "$completion" || fail "the completion lacks $word"
done
grep -qF 'install game.apk reader.apk' <<<"$text" || fail "the manual lacks the README's examples"
grep -qF "select(.succeeded | not)" <<<"$text" || fail "the manual lacks the README's examples"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    # What the completion offers after "slatehub-cli ins" and "slatehub-cli library ".
    offered=$(bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        complete_words() {
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
            COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            COMPREPLY=(); _slatehub_cli slatehub-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
            echo "${COMPREPLY[*]}"
        }
        complete_words slatehub-cli ins
        complete_words slatehub-cli library ""
        complete_words slatehub-cli --js' _ "$completion")
    [ "$offered" = $'install\napps groups files check\n--json' ] ||
        fail "the completion offers: $offered"
fi

echo "== the unpacked slatehub-cli on a simulated cart"
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=26137
while port_in_use "$port"; do port=$((port + 2)); done
export ANDROID_ADB_SERVER_PORT=$port
adb -P "$port" start-server >/dev/null 2>&1
"$build/bin/tabletsim" --tablets 2 --storage "$work/tablets" --server-port "$port" \
    >"$work/sim.log" 2>&1 &
sim_pid=$!
two_tablets() { [ "$(adb -P "$port" devices | grep -c $'\tdevice$')" -eq 2 ]; }
wait_for 60 two_tablets || fail "the simulated tablets did not come up: $(cat "$work/sim.log")"

# An APK built with the real aapt.
mkdir -p "$work/apk/res/values"
cat >"$work/apk/AndroidManifest.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="org.example.packagetest" android:versionCode="3" android:versionName="1.2">
  <application android:hasCode="false" android:label="@string/app_name"/>
</manifest>
XML
echo '<resources><string name="app_name">Package test</string></resources>' \
    >"$work/apk/res/values/strings.xml"
aapt package -M "$work/apk/AndroidManifest.xml" -S "$work/apk/res" \
    -I /usr/share/android-framework-res/framework-res.apk -F "$work/packagetest.apk" >/dev/null

(umask 077 && printf '%s\n' "${password:-slatehub}" >"$work/password")

# A fresh account: HOME alone, XDG_DATA_HOME unset.
home="$work/home"
mkdir -p "$home"
run_cli() {
    env -u XDG_DATA_HOME -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 HOME="$home" \
        "$cli" --password-file "$work/password" "$@"
}
run_cli devices >"$work/devices.txt" || fail "devices: $(cat "$work/devices.txt")"
user="$home/.local/share/Slatehub"
[ -f "$user/data/data.db" ] || fail "no per-user library in $user"
grep -q '^LANGUAGE=EN' "$user/Config.ini" || fail "an English locale's first start is not English"
[ "$(grep -c ' device ' "$work/devices.txt")" -eq 2 ] || fail "devices: $(cat "$work/devices.txt")"
run_cli import-apk "$work/packagetest.apk" >"$work/import.txt" ||
    fail "import-apk: $(cat "$work/import.txt")"
[ -f "$user/syncfile/app/[packagetest].apk" ] || fail "the library copy is not in $user"
run_cli install packagetest.apk >"$work/install.txt" || fail "install: $(cat "$work/install.txt")"
for serial in $(adb -P "$port" devices | sed -n 's/\tdevice$//p'); do
    adb -P "$port" -s "$serial" shell pm list packages | grep -q org.example.packagetest ||
        fail "$serial does not have the app"
done
# The delivered files stay as delivered.
[ -z "$(find "$unpacked/usr/share/slatehub" -newer "$deb" -print -quit)" ] ||
    fail "the installed copy wrote into its delivered files"

# XDG_DATA_HOME names the per-user folder when set.
env XDG_DATA_HOME="$work/xdg" HOME="$home" "$cli" --password-file "$work/password" \
    library apps >/dev/null || fail "library apps with XDG_DATA_HOME"
[ -f "$work/xdg/Slatehub/data/data.db" ] || fail "XDG_DATA_HOME was not followed"
# A Chinese locale's first start is Chinese.
env XDG_DATA_HOME="$work/xdg-zh" HOME="$home" LANGUAGE= LC_ALL= LC_MESSAGES= LANG=zh_CN.UTF-8 \
    "$cli" --password-file "$work/password" library apps >/dev/null ||
    fail "library apps in a Chinese locale"
grep -q '^LANGUAGE=CN' "$work/xdg-zh/Slatehub/Config.ini" ||
    fail "a Chinese locale's first start is not Chinese"

echo "package test: passed"
