#!/usr/bin/env bash
# The README's run command, end to end under Xvfb: scripts/demo starts the
# dev server and the client window; a player types the printed demo login
# into the window's form (real key presses through xdotool) and lands in the
# lobby; a screenshot is saved; Ctrl-C to scripts/demo stops everything it
# started.
#   tests/e2e/demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
art="$build/artifacts/e2e"
mkdir -p "$art"
tmp=$(mktemp -d)
pids=()
demo=""
cleanup() {
  [ -n "$demo" ] && kill -INT "$demo" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

log="$tmp/cfg/LangVelmora/client.log"
fail() {
  echo "demo e2e: $*" >&2
  echo "--- scripts/demo said:" >&2; cat "$tmp/demo.out" >&2 2>/dev/null || true
  echo "--- client log:" >&2; cat "$log" >&2 2>/dev/null || true
  exit 1
}

. "$(dirname "$0")/lib.sh"

startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
display=$(cat "$tmp/display.name")

# A player's own folders, with a game folder already chosen so that the
# lobby itself shows after the login.
mkdir -p "$tmp/home/Games/Velmora" "$tmp/cfg/LangVelmora" "$tmp/run"
chmod 700 "$tmp/cfg/LangVelmora" "$tmp/run"
printf '{"game_dir":"%s"}' "$tmp/home/Games/Velmora" >"$tmp/cfg/LangVelmora/config.json"
chmod 600 "$tmp/cfg/LangVelmora/config.json"

port=$(freeport)
# setsid: scripts/demo and everything it starts form one group, so the test
# can tell afterwards that nothing of it is left. A background job starts
# with Ctrl-C ignored (and bash cannot trap a signal ignored on entry):
# --default-signal gives scripts/demo the Ctrl-C of a terminal.
env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
  DISPLAY="$display" NO_AT_BRIDGE=1 VLN_TRACE_BRIDGE=1 PORT="$port" DEMO_DATA="$tmp/demo-data" \
  setsid env --default-signal=INT "$src/scripts/demo" >"$tmp/demo.out" 2>&1 &
demo=$!
pgid=$demo

waitfor 600 grep -q "demo: starting the client window" "$tmp/demo.out" || fail "the window was not started"
line=$(grep -m1 "tài khoản mẫu: player1 " "$tmp/demo.out") || fail "no demo login printed for player1"
password=${line##* }
[ -n "$password" ] || fail "no password in: $line"
# The printed passwords stay private to the user running the demo.
[ "$(stat -c %a "$tmp/demo-data/logins.txt")" = 600 ] || fail "logins.txt is not 0600"

waitfor 60 grep -q "bridge: page call Init" "$log" 2>/dev/null || fail "the page never called Init"
win=$(DISPLAY="$display" xdotool search --sync --name "^Zera Velmora" | head -1) || fail "no window"
sleep 2  # the page shows its form after Init answers
DISPLAY="$display" xdotool windowactivate --sync "$win" 2>/dev/null || DISPLAY="$display" xdotool windowfocus --sync "$win"
# The form puts the cursor in the name field itself.
DISPLAY="$display" xdotool type --delay 30 "player1"
DISPLAY="$display" xdotool key Tab
DISPLAY="$display" xdotool type --delay 30 "$password"
DISPLAY="$display" xdotool key Return

waitfor 30 grep -q "bridge: page call Login" "$log" || fail "the form never called Login"
# A login that the server took: the client remembers the player and the
# (protected) session in its settings.
cfg="$tmp/cfg/LangVelmora/config.json"
loggedin() { grep -q '"username": "player1"' "$cfg" && grep -q '"token_enc": "[^"]' "$cfg"; }
waitfor 30 loggedin || fail "the login did not go through: $(cat "$cfg")"
sleep 8  # the lobby fades its columns in after the page configuration arrives
DISPLAY="$display" import -window root "$art/demo-lobby.png" || fail "no screenshot"
echo "demo e2e: screenshot $art/demo-lobby.png"

# Ctrl-C: scripts/demo stops the window and the dev server.
kill -INT "$demo"
waitfor 20 sh -c "! kill -0 $demo 2>/dev/null" || fail "scripts/demo did not end on Ctrl-C"
demo=""
waitfor 20 sh -c "! pgrep -g $pgid >/dev/null" || fail "left running: $(pgrep -a -g "$pgid")"
curl -fs "http://127.0.0.1:$port/api/v1/client/update" -o /dev/null && fail "the dev server still answers"
echo "demo e2e: passed"
