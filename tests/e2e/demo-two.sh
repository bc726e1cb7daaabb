#!/usr/bin/env bash
# The two-player demo (scripts/demo --two, after its build) under Xvfb: the
# dev server starts with real overlay credentials in its namespace, both
# players' windows open, each client's page reaches the server from its own
# namespace, a player logs in by typing the printed demo login into the
# first window, a screenshot is saved, and Ctrl-C leaves nothing running.
# Exits 77 (skipped) where network namespaces cannot be made.
#   tests/e2e/demo-two.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
art="$build/artifacts/e2e"
mkdir -p "$art"

if [ "$(id -u)" = 0 ]; then
  unshare -n true 2>/dev/null || { echo "demo-two e2e: skipped, no network namespace"; exit 77; }
else
  unshare -Urn true 2>/dev/null || { echo "demo-two e2e: skipped, no user namespace"; exit 77; }
  { [ -r /dev/net/tun ] && [ -w /dev/net/tun ]; } || { echo "demo-two e2e: skipped, /dev/net/tun is closed"; exit 77; }
fi
# The demo's build folder is build/native of the source tree.
[ "$build" = "$src/build/native" ] || { echo "demo-two e2e: skipped, runs only in $src/build/native"; exit 77; }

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

fail() {
  echo "demo-two e2e: $*" >&2
  echo "--- scripts/demo-two said:" >&2; cat "$tmp/demo.out" >&2 2>/dev/null || true
  for i in 1 2; do
    echo "--- player $i's client said:" >&2; cat "$tmp/data/player$i/bridge.out" >&2 2>/dev/null || true
    echo "--- player $i's Chromium said:" >&2; tail -n 40 "$tmp/data/player$i/chromium.out" >&2 2>/dev/null || true
  done
  exit 1
}

. "$(dirname "$0")/lib.sh"

startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
display=$(cat "$tmp/display.name")

mkdir -p "$tmp/data"
chmod 700 "$tmp/data"
# setsid: the demo and everything it starts form one group, so the test can
# tell afterwards that nothing of it is left; --default-signal gives it the
# Ctrl-C of a terminal.
env DISPLAY="$display" NO_AT_BRIDGE=1 VLN_TRACE_BRIDGE=1 \
  setsid env --default-signal=INT "$src/scripts/demo-two" "$tmp/data" >"$tmp/demo.out" 2>&1 &
demo=$!
pgid=$demo

waitfor 120 grep -q "player 2 at 10.99.0.3" "$tmp/demo.out" || fail "the players did not start"
line=$(grep -m1 "tài khoản mẫu: player1 " "$tmp/demo.out") || fail "no demo login printed for player1"
password=${line##* }
for i in 1 2; do
  # A fresh Chromium profile on a loaded machine can take a while.
  waitfor 120 grep -q "bridge: page call Init" "$tmp/data/player$i/bridge.out" 2>/dev/null ||
    fail "player $i's page never called Init"
done
waitfor 30 sh -c "[ \$(DISPLAY=$display xdotool search --name '^Zera Velmora' | wc -l) -ge 2 ]" || fail "not two windows"
win=$(DISPLAY="$display" xdotool search --name "^Zera Velmora" | head -1)
sleep 2  # the page shows its form after Init answers
DISPLAY="$display" xdotool windowactivate --sync "$win" 2>/dev/null || DISPLAY="$display" xdotool windowfocus --sync "$win"
DISPLAY="$display" xdotool type --delay 30 "player1"
DISPLAY="$display" xdotool key Tab
DISPLAY="$display" xdotool type --delay 30 "$password"
DISPLAY="$display" xdotool key Return

# One of the two clients took the login (whichever window had the focus):
# it keeps the player and the protected session in its settings.
loggedin() {
  for i in 1 2; do
    cfg="$tmp/data/player$i/config/LangVelmora/config.json"
    grep -q '"username": "player1"' "$cfg" 2>/dev/null && grep -q '"token_enc": "[^"]' "$cfg" && return 0
  done
  return 1
}
waitfor 30 loggedin || fail "the login did not go through"
sleep 5  # the lobby fades its columns in
DISPLAY="$display" import -window root "$art/demo-two.png" || fail "no screenshot"
echo "demo-two e2e: screenshot $art/demo-two.png"

kill -INT "$demo"
waitfor 30 sh -c "! kill -0 $demo 2>/dev/null" || fail "scripts/demo-two did not end on Ctrl-C"
demo=""
waitfor 20 sh -c "! pgrep -g $pgid >/dev/null" || fail "left running: $(pgrep -a -g "$pgid")"
# The namespaces' holders run in their own groups: none may be left.
left=$(pgrep -af "$tmp" || true)
[ -z "$left" ] || fail "left running: $left"
echo "demo-two e2e: passed"
