#!/usr/bin/env bash
# The README's run command and its three first steps, end to end under
# Xvfb: scripts/demo starts the dev server and the client window; a player
# types the printed demo login into the window's form (real key presses
# through xdotool) and lands in the lobby, joins a channel and creates a
# room with real clicks, and, as this machine has no game, the demo's
# stand-in game runs for the room; screenshots are saved; Ctrl-C to
# scripts/demo stops everything it started and leaves no stand-in folder
# in the player's settings.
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

# A player's own folders and no game anywhere: the demo offers its
# stand-in game, so the lobby itself shows after the login.
mkdir -p "$tmp/home" "$tmp/cfg/LangVelmora" "$tmp/run"
chmod 700 "$tmp/cfg/LangVelmora" "$tmp/run"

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
grep -q "STAND-IN game" "$tmp/demo.out" || fail "the terminal does not say that the demo's game is a stand-in"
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
grep -q "demo: no game on this machine, using the stand-in game in $tmp/demo-data/demo-game" "$log" ||
  fail "the client did not take the demo's stand-in game"
title=$(DISPLAY="$display" xdotool getwindowname "$win")
case "$title" in *"Game giả lập của bản demo"*) ;; *) fail "the window title does not name the stand-in: $title" ;; esac

# Step 3. The window is 1240 x 780 at the screen's corner (no window
# manager here); the places are those of the default lobby layout: the
# first channel's "Vào", then "+ Tạo phòng" above the rooms.
click() { DISPLAY="$display" xdotool mousemove "$1" "$2" click 1; }
click 258 562
waitfor 30 grep -q "bridge: page call JoinChannel" "$log" || fail "the channel's button did not call JoinChannel"
waitfor 30 grep -q "bridge: page call ListRooms" "$log" || fail "the lobby did not list the channel's rooms"
grep -q "Chưa chọn thư mục game" "$log" && fail "the channel asked for a game folder"
sleep 2  # the rooms card redraws for the joined channel
click 797 200
sleep 1  # the room form opens with the cursor in its name field
DISPLAY="$display" xdotool type --delay 30 "Solo demo"
DISPLAY="$display" xdotool key Return
game="$tmp/demo-data/demo-game"
waitfor 30 test -s "$game/lobby-run.json" || fail "the stand-in game never started"
# What the stand-in was started with is what the lobby helper gets: the
# room's host, in the stand-in's folder, for this player and room.
run=$(cat "$game/lobby-run.json")
for want in '"host","--dir","'"$game"'"' '"--player","player1"' '"--session","Solo demo"' '"--exe","Empiresx.exe"'; do
  case "$run" in *"$want"*) ;; *) fail "the stand-in was not started with $want: $run" ;; esac
done
waitfor 30 grep -q "room 1 (host): running Game giả lập của bản demo đang chạy" "$log" ||
  fail "the room's game never ran, or not as the demo's stand-in"
grep -q "room 1 (host): starting Game giả lập của bản demo: " "$log" || fail "the room did not say that its game is a stand-in"
sleep 2  # the room card shows the running game
DISPLAY="$display" import -window root "$art/demo-room.png" || fail "no screenshot"
echo "demo e2e: screenshot $art/demo-room.png"
touch "$game/quit"
waitfor 30 grep -q "room 1 (host): ended Game đã đóng" "$log" || fail "the stand-in game did not end"

# Ctrl-C: scripts/demo stops the window and the dev server.
kill -INT "$demo"
waitfor 20 sh -c "! kill -0 $demo 2>/dev/null" || fail "scripts/demo did not end on Ctrl-C"
demo=""
waitfor 20 sh -c "! pgrep -g $pgid >/dev/null" || fail "left running: $(pgrep -a -g "$pgid")"
curl -fs "http://127.0.0.1:$port/api/v1/client/update" -o /dev/null && fail "the dev server still answers"
grep -q "\"game_dir\": \".*demo-game" "$cfg" && fail "the stand-in's folder stayed in the settings: $(cat "$cfg")"
echo "demo e2e: passed"
