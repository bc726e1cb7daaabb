#!/usr/bin/env bash
# What the client costs while a player sits in a channel: the real window
# under Xvfb, logged in, joined to a channel on the real overlay (the dev
# server issues nebula credentials and runs the channel's lighthouse), left
# alone for SECONDS. Measured over the same interval: CPU time and
# wake-ups (context switches) of our process, of the web view's processes
# and of the overlay engine, and their resident memory at the end; the
# floor is a blank WebKitGTK window of the same size (bench_blank_webview)
# measured beside it. Then the threads of our process that woke over the
# interval, by name (ours are named "vln-…"; GTK's main thread carries the
# program's name; WebKit and GLib name theirs).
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
  # Waits name their processes: a bare wait would also wait for the
  # namespace holders, which sleep until killed.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${holders[@]}"; do wait "$p" 2>/dev/null || true; done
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
# Started by nsenter itself, not through the functions: $! is then the
# program (nsenter enters the namespace and execs it), which cleanup ends.
nsenter --net="/proc/$lab/ns/net" -- "$build/devserver/vln-devserver" --listen 10.98.0.1:8080 --data "$tmp/dev" --nebula --nebula-host 10.98.0.1 \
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
nsenter --net="/proc/$player/ns/net" -- env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
  VLN_SERVER="http://10.98.0.1:8080" VLN_TRACE_BRIDGE=1 DISPLAY="$display" NO_AT_BRIDGE=1 \
  "$build/src/zera-velmora" >"$tmp/client.out" 2>&1 &
pids+=($!)
waitfor 60 grep -q "bridge: page call UIReady" "$log" 2>/dev/null || fail "the page never came up"
# Found by name in the player's namespace (env and nsenter exec it, so it is $! too).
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
# The engine outlives a client that is killed: cleanup ends it too.
[ -n "$engine" ] && pids+=($engine)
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

# Per group (a process, or the processes below it), as one line of JSON:
# CPU ticks (threads that ended included), resident KiB, and the context
# switches of each thread by id. A process's own status counts the
# switches of its first thread only, so every thread's are read; a thread
# that ends between two samples takes its switches with it, so wake-ups
# are counted per thread that lived in both samples (or began between).
sample() {
  python3 - "$client" "$engine" "$blank" <<'PY'
import json, os, sys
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
    sw = {}
    try:
        for t in os.listdir(f'/proc/{d}/task'):
            with open(f'/proc/{d}/task/{t}/status') as f:
                ts = dict(l.split(':', 1) for l in f if ':' in l)
            sw[t] = int(ts.get('voluntary_ctxt_switches', '0')) + int(ts.get('nonvoluntary_ctxt_switches', '0'))
    except OSError:
        pass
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
    pids = [p for p in pids if p in procs]
    sw = {}
    for p in pids:
        sw.update(procs[p][2])
    return {'ticks': sum(procs[p][1] for p in pids), 'rss': sum(procs[p][3] for p in pids), 'sw': sw}
groups = {
    'client': [client],
    'web': below(client, skip={engine}),
    'engine': [engine],
    'floor': [blank],
    'floorweb': below(blank),
}
print(json.dumps({k: total(v) for k, v in groups.items()}, separators=(',', ':')))
PY
}
# Per thread of our process: CPU ticks and context switches, as
# "tid:ticks:switches:name" (names from pthread_setname_np; GLib and
# WebKit name theirs too).
threads() {
  local t
  for t in /proc/"$client"/task/*; do
    [ -r "$t/stat" ] || continue
    python3 - "$t" <<'PY' || true
import sys
t = sys.argv[1]
try:
    s = open(f'{t}/stat').read()
    st = dict(l.split(':', 1) for l in open(f'{t}/status') if ':' in l)
except OSError:
    sys.exit(0)
rest = s[s.rindex(')') + 2:].split()
name = s[s.index('(') + 1:s.rindex(')')].replace(' ', '_')
sw = int(st['voluntary_ctxt_switches']) + int(st['nonvoluntary_ctxt_switches'])
print(f"{t.rsplit('/', 1)[1]}:{int(rest[11]) + int(rest[12])}:{sw}:{name}")
PY
  done
}
a=$(sample)
ta=$(threads)
if [ -n "${STRACE:-}" ]; then
  # What our process does while idle: its system calls over the interval.
  timeout "$secs" strace -f -c -p "$client" -o "$art/footprint-strace.txt" 2>/dev/null || true
else
  sleep "$secs"
fi
b=$(sample)
tb=$(threads)
hz=$(getconf CLK_TCK)
python3 - "$a" "$b" "$hz" "$secs" <<'PY'
import json, sys
a, b, hz, secs = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f'| process | CPU (% of one core) | wake-ups per second | resident memory |')
print('|---|---|---|---|')
names = {'client': 'our process', 'web': "the web view's processes", 'engine': 'overlay engine (nebula)',
         'floor': 'floor: blank WebKitGTK window', 'floorweb': "floor: its web view's processes"}
for k in ('client', 'web', 'engine', 'floor', 'floorweb'):
    cpu = 100 * (b[k]['ticks'] - a[k]['ticks']) / (hz * secs)
    wake = sum(n - a[k]['sw'].get(t, 0) for t, n in b[k]['sw'].items()) / secs
    print(f"| {names[k]} | {cpu:.2f} % | {wake:.1f} | {b[k]['rss'] / 1024:.1f} MiB |")
PY
# The threads of our process that woke at least once in ten seconds, busiest first.
python3 - "$ta" "$tb" "$hz" "$secs" <<'PY'
import sys
ta, tb, hz, secs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
parse = lambda s: {l.split(':')[0]: l.split(':', 3) for l in s.split()}
a, b = parse(ta), parse(tb)
rows = []
for tid, (_, ticks, sw, name) in b.items():
    _, ticks0, sw0, _ = a.get(tid, (tid, '0', '0', name))
    rows.append(((int(sw) - int(sw0)) / secs, 100 * (int(ticks) - int(ticks0)) / (hz * secs), tid, name))
rows.sort(reverse=True)
print()
print('| thread of our process | wake-ups per second | CPU (% of one core) |')
print('|---|---|---|')
for wake, cpu, tid, name in rows:
    if wake >= 0.1:
        print(f'| {name} ({tid}) | {wake:.1f} | {cpu:.2f} % |')
PY
