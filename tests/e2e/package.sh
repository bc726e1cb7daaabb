#!/usr/bin/env bash
# The Debian package on this machine, as a new Linux user meets it: built by
# scripts/package from the build tree, its desktop entry and AppStream
# record valid, installed with dpkg (its dependencies are the machine's own
# packages), the overlay engine copy runnable with its capability by the
# group's members only and made again when Debian's nebula changes, the
# program started from the desktop entry's command in a window (Xvfb)
# against the dev server, and removed and purged leaving nothing behind.
#   tests/e2e/package.sh SOURCE_DIR BUILD_DIR
# Needs root (it installs a package); exits 77 (skipped) otherwise, or when
# the package is already installed from elsewhere.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
art="$build/artifacts/e2e"
mkdir -p "$art"

if [ "$(id -u)" -ne 0 ]; then
  echo "package e2e: skipped, installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' zera-velmora 2>/dev/null | grep -q "installed"; then
  echo "package e2e: skipped, zera-velmora is already installed on this machine"
  exit 77
fi

tmp=$(mktemp -d)
pids=()
tester=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$tester" ] && userdel -r "$tester" >/dev/null 2>&1 || true
  if dpkg-query -W -f='${Status}' zera-velmora 2>/dev/null | grep -q "installed"; then dpkg --purge zera-velmora >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "package e2e: $*" >&2
  [ -f "$tmp/cfg/LangVelmora/client.log" ] && tail -n 30 "$tmp/cfg/LangVelmora/client.log" >&2
  exit 1
}

. "$src/tests/e2e/lib.sh"

deb=$("$src/scripts/package" "$build" "$tmp/out" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
desktop-file-validate "$src/packaging/linux/zera-velmora.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$src/packaging/linux/vn.zeravelmora.ZeraVelmora.metainfo.xml" >"$tmp/appstream.out" 2>&1 ||
  fail "the AppStream record is not valid: $(cat "$tmp/appstream.out")"
dpkg-deb -f "$deb" Depends | grep -q "nebula" || fail "the package does not depend on nebula"
dpkg-deb -f "$deb" Depends | grep -q "libwebkit2gtk-4.1-0" || fail "the package does not depend on WebKitGTK"

dpkg -i "$deb" >"$tmp/install.out" 2>&1 || fail "dpkg -i failed: $(cat "$tmp/install.out")"
for f in /usr/bin/zera-velmora /usr/share/applications/zera-velmora.desktop \
  /usr/share/metainfo/vn.zeravelmora.ZeraVelmora.metainfo.xml /usr/share/icons/hicolor/256x256/apps/zera-velmora.png; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ "$(readlink -f /usr/bin/zera-velmora)" = /usr/lib/zera-velmora/zera-velmora ] || fail "/usr/bin/zera-velmora does not lead to the program"

# The engine copy: Debian's nebula, with the capability, for the group only.
engine=/usr/lib/zera-velmora/dist/nebula/nebula
[ -f "$engine" ] || fail "no engine copy beside the program"
cmp -s "$engine" /usr/bin/nebula || fail "the engine copy is not Debian's nebula"
[ "$(stat -c '%U:%G %a' "$engine")" = "root:zera-velmora 750" ] || fail "engine copy is $(stat -c '%U:%G %a' "$engine")"
getcap "$engine" | grep -q "cap_net_admin" || fail "the engine copy has no cap_net_admin: $(getcap "$engine")"
getent group zera-velmora >/dev/null || fail "no group zera-velmora"
tester="vlnpkg$$"
useradd --no-create-home --shell /usr/sbin/nologin "$tester"
runuser -u "$tester" -- "$engine" -version >/dev/null 2>&1 && fail "a user outside the group can run the engine"
adduser --quiet "$tester" zera-velmora
runuser -u "$tester" -- "$engine" -version >"$tmp/version.out" 2>&1 || fail "a member cannot run the engine: $(cat "$tmp/version.out")"

# A change of Debian's nebula (an upgrade) makes the copy again.
before=$(stat -c %Y.%i "$engine")
sleep 1
dpkg-trigger --no-await /usr/bin/nebula
dpkg --triggers-only zera-velmora >"$tmp/trigger.out" 2>&1 || fail "the trigger failed: $(cat "$tmp/trigger.out")"
[ "$(stat -c %Y.%i "$engine")" != "$before" ] || fail "the engine copy was not made again on nebula's trigger"
getcap "$engine" | grep -q "cap_net_admin" || fail "the remade engine copy has no cap_net_admin"

# Started as the desktop entry starts it, in a window, against the dev server.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/zera-velmora.desktop)
startdevserver "$build" "$tmp" || fail "no dev server"
startxvfb "$tmp/display" >"$tmp/display.name" || fail "Xvfb did not start"
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
log="$tmp/cfg/LangVelmora/client.log"
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" \
  XDG_DATA_HOME="$tmp/data" VLN_SERVER="http://127.0.0.1:$port" VLN_TRACE_BRIDGE=1 DISPLAY="$(cat "$tmp/display.name")" \
  NO_AT_BRIDGE=1 $exec_line >"$tmp/client.out" 2>&1 &
client=$!
pids+=($client)
waitfor 60 grep -q "bridge: page call UIReady" "$log" 2>/dev/null || fail "the installed program's page never came up"
sleep 2
DISPLAY="$(cat "$tmp/display.name")" import -window root "$art/package-window.png" || fail "no screenshot"
win=$(DISPLAY="$(cat "$tmp/display.name")" xdotool search --onlyvisible --classname zera-velmora | head -n 1)
[ -n "$win" ] || fail "no window of class zera-velmora (the desktop entry's StartupWMClass)"
kill "$client"
wait "$client" 2>/dev/null || true

# Removed: the program, the engine copy, the folder; purged: the group.
dpkg --remove zera-velmora >"$tmp/remove.out" 2>&1 || fail "dpkg --remove failed: $(cat "$tmp/remove.out")"
grep -qi "not empty" "$tmp/remove.out" && fail "dpkg left a folder behind: $(cat "$tmp/remove.out")"
for f in /usr/bin/zera-velmora /usr/lib/zera-velmora /usr/share/applications/zera-velmora.desktop; do
  [ ! -e "$f" ] || fail "$f is left after removal"
done
getent group zera-velmora >/dev/null || fail "the group went with a plain removal (a reinstall would lose its members)"
dpkg --purge zera-velmora >"$tmp/purge.out" 2>&1 || fail "dpkg --purge failed: $(cat "$tmp/purge.out")"
getent group zera-velmora >/dev/null && fail "the group is left after purge"
echo "package e2e: screenshot $art/package-window.png"
echo "package e2e: passed"
