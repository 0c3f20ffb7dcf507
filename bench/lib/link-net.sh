# shellcheck shell=bash
# The emulated player link of bench/link, sourced by it: a server and a client network
# namespace of the run's own joined by a veth pair, shaped on the veth in both directions
# (tbf: rate; nftables on ingress: random loss), and a delay relay (bench/delay-relay.js) in
# the client namespace for the round trip. Needs root. Servers are started in the server
# namespace by the caller (nsenter --net=/run/netns/$ns_srv), every client through in_cli.
#
#   link_net_names ID     names of the run's namespaces, veth pair and nftables table (ID:
#                         1 to 8 letters and digits, so that runs side by side do not meet)
#   link_net_up           makes the namespaces and the veth pair between them
#   link_net_down         stops the relay and deletes the namespaces (safe to call twice)
#   link_shape RATE LOSS  the link's rate (tc's form, e.g. 100mbit) and loss per mille
#   link_relay_start MS DIR PORT...
#                         the relay, MS each way, from 127.0.0.1:PORT in the client namespace
#                         to the server's PORT; its ready file and log go to DIR
#   link_probe PORT       "<round trip ms> <goodput Mbit/s>" of the plain HTTP server at
#                         PORT, which serves /ping (tiny) and /blob (16 MiB)
#   link_rx_bytes         bytes the client's end of the veth has received
#   in_cli CMD...         CMD in the client namespace
#   stop_pid PID          stops a process the caller started, by its PID

link_net_relay=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/delay-relay.js

link_net_fail() {
  echo "bench/link: $*" >&2
  exit 1
}

stop_pid() {
  if [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; then kill "$1"; fi
  if [[ -n $1 ]]; then wait "$1" 2>/dev/null || true; fi
}

link_net_names() {
  srv_ip=10.77.0.1 cli_ip=10.77.0.2
  ns_srv=vesk-link-srv-$1 ns_cli=vesk-link-cli-$1
  veth_srv=vlk${1}s veth_cli=vlk${1}c
  nft_table=vesk_loss_$1
  relay_pid=''
}

# Each side sends whole 1500-byte frames, one at a time (no segmentation offload: tbf shapes
# and nftables drops real packets, not 64 KiB super-packets).
link_net_up() {
  local side ns dev ip
  ip netns add "$ns_srv"
  ip netns add "$ns_cli"
  ip link add "$veth_cli" netns "$ns_cli" type veth peer name "$veth_srv" netns "$ns_srv"
  for side in "$ns_srv $veth_srv $srv_ip" "$ns_cli $veth_cli $cli_ip"; do
    read -r ns dev ip <<<"$side"
    ip -n "$ns" addr add "$ip/30" dev "$dev"
    ip -n "$ns" link set "$dev" mtu 1500 gso_max_segs 1 gso_max_size 1500 up
    ip -n "$ns" link set lo up
  done
}

link_net_down() {
  stop_pid "$relay_pid"
  relay_pid=''
  ip netns del "$ns_cli" 2>/dev/null || true
  ip netns del "$ns_srv" 2>/dev/null || true
}

# nsenter runs the command in place (ip netns exec forks and waits), so that $! of a command
# started with it in the background is the command's own PID.
in_cli() { nsenter --net="/run/netns/$ns_cli" "$@"; }

# The rate on the egress of both ends (tbf; a burst of 32 KB and 50 ms of queue, a home
# router's buffer) and the loss on the ingress of both ends.
link_shape() {
  local rate=$1 loss=$2 side ns dev
  for side in "$ns_srv $veth_srv" "$ns_cli $veth_cli"; do
    read -r ns dev <<<"$side"
    ip netns exec "$ns" tc qdisc replace dev "$dev" root tbf rate "$rate" burst 32kb latency 50ms ||
      link_net_fail "tc tbf failed (no sch_tbf in this kernel?)"
    ip netns exec "$ns" nft delete table netdev "$nft_table" 2>/dev/null || true
    if ((loss > 0)); then
      ip netns exec "$ns" nft -f - <<NFT || link_net_fail "nft failed (no nf_tables netdev family?)"
table netdev $nft_table {
  chain in {
    type filter hook ingress device "$dev" priority 0; policy accept;
    numgen random mod 1000 < $loss counter drop
  }
}
NFT
    fi
  done
}

link_relay_start() {
  local delay=$1 dir=$2 port maps=()
  shift 2
  for port in "$@"; do maps+=("$port=$srv_ip:$port"); done
  stop_pid "$relay_pid"
  relay_pid=''
  rm -f "$dir/relay.ready"
  nsenter --net="/run/netns/$ns_cli" node "$link_net_relay" --delay-ms "$delay" --ready "$dir/relay.ready" \
    "${maps[@]}" </dev/null >"$dir/relay.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do
    [[ -f $dir/relay.ready ]] && return 0
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/relay.log" >&2
  link_net_fail "the relay did not start"
}

# The round trip is the median of 20 requests for /ping on one connection, request sent to
# first byte; the goodput that of one download of /blob.
link_probe() {
  local port=$1 rtt rate
  # shellcheck disable=SC2046 # twenty URLs
  rtt=$(in_cli curl -s -o /dev/null -w '%{time_starttransfer} %{time_pretransfer}\n' \
    $(for _ in $(seq 20); do echo "http://127.0.0.1:$port/ping"; done) |
    awk '{ print ($1 - $2) * 1000 }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] }')
  rate=$(in_cli curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$port/blob" |
    awk '{ printf "%.1f", $1 * 8 / 1e6 }')
  echo "$rtt $rate"
}

link_rx_bytes() { ip -n "$ns_cli" -s -j link show "$veth_cli" | jq ".[0].stats64.rx.bytes"; }
