// A TCP proxy on 127.0.0.1 in front of a real server (nginx) that damages answers the way
// flaky links and busy CDNs do: resets, stalls, 429/503 with Retry-After, slow first bytes,
// bodies cut short, and pipelined answers out of order. Each request of the client is forwarded on a fresh upstream
// connection and its answer read whole; then the fault chosen for it is played. The
// client's connection stays kept alive unless the fault ends it.
//
//   FaultProxy proxy(nginx.port(), [](const std::string& path, std::size_t n) {
//       return n % 5 == 4 ? Fault::busy(429) : Fault::none();
//   });
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/base_url.h"

namespace orv::testing {

struct Fault {
    enum class Kind { None, Reset, Stall, StallInBody, Busy, SlowFirstByte, Truncate, NotFound, Swap };
    Kind kind = Kind::None;
    int status = 0;             // Busy: 429 or 503
    int retryAfterSeconds = 1;  // Busy: -1 sends none
    int milliseconds = 0;       // Stall, StallInBody (then the connection is closed), SlowFirstByte (then the answer)

    static Fault none() { return {}; }
    static Fault reset() { return {Kind::Reset}; }
    static Fault stall(int ms) { return {Kind::Stall, 0, 0, ms}; }
    // The head and half the body, then silence: a link that dies in the middle of a download.
    static Fault stallInBody(int ms) { return {Kind::StallInBody, 0, 0, ms}; }
    static Fault busy(int status, int retryAfter = 1) { return {Kind::Busy, status, retryAfter}; }
    static Fault slowFirstByte(int ms) { return {Kind::SlowFirstByte, 0, 0, ms}; }
    static Fault truncate() { return {Kind::Truncate}; }
    static Fault notFound() { return {Kind::NotFound}; }
    // A proxy that mishandles pipelining: when the client has sent the next request
    // already, the two are answered in the wrong order (each answer whole, so the client
    // gets another object's body for each). With no next request it answers normally.
    static Fault swap() { return {Kind::Swap}; }
};

// Chooses the fault of a request from its path and its number (0, 1, ... over the proxy's
// whole life). Called on the proxy's threads, one request at a time.
using FaultChooser = std::function<Fault(const std::string& path, std::size_t request)>;

// Random faults at the given rates (each from 0 to 1), drawn from a seeded generator.
struct FaultMix {
    double reset = 0, stall = 0, busy429 = 0, busy503 = 0, slowFirstByte = 0, truncate = 0;
    int stallMs = 300;
    int slowMs = 300;
    unsigned seed = 1;
};
FaultChooser randomFaults(const FaultMix& mix);

class FaultProxy {
public:
    FaultProxy(int upstreamPort, FaultChooser choose);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool started() const { return port_ != 0; }
    int port() const { return port_; }
    std::string baseUrl() const;
    std::size_t requests() const { return requests_.load(); }
    // Pairs of requests answered in the wrong order (Fault::swap) so far.
    std::size_t swapped() const { return swapped_.load(); }
    // Requests from now on go to another server (a tree that moved on, say).
    void setUpstream(int port) { upstreamPort_ = port; }
    // Paths asked, in order, with the fault each got.
    std::vector<std::pair<std::string, Fault::Kind>> log() const;

private:
    void acceptLoop();
    void serve(int client);

    std::atomic<int> upstreamPort_;
    FaultChooser choose_;
    std::mutex chooseLock_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::size_t> swapped_{0};
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, Fault::Kind>> log_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

}  // namespace orv::testing
