// Connection racing after RFC 8305 ("Happy Eyeballs"): a host whose first address is
// broken (an IPv6 route that swallows packets is the common case) must not cost the
// whole connect time-out before the next address is tried.
#pragma once

#include <cstddef>
#include <vector>

#include "net/socket.h"

namespace orv {

// The order in which resolved addresses are tried: IPv6 and the other families take
// turns, IPv6 first, each family keeping the resolver's order. `isIpv6[i]` tells
// address i's family; the result holds indices into it.
std::vector<std::size_t> raceOrder(const std::vector<bool>& isIpv6);

// At most this many attempts are in flight at once (a host with very many addresses
// waits for one to settle before starting the next).
inline constexpr std::size_t maxRaceAttempts = 32;

// Connects to one of `addresses` (a getaddrinfo list): attempts start in raceOrder, the
// next one `headStartMs` after the last, or at once when an attempt fails; the first to
// connect wins and every other attempt is closed. `timeoutMs` bounds the whole race.
// Returns the connected socket, still non-blocking, or invalidSocket.
SocketHandle raceConnect(const addrinfo* addresses, int timeoutMs, int headStartMs);

}  // namespace orv
