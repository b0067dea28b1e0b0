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

app_pid=
sim_pid=
sim2_pid=
sshd_pid=
port2=
ssh_dir=
cleanup() {
    # The window first: it ends its ssh tunnels itself.
    for pid in "$app_pid" "$sim_pid" "$sim2_pid" "$sshd_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    "$demo/tools/adb" -P "$port" kill-server >/dev/null 2>&1 || true
    [ -z "$port2" ] || "$demo/tools/adb" -P "$port2" kill-server >/dev/null 2>&1 || true
    [ -z "$ssh_dir" ] || rm -rf "$ssh_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# SLATEHUB_DEMO_CARTS=2: a second cart as if on another PC, reached through SSH: a loopback
# sshd with keys made for the demo in a temporary folder, its own adb server and simulator.
# The window's ssh reads the demo's ssh_config (SLATEHUB_SSH_CONFIG), never ~/.ssh.
if [ "${SLATEHUB_DEMO_CARTS:-1}" = 2 ]; then
    [ -x /usr/sbin/sshd ] || { echo "The second cart needs sshd (openssh-server)." >&2; exit 1; }
    ssh_dir=$(mktemp -d "${TMPDIR:-/tmp}/slatehub-demo-ssh.XXXXXX")
    chmod 700 "$ssh_dir"
    ssh-keygen -q -t ed25519 -N '' -C slatehub-demo -f "$ssh_dir/host_key"
    ssh-keygen -q -t ed25519 -N '' -C slatehub-demo -f "$ssh_dir/user_key"
    cp "$ssh_dir/user_key.pub" "$ssh_dir/authorized_keys"
    ssh_port=$((port + 1000))
    while port_in_use "$ssh_port"; do ssh_port=$((ssh_port + 1)); done
    port2=$((port + 1))
    while port_in_use "$port2"; do port2=$((port2 + 2)); done
    echo "[127.0.0.1]:$ssh_port $(cat "$ssh_dir/host_key.pub")" > "$ssh_dir/known_hosts"
    [ "$(id -u)" != 0 ] || [ -d /run/sshd ] || mkdir -p -m 0755 /run/sshd
    cat > "$ssh_dir/sshd_config" <<CONF
ListenAddress 127.0.0.1:$ssh_port
HostKey $ssh_dir/host_key
PidFile none
AuthorizedKeysFile $ssh_dir/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $(id -un)
AllowTcpForwarding local
X11Forwarding no
PermitTTY no
CONF
    cat > "$ssh_dir/ssh_config" <<CONF
Host *
    IdentityFile $ssh_dir/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $ssh_dir/known_hosts
CONF
    /usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
    sshd_pid=$!
    export SLATEHUB_SSH_CONFIG="$ssh_dir/ssh_config"
    "$demo/tools/adb" -P "$port2" start-server >/dev/null
    "$bin/tabletsim" --tablets "$tablets" --profile real --storage "$demo/tablets-2" \
        --server-port "$port2" --usb-tree "$demo/sysfs-2" --control "tabletsim-$port2" &
    sim2_pid=$!
    cat >> "$demo/Config.ini" <<INI

[CARTS]
this-pc=local
second=ssh://127.0.0.1:$ssh_port/$port2

[USB second]
${usb_keys%$'\n'}
INI
fi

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
[ -z "$port2" ] || echo "Second cart: $tablets tablets on adb server port $port2 behind sshd on 127.0.0.1:$ssh_port."

# In the background, so that a TERM to this script (a timeout, a closed terminal) runs the
# cleanup at once and reaches the window too, rather than waiting for the window to close.
"$demo/slatehub" &
app_pid=$!
wait "$app_pid"
