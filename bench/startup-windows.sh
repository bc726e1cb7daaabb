#!/usr/bin/env bash
# The Windows program's own start-up work, under Wine: from main() to the
# moment the window and its web view are asked for (the files lock, the
# settings folder and store, the log, App, the staged-update check and the
# UI bundle store), as the program logs it ("start-up: N us before the
# window"). The program runs in the Wine prefix of scripts/wine-test
# without a WebView2 runtime registered, so it stops right after that
# line (status 2, its message box captured), and each run is a whole real
# start: a first run of the prefix's Wine server, then RUNS starts.
#
#   scripts/wine-test && bench/startup-windows.sh [RUNS]
#
# Prints each run's figure, then the median and the worst; the target is
# under 50 ms. Also prints the floor beside it: the same starts of a
# program that does nothing (the platform tests' child program), whole,
# as Wine starts a process (the figure above does not include that).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10}"
build=build/windows
wine="${VLN_WINE:-/usr/lib/wine/wine64}"
exe="$build/bin/zera-velmora.exe"
[ -f "$exe" ] || { echo "startup-windows: $exe is missing (scripts/wine-test builds it)" >&2; exit 2; }
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || { echo "startup-windows: no Wine prefix (scripts/wine-test makes it)" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :93 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:93
  sleep 1
fi
# A registered stand-in runtime would open the window: this measure is of
# the work before it, so the run has none; the stand-in is put back after.
standin="$build/webview2-standin/EmbeddedBrowserWebView.dll"
VLN_WINE="$wine" tests/webview2/install-standin remove
restore() {
  if [ -f "$standin" ]; then VLN_WINE="$wine" tests/webview2/install-standin install "$standin"; fi
  if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
trap restore EXIT
user=$("$wine" cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
log="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/LangVelmora/client.log"
export VLN_TEST_DIALOG_LOG='C:\windows\temp\vln-startup-dialog.txt'
"$wine" "$exe" >/dev/null 2>&1 || true   # the first start of the server
figures=()
walls=()
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  "$wine" "$exe" >/dev/null 2>&1 || true
  walls+=($(( ($(date +%s%N) - start) / 1000000 )))
  us=$(sed -n 's/.*start-up: \([0-9]*\) us before the window.*/\1/p' "$log")
  [ -n "$us" ] || { echo "startup-windows: run $i logged no start-up figure" >&2; exit 1; }
  figures+=("$us")
done
floor=()
child="$build/bin/vln_testchild.exe"
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  "$wine" "$child" >/dev/null 2>&1 || true
  floor+=($(( ($(date +%s%N) - start) / 1000000 )))
done
stats() { sort -n | awk '{ a[NR] = $1 } END { printf "median %s, worst %s", a[int((NR + 1) / 2)], a[NR] }'; }
echo "start-up work (us): ${figures[*]}"
echo "  $(printf '%s\n' "${figures[@]}" | stats) us (target < 50000)"
echo "whole start of the program under Wine (ms): $(printf '%s\n' "${walls[@]}" | stats)"
echo "floor, a program that does nothing (ms):    $(printf '%s\n' "${floor[@]}" | stats)"
