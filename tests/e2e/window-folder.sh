#!/usr/bin/env bash
# A fresh player picks the game folder in the real window (Xvfb): after the
# login the folder dialog of the page asks for it, Enter opens the system's
# folder dialog (GTK), which starts in the home folder (no Wine prefix
# here); the player types the folder's path (Vietnamese, with spaces),
# opens it and accepts it with the keyboard. The folder is stored, the
# lobby shows, and the settings page's machine check runs in the window.
#   tests/e2e/window-folder.sh BUILD_DIR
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

log="$tmp/cfg/LangVelmora/client.log"
fail() { echo "window folder e2e: $*" >&2; [ -f "$log" ] && tail -n 30 "$log" >&2; exit 1; }

. "$(dirname "$0")/lib.sh"

player=thanhvan
password='chon-thu-muc-2026'
startdevserver "$build" "$tmp" "$player" "$password" || fail "no dev server"

startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
export DISPLAY
DISPLAY=$(cat "$tmp/display.name")

game="$tmp/home/Trò chơi/AOE Rise"
mkdir -p "$game/data"
printf 'MZ' >"$game/Empiresx.exe"
printf 'archive' >"$game/data/graphics.drs"
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
  VLN_SERVER="http://127.0.0.1:$port" VLN_TRACE_BRIDGE=1 NO_AT_BRIDGE=1 "$build/src/zera-velmora" >"$tmp/client.out" 2>&1 &
pids+=($!)
waitfor 60 grep -q "bridge: page call UIReady" "$log" 2>/dev/null || fail "the page never came up"

win=$(xdotool search --sync --onlyvisible --name 'Zera Velmora' | head -n 1)
[ -n "$win" ] || fail "no window named Zera Velmora"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win" || fail "the window takes no focus"
xdotool type --delay 40 "$player"
xdotool key Tab
xdotool type --delay 40 "$password"
xdotool key Return
waitfor 30 grep -q "realtime: connected" "$log" || fail "the login did not reach the lobby"

# The page's folder dialog has the keyboard: Enter asks for the system's.
sleep 2
xdotool key Return
waitfor 10 grep -q "bridge: page call ChooseGameDir" "$log" || fail "Enter did not open the folder dialog"
sleep 2
import -window root "$art/window-folder-dialog.png" || fail "no screenshot"
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 30 "$game"
sleep 0.5
xdotool key Return # opens the folder
sleep 1.5
xdotool key Return # chooses it
waitfor 10 grep -q "\"game_dir\": \"$game\"" "$tmp/cfg/LangVelmora/config.json" ||
  fail "the chosen folder was not stored: $(cat "$tmp/cfg/LangVelmora/config.json")"
sleep 2
import -window root "$art/window-folder-lobby.png" || fail "no screenshot"

# The settings page (its tab in the header), then the machine check.
xdotool mousemove 547 28 click 1
sleep 1
xdotool mousemove 583 138 click 1
waitfor 20 grep -q "bridge: page call SystemCheck" "$log" || fail "the machine check did not run"
sleep 2
import -window root "$art/window-folder-check.png" || fail "no screenshot"
echo "window folder e2e: screenshots $art/window-folder-dialog.png, $art/window-folder-lobby.png, $art/window-folder-check.png"
echo "window folder e2e: passed"
