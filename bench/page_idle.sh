#!/usr/bin/env bash
# What the idle page costs: the real client window under Xvfb (software
# rendering) against the dev server, left alone for SECONDS per case, and
# the CPU time of the client process and of its WebKit processes, next to a
# blank WebKitGTK window of the same size measured over the same interval
# (the floor). Cases: the login screen and the lobby, with effects on,
# unfocused, hidden (unmapped: with no window manager there is nothing to
# minimise to), and with effects off (the system's reduced-motion setting,
# gtk-enable-animations=0, which the page takes like its own switch).
# The window paints without accelerated compositing unless VLN_COMPOSITING=on
# is set for this script (the client reads it).
#   bench/page_idle.sh [BUILD_DIR] [SECONDS] [focused]
# With "focused" only the two focused cases with effects on are measured
# (a quick look at one change).
# Needs BUILD_DIR/src/zera-velmora, BUILD_DIR/devserver/vln-devserver and
# BUILD_DIR/bench/bench_blank_webview. Prints one table row per case (per
# cent of one core); screenshots land in BUILD_DIR/artifacts/bench.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/native}" && pwd)
secs=${2:-60}
only=${3:-}
art="$build/artifacts/bench"
mkdir -p "$art"
tmp=$(mktemp -d)
pids=()
client=""
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "page idle: $*" >&2; exit 1; }

. "$src/tests/e2e/lib.sh"

for f in src/zera-velmora devserver/vln-devserver bench/bench_blank_webview; do
  [ -x "$build/$f" ] || fail "$build/$f is missing (cmake --build $build --target $(basename "$f"))"
done

password="idle-bench-$$-pass"
"$build/devserver/vln-devserver" user add bench --password "$password" --data "$tmp/dev" >/dev/null
port=$(freeport)
"$build/devserver/vln-devserver" --listen "127.0.0.1:$port" --data "$tmp/dev" >"$tmp/dev.out" 2>&1 &
pids+=($!)
waitfor 20 curl -fs "http://127.0.0.1:$port/api/v1/client/update" -o /dev/null || fail "dev server did not start"

startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
display=$(cat "$tmp/display.name")
x() { DISPLAY="$display" xdotool "$@"; }

DISPLAY="$display" NO_AT_BRIDGE=1 HOME="$tmp/blankhome" XDG_CONFIG_HOME="$tmp/blankcfg" "$build/bench/bench_blank_webview" \
  >"$tmp/blank.out" 2>&1 &
blank=$!
pids+=($blank)
blankwin=$(x search --sync --name "^blank webview$" | head -1)

mkdir -p "$tmp/home/Games/Velmora" "$tmp/cfg/LangVelmora" "$tmp/run"
# a game folder the client accepts: the lobby without the folder dialog over it
: >"$tmp/home/Games/Velmora/Empiresx.exe"
chmod 700 "$tmp/cfg/LangVelmora" "$tmp/run"
printf '{"game_dir":"%s"}' "$tmp/home/Games/Velmora" >"$tmp/cfg/LangVelmora/config.json"
chmod 600 "$tmp/cfg/LangVelmora/config.json"
log="$tmp/cfg/LangVelmora/client.log"

start_client() {
  : >"$log"
  env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
    VLN_SERVER="http://127.0.0.1:$port" VLN_TRACE_BRIDGE=1 DISPLAY="$display" NO_AT_BRIDGE=1 \
    "$build/src/zera-velmora" >"$tmp/client.out" 2>&1 &
  client=$!
  waitfor 60 grep -q "bridge: page call Init" "$log" 2>/dev/null || fail "the page never called Init"
  win=$(x search --sync --name "^Zera Velmora" | head -1)
  x windowfocus --sync "$win"
}

stop_client() {
  kill "$client"
  wait "$client" 2>/dev/null || true
  client=""
}

# CPU ticks (user + system) of a process and of the processes below it:
# "self ticks" and "web ticks" (the WebKit helper processes).
ticks() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
procs = {}
for d in os.listdir('/proc'):
    if not d.isdigit():
        continue
    try:
        with open(f'/proc/{d}/stat') as f:
            s = f.read()
    except OSError:
        continue
    name = s[s.index('(') + 1:s.rindex(')')]
    rest = s[s.rindex(')') + 2:].split()
    procs[int(d)] = (name, int(rest[1]), int(rest[11]) + int(rest[12]))
own = procs.get(root, ('', 0, 0))[2]
web = 0
todo = [root]
while todo:
    p = todo.pop()
    for pid, (name, ppid, t) in procs.items():
        if ppid == p:
            todo.append(pid)
            web += t
print(own, web)
PY
}

hz=$(getconf CLK_TCK)
pct() { python3 -c "print(f'{100 * $1 / ($hz * $secs):.2f}')"; }

echo "compositing: ${VLN_COMPOSITING:-off}, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| case | client process | web processes | client total | blank window (floor) | above the floor |\n'
printf '|---|---|---|---|---|---|\n'
measure() {
  local label=$1
  read -r c0 w0 < <(ticks "$client")
  read -r b0 bw0 < <(ticks "$blank")
  sleep "$secs"
  read -r c1 w1 < <(ticks "$client")
  read -r b1 bw1 < <(ticks "$blank")
  local c=$((c1 - c0)) w=$((w1 - w0)) f=$((b1 - b0 + bw1 - bw0))
  printf '| %s | %s %% | %s %% | %s %% | %s %% | %s %% |\n' "$label" "$(pct $c)" "$(pct $w)" "$(pct $((c + w)))" "$(pct $f)" \
    "$(pct $((c + w - f)))"
}
shot() { DISPLAY="$display" import -window root "$art/$1.png" 2>/dev/null || true; }

# Effects on: the login screen, then the lobby.
start_client
sleep 5 # the page shows its form after Init answers; entrances finish
shot idle-login
measure "login, effects on, focused"
if [ "$only" != focused ]; then
  x windowfocus --sync "$blankwin"
  measure "login, effects on, unfocused"
  x windowunmap --sync "$win"
  measure "login, effects on, hidden"
  x windowmap --sync "$win"
  x windowfocus --sync "$win"
fi
sleep 1
x type --delay 30 "bench"
x key Tab
x type --delay 30 "$password"
x key Return
waitfor 30 grep -q '"token_enc": "[^"]' "$tmp/cfg/LangVelmora/config.json" || fail "the login did not go through"
sleep 8
shot idle-lobby
measure "lobby, effects on, focused"
if [ "$only" = focused ]; then
  stop_client
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
x windowfocus --sync "$blankwin"
measure "lobby, effects on, unfocused"
x windowunmap --sync "$win"
measure "lobby, effects on, hidden"
stop_client

# Effects off through the system's reduced-motion setting; the remembered
# session brings the lobby back, the logout button the login screen.
mkdir -p "$tmp/cfg/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=0\n' >"$tmp/cfg/gtk-3.0/settings.ini"
start_client
sleep 8
shot idle-lobby-calm
measure "lobby, effects off, focused"
x mousemove --window "$win" 1177 28 click 1
sleep 5
shot idle-login-calm
measure "login, effects off, focused"
stop_client
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
