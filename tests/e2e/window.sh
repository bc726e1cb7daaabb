#!/usr/bin/env bash
# The real client program in a real window (Xvfb) against the dev server:
# the built-in page comes up, calls UIReady and Init through the bridge, a
# screenshot is saved, a second start exits 0 at once without touching the
# first one's log, and the log holds the start line. Then a fresh player
# with no game folder logs in with the keyboard, puts the folder dialog off
# with Escape and reaches the lobby, whose first channel takes Enter.
#   tests/e2e/window.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
art="$build/artifacts/e2e"
mkdir -p "$art"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "window e2e: $*" >&2; [ -f "$tmp/cfg/LangVelmora/client.log" ] && cat "$tmp/cfg/LangVelmora/client.log" >&2; exit 1; }

. "$(dirname "$0")/lib.sh"

player=lanchi
password='moi-choi-2025'
startdevserver "$build" "$tmp" "$player" "$password" || fail "no dev server"

startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
display=$(cat "$tmp/display.name")

mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
client_env=(env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data"
  VLN_SERVER="http://127.0.0.1:$port" VLN_TRACE_BRIDGE=1 DISPLAY="$display" NO_AT_BRIDGE=1)
log="$tmp/cfg/LangVelmora/client.log"

# Without a display the window cannot run: logged, exit status 1.
status=0
"${client_env[@]}" DISPLAY= WAYLAND_DISPLAY= "$build/src/zera-velmora" >"$tmp/nodisplay.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a start without a display ended with $status, not 1"
grep -q "^[0-9/]* [0-9:]* window: cannot open the display" "$log" || fail "a start without a display logged no reason"

"${client_env[@]}" "$build/src/zera-velmora" >"$tmp/client.out" 2>&1 &
client=$!
pids+=($client)
waitfor 60 grep -q "bridge: page call Init" "$log" 2>/dev/null || fail "the page never called Init"
waitfor 30 grep -q "bridge: page call UIReady" "$log" || fail "the page never called UIReady"
grep -q "Lang Velmora 0.1.1 starting" "$log" || fail "no start line"
grep -q "cannot open the display" "$log" && fail "the log was not emptied at the start"
sleep 2  # let the page paint its answer
DISPLAY="$display" import -window root "$art/window-login.png" || fail "no screenshot"
echo "window e2e: screenshot $art/window-login.png"

# A second start: no window, exit 0 at once, the first one's log untouched.
before=$(sha256sum "$log")
start=$SECONDS
"${client_env[@]}" timeout 20 "$build/src/zera-velmora" >"$tmp/second.out" 2>&1 || fail "second start did not exit 0"
[ $((SECONDS - start)) -lt 10 ] || fail "second start took $((SECONDS - start)) s"
[ "$(sha256sum "$log")" = "$before" ] || fail "second start wrote the first one's log"
kill -0 "$client" || fail "the first client ended"

# A fresh player (no game folder anywhere in this home): name, Tab,
# password, Enter, typed into the window as a player types them.
win=$(DISPLAY="$display" xdotool search --sync --onlyvisible --name 'Zera Velmora' | head -n 1)
[ -n "$win" ] || fail "no window named Zera Velmora"
DISPLAY="$display" xdotool windowactivate --sync "$win" 2>/dev/null || DISPLAY="$display" xdotool windowfocus --sync "$win" || fail "the window takes no focus"
DISPLAY="$display" xdotool type --delay 40 "$player"
DISPLAY="$display" xdotool key Tab
DISPLAY="$display" xdotool type --delay 40 "$password"
DISPLAY="$display" xdotool key Return
waitfor 30 grep -q "realtime: connected" "$log" || fail "the login did not reach the lobby"
grep -q "page call Login:" "$log" && fail "the login failed"
sleep 2  # the folder dialog paints over the lobby
DISPLAY="$display" import -window root "$art/window-gate.png" || fail "no screenshot"

# Escape puts the folder dialog off; the lobby's first channel has the
# keyboard, so Enter asks to join it. With the dialog still up, Enter would
# have gone to its folder button instead.
DISPLAY="$display" xdotool key Escape
sleep 1
DISPLAY="$display" xdotool key Return
waitfor 20 grep -q "bridge: page call JoinChannel" "$log" || fail "the lobby was not reached: no channel join after Escape and Enter"
grep -q "bridge: page call ChooseGameDir" "$log" && fail "Enter went to the folder dialog"
sleep 2
DISPLAY="$display" import -window root "$art/window-lobby.png" || fail "no screenshot"
echo "window e2e: screenshots $art/window-gate.png, $art/window-lobby.png"
echo "window e2e: passed"
