#!/usr/bin/env bash
# What the client costs while a player sits in a channel: the real window
# under Xvfb, logged in, joined to a channel on the real overlay (the dev
# server issues nebula credentials and runs the channel's lighthouse), left
# alone for SECONDS. Measured over the same interval: CPU time and
# wake-ups (context switches) of our process, of the web view's processes
# and of the overlay engine, and their resident memory at the end; the
# floor is a blank WebKitGTK window of the same size (bench_blank_webview)
# measured beside it.
#
# The dev server runs in a network namespace of its own and the client in
# another, joined by a veth pair, so the engine's adapter and routes never
# touch this machine's own network.
#   bench/footprint.sh [BUILD_DIR] [SECONDS] [calm]
# calm: with the system's reduced-motion setting (gtk-enable-animations=0),
# which the page takes as effects off.
# Needs root (namespaces), nebula, Xvfb and xdotool; prints a table.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/native}" && pwd)
secs=${2:-60}
calm=${3:-}
art="$build/artifacts/bench"
mkdir -p "$art"
fail() { echo "footprint: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root for the network namespaces"
for f in src/zera-velmora devserver/vln-devserver bench/bench_blank_webview; do
  [ -x "$build/$f" ] || fail "$build/$f is missing (cmake --build $build --target $(basename "$f"))"
done
command -v nebula >/dev/null || fail "nebula is missing (scripts/setup)"

tmp=$(mktemp -d)
pids=()
holders=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

. "$src/tests/e2e/lib.sh"

# Two namespaces, each held by a sleeping process (its pid in held).
hold() {
  unshare -n sleep infinity >/dev/null 2>&1 &
  held=$!
  holders+=($held)
  waitfor 5 own_namespace "$held" || fail "no network namespace"
}
own_namespace() { [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
hold
lab=$held
hold
player=$held
# The pid of the program named $1 in the player's namespace.
in_player_ns() {
  local p
  for p in $(pgrep -x "$1" || true); do
    if [ "$(readlink "/proc/$p/ns/net")" = "$(readlink "/proc/$player/ns/net")" ]; then echo "$p"; fi
  done
}
in_lab() { nsenter --net="/proc/$lab/ns/net" -- "$@"; }
in_player() { nsenter --net="/proc/$player/ns/net" -- "$@"; }
veth="vfp$$"
ip link add "${veth}a" type veth peer name "${veth}b"
ip link set "${veth}a" netns "/proc/$lab/ns/net"
ip link set "${veth}b" netns "/proc/$player/ns/net"
in_lab ip addr add 10.98.0.1/24 dev "${veth}a"
in_lab ip link set "${veth}a" up
in_lab ip link set lo up
in_player ip addr add 10.98.0.2/24 dev "${veth}b"
in_player ip link set "${veth}b" up
in_player ip link set lo up

password="footprint-$$-pass"
"$build/devserver/vln-devserver" user add bench --password "$password" --data "$tmp/dev" >/dev/null
in_lab "$build/devserver/vln-devserver" --listen 10.98.0.1:8080 --data "$tmp/dev" --nebula --nebula-host 10.98.0.1 \
  >"$tmp/dev.out" 2>&1 &
pids+=($!)
waitfor 30 in_player curl -fs "http://10.98.0.1:8080/api/v1/client/update" -o /dev/null ||
  fail "dev server did not start: $(cat "$tmp/dev.out")"

startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
display=$(cat "$tmp/display.name")
x() { DISPLAY="$display" xdotool "$@"; }

mkdir -p "$tmp/home/Games/Velmora" "$tmp/cfg/LangVelmora" "$tmp/run"
printf 'MZ' >"$tmp/home/Games/Velmora/Empiresx.exe"
chmod 700 "$tmp/cfg/LangVelmora" "$tmp/run"
printf '{"game_dir":"%s"}' "$tmp/home/Games/Velmora" >"$tmp/cfg/LangVelmora/config.json"
chmod 600 "$tmp/cfg/LangVelmora/config.json"
if [ "$calm" = calm ]; then
  mkdir -p "$tmp/cfg/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=0\n' >"$tmp/cfg/gtk-3.0/settings.ini"
fi
log="$tmp/cfg/LangVelmora/client.log"
in_player env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
  VLN_SERVER="http://10.98.0.1:8080" VLN_TRACE_BRIDGE=1 DISPLAY="$display" NO_AT_BRIDGE=1 \
  "$build/src/zera-velmora" >"$tmp/client.out" 2>&1 &
pids+=($!)
waitfor 60 grep -q "bridge: page call UIReady" "$log" 2>/dev/null || fail "the page never came up"
# nsenter started it as a child of its own.
client=$(in_player_ns zera-velmora)
[ -n "$client" ] || fail "no client process in the player's namespace"
win=$(x search --sync --name "^Zera Velmora" | head -1)
x windowfocus --sync "$win"
x type --delay 30 bench
x key Tab
x type --delay 30 "$password"
x key Return
waitfor 30 grep -q "realtime: connected" "$log" || fail "the login did not reach the lobby"
sleep 3
# The first channel's "Vào" button (the window is 1240 x 780 at 0,0).
x mousemove 259 565 click 1
waitfor 10 grep -q "bridge: page call JoinChannel" "$log" || fail "no channel join"
engine=""
for _ in $(seq 1 300); do
  engine=$(in_player_ns nebula)
  [ -n "$engine" ] && in_player ip link show LangVelmora >/dev/null 2>&1 && break
  sleep 0.1
done
[ -n "$engine" ] || fail "no overlay engine below the client: $(grep -v "bridge: page call" "$log" | tail -n 20)"
in_player ip link show LangVelmora >/dev/null 2>&1 || fail "the engine made no adapter"

DISPLAY="$display" NO_AT_BRIDGE=1 HOME="$tmp/blankhome" XDG_CONFIG_HOME="$tmp/blankcfg" "$build/bench/bench_blank_webview" \
  >"$tmp/blank.out" 2>&1 &
blank=$!
pids+=($blank)
x search --sync --name "^blank webview$" >/dev/null
# No window manager: the client's window goes back on top of the blank one.
x windowraise "$win"
x windowfocus --sync "$win"
sleep 10 # the lobby settles: first polls, the engine's handshakes
DISPLAY="$display" import -window root "$art/footprint-lobby${calm:+-calm}.png" 2>/dev/null || true

# Per group (a process, or the processes below it): CPU ticks, context
# switches and resident KiB, as "ticks switches rss".
sample() {
  python3 - "$client" "$engine" "$blank" <<'PY'
import os, sys
client, engine, blank = (int(a) for a in sys.argv[1:4])
procs = {}
for d in os.listdir('/proc'):
    if not d.isdigit():
        continue
    try:
        with open(f'/proc/{d}/stat') as f:
            s = f.read()
        with open(f'/proc/{d}/status') as f:
            st = dict(l.split(':', 1) for l in f if ':' in l)
    except OSError:
        continue
    rest = s[s.rindex(')') + 2:].split()
    rss = int(st.get('VmRSS', '0 kB').split()[0])
    sw = int(st.get('voluntary_ctxt_switches', '0')) + int(st.get('nonvoluntary_ctxt_switches', '0'))
    procs[int(d)] = (int(rest[1]), int(rest[11]) + int(rest[12]), sw, rss)
def below(root, skip=()):
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        for pid, v in procs.items():
            if v[0] == p and pid not in skip:
                out.append(pid)
                todo.append(pid)
    return out
def total(pids):
    return [sum(procs[p][i] for p in pids if p in procs) for i in (1, 2, 3)]
groups = {
    'client': [client],
    'web': below(client, skip={engine}),
    'engine': [engine],
    'floor': [blank],
    'floorweb': below(blank),
}
print(' '.join(f"{k}={','.join(map(str, total(v)))}" for k, v in groups.items()))
PY
}
a=$(sample)
if [ -n "${STRACE:-}" ]; then
  # What our process does while idle: its system calls over the interval.
  timeout "$secs" strace -f -c -p "$client" -o "$art/footprint-strace.txt" 2>/dev/null || true
else
  sleep "$secs"
fi
b=$(sample)
hz=$(getconf CLK_TCK)
python3 - "$a" "$b" "$hz" "$secs" <<'PY'
import sys
a, b, hz, secs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
parse = lambda s: {k: list(map(int, v.split(','))) for k, v in (x.split('=') for x in s.split())}
a, b = parse(a), parse(b)
print(f'| process | CPU (% of one core) | wake-ups per second | resident memory |')
print('|---|---|---|---|')
names = {'client': 'our process', 'web': "the web view's processes", 'engine': 'overlay engine (nebula)',
         'floor': 'floor: blank WebKitGTK window', 'floorweb': "floor: its web view's processes"}
for k in ('client', 'web', 'engine', 'floor', 'floorweb'):
    cpu = 100 * (b[k][0] - a[k][0]) / (hz * secs)
    wake = (b[k][1] - a[k][1]) / secs
    print(f'| {names[k]} | {cpu:.2f} % | {wake:.1f} | {b[k][2] / 1024:.1f} MiB |')
PY
