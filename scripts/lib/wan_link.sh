# Shell helpers for an emulated WAN link between two network namespaces of our own (needs
# root). A server namespace and a client namespace each hold one end (a tap device); the
# taps meet in a third namespace through a VDE hub and a wirefilter, which adds the delay,
# jitter and rate limit; nftables in the two ends drops packets for loss. Nothing else
# is routed: the two ends have one /30 between them and no default route, so no packet
# can leave these namespaces.
#
#   wan_link_up DIR DELAY_MS JITTER_MS RATE_BYTES_S LOSS_PCT
#       DELAY_MS and JITTER_MS are one-way, applied to each direction (the round trip is
#       twice DELAY_MS; each direction draws its delay uniformly within +-JITTER_MS);
#       LOSS_PCT is dropped in each direction. Sets WAN_SRV, WAN_CLI (namespace names),
#       WAN_SRV_ADDR, WAN_CLI_ADDR. DIR holds the sockets, pid files and logs.
#   wan_loss_set PCT      changes the loss of the link that is up (0: none)
#   wan_link_down         stops the emulator and removes the namespaces (safe to repeat)
#   wan_srv CMD...        runs CMD in the server namespace; wan_cli in the client's
#
# Sourced by bench/wan_bench.sh.

WAN_TAG=${WAN_TAG:-orvwan$$}
WAN_SRV_ADDR=10.213.77.1
WAN_CLI_ADDR=10.213.77.2
WAN_DIR=""

wan_srv() { ip netns exec "$WAN_SRV" "$@"; }
wan_cli() { ip netns exec "$WAN_CLI" "$@"; }

wan_link_up() {
  local dir=$1 delay=$2 jitter=$3 rate=$4 loss=$5
  WAN_DIR=$dir WAN_HUB=$WAN_TAG-hub WAN_SRV=$WAN_TAG-srv WAN_CLI=$WAN_TAG-cli
  export WAN_SRV WAN_CLI WAN_SRV_ADDR WAN_CLI_ADDR
  mkdir -p "$dir"
  local ns
  for ns in "$WAN_HUB" "$WAN_SRV" "$WAN_CLI"; do ip netns add "$ns"; done
  # The hub and the filter talk over unix datagram sockets; at the default queue of 10
  # datagrams they drop packets themselves long before the rate we ask for.
  ip netns exec "$WAN_HUB" sysctl -qw net.unix.max_dgram_qlen=4096
  local a=${WAN_TAG}a b=${WAN_TAG}b
  ip netns exec "$WAN_HUB" ip tuntap add "$a" mode tap
  ip netns exec "$WAN_HUB" ip tuntap add "$b" mode tap
  ip netns exec "$WAN_HUB" vde_switch --daemon --hub --tap "$a" --sock "$dir/hub" \
    --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1
  local i
  for i in $(seq 1 50); do [ -S "$dir/hub/ctl" ] && break; sleep 0.1; done
  local d=$delay
  [ "$jitter" != 0 ] && d="$delay+${jitter}U"
  # wirefilter -v reads management commands from its standard input and ends at its end:
  # a sleeping pipe keeps it open. The shell's pid is the session's, so one kill of the
  # group ends both.
  ip netns exec "$WAN_HUB" setsid -f sh -c 'echo $$ > "$1"; shift; sleep infinity | wirefilter "$@"' \
    sh "$dir/filter.pid" -v "$dir/hub:tap://$b" -d "$d" -b "$rate" </dev/null >"$dir/filter.log" 2>&1
  for i in $(seq 1 50); do
    grep -q starting "$dir/filter.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q starting "$dir/filter.log" || { echo "wirefilter did not start" >&2; cat "$dir/filter.log" >&2; return 1; }
  # The devices stay open in the hub's processes while they move to the two ends.
  ip netns exec "$WAN_HUB" ip link set "$a" netns "$WAN_SRV"
  ip netns exec "$WAN_HUB" ip link set "$b" netns "$WAN_CLI"
  wan_srv ip link set lo up
  wan_cli ip link set lo up
  wan_srv ip addr add "$WAN_SRV_ADDR/30" dev "$a"
  wan_cli ip addr add "$WAN_CLI_ADDR/30" dev "$b"
  wan_srv ip link set "$a" up
  wan_cli ip link set "$b" up
  # Static neighbours: no ARP on the emulated wire (a lost ARP reply would be a stall that
  # no player's link has).
  local mac_a mac_b
  mac_a=$(wan_srv cat "/sys/class/net/$a/address")
  mac_b=$(wan_cli cat "/sys/class/net/$b/address")
  wan_srv ip neigh replace "$WAN_CLI_ADDR" lladdr "$mac_b" dev "$a" nud permanent
  wan_cli ip neigh replace "$WAN_SRV_ADDR" lladdr "$mac_a" dev "$b" nud permanent
  wan_loss_set "$loss"
}

# Loss is dropped where packets arrive (the input hook): a drop on output would be seen
# by the sender's TCP as a local error, not as a packet lost on the way.
wan_loss_set() {
  local pct=$1 ns
  for ns in "$WAN_SRV" "$WAN_CLI"; do
    ip netns exec "$ns" nft delete table inet orvwan 2>/dev/null || true
    if [ "$pct" != 0 ]; then
      local per10k
      per10k=$(awk -v p="$pct" 'BEGIN { printf "%d", p * 100 + 0.5 }')
      ip netns exec "$ns" nft -f - <<NFT
table inet orvwan {
  chain in {
    type filter hook input priority 0; policy accept;
    iifname != "lo" numgen random mod 10000 < $per10k drop
  }
}
NFT
    fi
  done
}

wan_link_down() {
  [ -n "$WAN_DIR" ] || return 0
  local f pid
  for f in filter hub; do
    pid=$(cat "$WAN_DIR/$f.pid" 2>/dev/null || true)
    [ -n "$pid" ] || continue
    if [ "$f" = filter ]; then kill -- "-$pid" 2>/dev/null || true; else kill "$pid" 2>/dev/null || true; fi
  done
  local ns
  for ns in "$WAN_SRV" "$WAN_CLI" "$WAN_HUB"; do
    # Whatever still runs in a namespace keeps it alive after its name is gone: end it
    # (these are only processes this bench started there).
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  sleep 0.3
  for ns in "$WAN_SRV" "$WAN_CLI" "$WAN_HUB"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -f "$WAN_DIR/filter.pid" "$WAN_DIR/hub.pid"
  WAN_DIR=""
}
