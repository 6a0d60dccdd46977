/*
 * Races connects in one loop: raceOrder fixes the sequence, and a turn of raceConnect's loop
 * either starts one attempt or waits on those in flight. A start is due when nothing is in flight
 * or `nextStart` has passed; a pending start sets that time ahead, and a failure seen while
 * waiting resets it to now. Sockets in `inFlight` belong to the race until one becomes `winner`.
 */
#include "net/connect_race.h"

#include <algorithm>
#include <chrono>

namespace orv {

std::vector<std::size_t> raceOrder(const std::vector<bool>& isIpv6) {
    std::vector<std::size_t> ipv6;
    std::vector<std::size_t> other;
    for (std::size_t i = 0; i < isIpv6.size(); ++i) (isIpv6[i] ? ipv6 : other).push_back(i);
    std::vector<std::size_t> order;
    order.reserve(isIpv6.size());
    // When one family runs out the other goes on alone: IPv6 at 0, 2, 3 and others at 1, 4 give 0,
    // 1, 2, 4, 3.
    for (std::size_t turn = 0; turn < std::max(ipv6.size(), other.size()); ++turn) {
        if (turn < ipv6.size()) order.push_back(ipv6[turn]);
        if (turn < other.size()) order.push_back(other[turn]);
    }
    return order;
}

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point then, Clock::time_point now) {
    if (then <= now) return 0;
    // Rounded up: a wait that ends a little early would only spin once more.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(then - now).count());
}

}  // namespace

SocketHandle raceConnect(const addrinfo* addresses, int timeoutMs, int headStartMs) {
    std::vector<const addrinfo*> candidates;
    std::vector<bool> isIpv6;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        candidates.push_back(address);
        isIpv6.push_back(address->ai_family == AF_INET6);
    }
    const std::vector<std::size_t> order = raceOrder(isIpv6);

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<SocketHandle> inFlight;
    std::vector<ConnectState> states;
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    SocketHandle winner = invalidSocket;

    while (winner == invalidSocket) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        const bool canStart = next < order.size() && inFlight.size() < maxRaceAttempts;
        if (canStart && (inFlight.empty() || now >= nextStart)) {
            SocketHandle socket = invalidSocket;
            // `next` advances whatever the outcome, so no list entry is tried twice.
            const ConnectState state = startConnect(*candidates[order[next++]], socket);
            if (state == ConnectState::Connected) {
                winner = socket;
            } else if (state == ConnectState::Pending) {
                inFlight.push_back(socket);
                nextStart = now + std::chrono::milliseconds(headStartMs);
            }
            // A failed start lets the next address go at once (the loop comes back here).
            continue;
        }
        if (inFlight.empty()) break;  // every address has failed

        int wait = millisecondsUntil(deadline, now);
        // `nextStart` counts only while a start is possible; at the attempt limit a time already
        // past would make the wait 0 and spin the loop.
        if (canStart) wait = std::min(wait, millisecondsUntil(nextStart, now));
        states.assign(inFlight.size(), ConnectState::Pending);
        if (!waitConnects(inFlight.data(), inFlight.size(), wait, states.data())) continue;

        // Compacts in place: `kept` never passes `i`, so no unread handle is overwritten. Pending,
        // Failed, Pending keeps handles 0 and 2, with `kept` ending at 2.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < inFlight.size(); ++i) {
            if (states[i] == ConnectState::Connected && winner == invalidSocket) {
                winner = inFlight[i];
            } else if (states[i] == ConnectState::Pending) {
                inFlight[kept++] = inFlight[i];
            } else {
                // Failed, or a second success that lost the race.
                closeSocket(inFlight[i]);
                if (states[i] == ConnectState::Failed) nextStart = Clock::now();
            }
        }
        inFlight.resize(kept);
    }

    // The winner is not in this list: it was either never added or left out by the compaction.
    for (SocketHandle socket : inFlight) closeSocket(socket);
    return winner;
}

}  // namespace orv
