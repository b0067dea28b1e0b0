#!/usr/bin/env bash
# Slatehub on a simulated cart: 16 tablets (SLATEHUB_DEMO_TABLETS) behind each root port and
# two levels of hubs.
# Installs what is missing, builds, runs everything in build/demo/ on a private adb server
# port, and stops what it started when the window closes. The operator's own program
# folder, adb server and Config.ini are never touched.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${SLATEHUB_BUILD_DIR:-$root/build/default}"
demo="$root/build/demo"
tablets=${SLATEHUB_DEMO_TABLETS:-16}

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target slatehub tabletsim slatehub_tools slatehub_lang slatehub_data

bin="$build/bin"

# The demo's program folder: its own copy of adb (so that the refresh button stops only the
# demo's adb server), links to aapt and 7z, the language file, and a library of its own.
mkdir -p "$demo/tools" "$demo/data"
cp -f "$bin/slatehub" "$demo/slatehub"
cp -f "$bin/tools/adb" "$demo/tools/adb"
ln -sfn "$(readlink -f "$bin/tools/aapt")" "$demo/tools/aapt"
ln -sfn "$(readlink -f "$bin/tools/7z")" "$demo/tools/7z"
cp -f "$bin/Language_EN.ini" "$demo/Language_EN.ini"
[ -f "$demo/data/data.db" ] || cp "$bin/data/data.db" "$demo/data/data.db"

# A free port for the demo's adb server, away from the usual 5037.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=25037
while port_in_use "$port"; do port=$((port + 2)); done
export ANDROID_ADB_SERVER_PORT=$port

# The simulator places tablet k behind root port k/16+1 of bus 1 (up to 5 ports, 80 tablets);
# Config.ini lists as many ports as the tablets fill, in that order, so they are 1 to N.
export SLATEHUB_SYSFS_USB="$demo/sysfs"
root_ports=$(((tablets + 15) / 16))
[ "$root_ports" -ge 1 ] || root_ports=1
if [ "$root_ports" -gt 5 ]; then
    echo "Config.ini lists at most 5 root ports: tablets after the 80th get no number." >&2
    root_ports=5
fi
usb_keys=
for ((i = 1; i <= root_ports; i++)); do usb_keys+="usb$i=$i"$'\n'; done
language=
if [ -f "$demo/Config.ini" ]; then
    language=$(sed -n 's/^[[:space:]]*LANGUAGE[[:space:]]*=[[:space:]]*//p' "$demo/Config.ini" |
        head -n 1 | tr -d '\r')
fi
cat > "$demo/Config.ini" <<INI
[SYSTEM]
LANGUAGE=${language:-CN}
PATH_NAME=syncfile

[USB]
${usb_keys%$'\n'}
INI

sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    "$demo/tools/adb" -P "$port" kill-server >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$demo/tools/adb" -P "$port" start-server >/dev/null
# The tablets take the time real ones take: shell commands, screenshots, installs, USB 2.0.
"$bin/tabletsim" --tablets "$tablets" --profile real --storage "$demo/tablets" \
    --server-port "$port" --usb-tree "$SLATEHUB_SYSFS_USB" &
sim_pid=$!

cat <<TEXT
Slatehub demo: $tablets simulated tablets on adb server port $port.
Password: the delivered one ("slatehub" unless the build was configured otherwise).
Unplug tablet 3:  ANDROID_ADB_SERVER_PORT=$port $bin/tabletsim ctl unplug 3
Plug it back in:  ANDROID_ADB_SERVER_PORT=$port $bin/tabletsim ctl plug 3
TEXT

"$demo/slatehub"
