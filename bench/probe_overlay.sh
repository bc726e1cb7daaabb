#!/bin/sh
# The probe monitor's ping between two players over the nebula overlay,
# compared in the same run with the system's ICMP ping over the same
# overlay path. Two network namespaces joined by a veth pair stand for the
# two machines; each runs a nebula engine (certificates from nebula-cert,
# each engine told the other's underlay address, so no lighthouse is
# needed) and bench_probe's "pair" mode bound to its overlay address, each
# monitor probing and answering the other. While they run, ping measures
# the same overlay path from the first machine, with datagrams close to the
# probe's size (16 bytes of payload, the least that carries ping's time
# stamp; the probe has 9) and of ping's default size.
#
#   bench/probe_overlay.sh [BUILD] [SECONDS]     (root; default build/native, 40)
#
# Namespaces and links carry this process's id, and go with it.
set -eu

BUILD=${1:-build/native}
SECS=${2:-40}
BIN=$(realpath "$BUILD/bench/bench_probe")
tag="vpb$$"
a="${tag}a"
b="${tag}b"
dir=$(mktemp -d)
pids=""

cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

ip netns add "$a"
ip netns add "$b"
ip link add "$a" type veth peer name "$b"
ip link set "$a" netns "$a"
ip link set "$b" netns "$b"
for side in a b; do
  ns="${tag}${side}"
  n=1
  [ "$side" = b ] && n=2
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.98.0.$n/24" dev "$ns"
  ip -n "$ns" link set "$ns" up
done

nebula-cert ca -name "probe bench" -out-crt "$dir/ca.crt" -out-key "$dir/ca.key"
for side in a b; do
  n=1
  other=2
  if [ "$side" = b ]; then n=2; other=1; fi
  nebula-cert sign -ca-crt "$dir/ca.crt" -ca-key "$dir/ca.key" -name "player-$side" -ip "10.201.0.$n/24" \
    -out-crt "$dir/$side.crt" -out-key "$dir/$side.key"
  cat >"$dir/$side.yml" <<EOF
pki:
  ca: $dir/ca.crt
  cert: $dir/$side.crt
  key: $dir/$side.key
static_host_map:
  "10.201.0.$other": ["10.98.0.$other:4242"]
lighthouse:
  am_lighthouse: false
listen:
  host: 0.0.0.0
  port: 4242
tun:
  dev: nbprobe
  mtu: 1300
logging:
  level: warning
firewall:
  outbound:
    - port: any
      proto: any
      host: any
  inbound:
    - port: any
      proto: any
      host: any
EOF
  ip netns exec "${tag}${side}" nebula -config "$dir/$side.yml" >"$dir/$side.log" 2>&1 &
  pids="$pids $!"
done

# The tunnel, once both adapters are up.
tries=0
until ip netns exec "$a" ping -q -c 1 -W 1 10.201.0.2 >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 30 ]; then
    echo "no tunnel between the two engines:" >&2
    cat "$dir/a.log" "$dir/b.log" >&2
    exit 1
  fi
  sleep 1
done

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
ip netns exec "$b" "$BIN" pair 10.201.0.2 10.201.0.1 $((SECS + 12)) >"$dir/pair-b.out" &
pids="$pids $!"
ip netns exec "$a" "$BIN" pair 10.201.0.1 10.201.0.2 $((SECS + 12)) >"$dir/pair-a.out" &
probe=$!
pids="$pids $probe"
# The monitor reports from its ninth answer on: the ICMP runs cover the
# same seconds, one after the other, each half of them.
sleep 10
count=$((SECS * 5 / 2))
small=$(ip netns exec "$a" ping -q -n -i 0.2 -s 16 -c "$count" 10.201.0.2 | sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p')
plain=$(ip netns exec "$a" ping -q -n -i 0.2 -c "$count" 10.201.0.2 | sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p')
wait "$probe"
echo "monitor on player a, reports over the run (count, ping):"
grep '^ping_ms' "$dir/pair-a.out" | awk '{print $2 " ms, " $6}' | sort -n | uniq -c | sed 's/^ */  /'
grep '^mean' "$dir/pair-a.out"
echo "ICMP over the overlay, 16-byte payload: mean $small ms ($count pings)"
echo "ICMP over the overlay, 56-byte payload: mean $plain ms ($count pings)"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
