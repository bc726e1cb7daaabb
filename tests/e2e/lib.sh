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
