# Shared by the end-to-end scripts (sourced).

# Waits up to $1 seconds for the command in the remaining arguments.
waitfor() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A free TCP port on loopback.
freeport() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts Xvfb on a free display (added to the caller's pids) and prints the
# display name; $1 is a scratch file.
startxvfb() {
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$1" >/dev/null 2>&1 &
  pids+=($!)
  waitfor 10 test -s "$1" || return 1
  echo ":$(cat "$1")"
}

# Starts the dev server of build dir $1 on a free port with its data in
# $2/dev (added to the caller's pids) and sets port; the remaining
# arguments are pairs of player name and password to add first. Returns 1
# with the reason on standard error when it does not come up.
startdevserver() {
  local build=$1 tmp=$2
  shift 2
  while [ $# -ge 2 ]; do
    "$build/devserver/vln-devserver" user add "$1" --password "$2" --data "$tmp/dev" >"$tmp/useradd.out" 2>&1 || {
      echo "could not add the player $1: $(cat "$tmp/useradd.out")" >&2
      return 1
    }
    shift 2
  done
  port=$(freeport)
  "$build/devserver/vln-devserver" --listen "127.0.0.1:$port" --data "$tmp/dev" >"$tmp/dev.out" 2>&1 &
  pids+=($!)
  waitfor 20 curl -fs "http://127.0.0.1:$port/api/v1/client/update?version=0.1.1&channel=stable&platform=linux-amd64" -o /dev/null || {
    echo "the dev server did not start: $(cat "$tmp/dev.out")" >&2
    return 1
  }
}
