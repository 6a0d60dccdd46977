// Many chunk objects from one mirror over one connection, their requests pipelined: the
// wait for each first byte is paid once per window instead of once per chunk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/http_connection.h"
#include "update/format/manifest.h"

namespace orv {

struct PipelinedChunkFailure {
    std::size_t index = 0;  // into the list asked for
    std::string error;      // the transport's message or the corrupt-chunk message
    bool retryable = false;
    std::int32_t status = 0;  // of the answer, 0 when none came
    std::string retryAfter;
    bool silent = false;  // the mirror said nothing within the first-byte wait
};

struct PipelinedChunks {
    std::size_t got = 0;                  // chunks handed to the sink
    std::vector<std::size_t> unanswered;  // never answered: ask again, here or elsewhere
    std::vector<PipelinedChunkFailure> failed;
    // The mirror mishandles pipelined requests (a wrong length, an interim status, bytes
    // after a close, or a wrong object, which is what answers out of order look like): ask
    // it one chunk at a time, and ask the chunks that failed as corrupt again that way
    // before blaming the mirror for them.
    bool pipelineBroken = false;
};

// Gets each verified chunk, in list order: its index, its plain bytes and the object as
// received (both may be taken). Returning false ends the batch; the chunks not handed over
// yet come back unanswered.
using ChunkSink = std::function<bool(std::size_t index, std::string& plain, std::string& compressed)>;

// Asks for every chunk of the list over `connection` with up to `window` outstanding; each
// answer is checked as fetchChunk checks one. The connection's own rules (time-outs, limits,
// its rate limiter) hold for every answer; nothing is retried here.
void fetchChunksPipelined(HttpConnection& connection, const std::vector<ChunkRef>& chunks, PipelineWindow window,
                          const ChunkSink& sink, PipelinedChunks& outcome);

// How much one connection keeps outstanding: about its bandwidth x round trip of expected
// bytes, both measured from its own answers. The round trip is the quickest answer seen
// (the first of a session goes into an idle pipe, so it is one round trip and its own
// transfer). The rate is what came in the last round trip. A connection that is limited by
// its own window measures one window per round trip, so the window doubles each round trip
// (twice the measured product) until the link, not the window, bounds the rate; then it
// stays at twice the link's bandwidth x round trip. Objects are counted at their expected
// compressed size: the plain size times the ratio of what came so far (the tree's
// compressed sizes are a plan's document, not an update's).
class PipelinePace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t startBytes = 256u << 10;
    // Eight connections at this much cover 32 MB in flight (1 Gbit/s at 250 ms) and stay
    // within the run's memory budget beside the builds.
    static constexpr std::uint64_t mostBytes = 4u << 20;
    static constexpr std::size_t mostRequests = 64;

    std::uint64_t windowBytes() const { return window_; }
    std::uint64_t expected(std::uint64_t plainSize) const;
    // An answer of `compressed` bytes for a chunk of `plain` bytes, asked at `sent`,
    // complete at `at`.
    void answered(Clock::time_point sent, Clock::time_point at, std::uint64_t plain, std::uint64_t compressed);
    std::chrono::nanoseconds roundTrip() const { return rtt_; }
    // The connection was idle until now: the time since the last answer is no measure of the link.
    void resume() { intervalStart_ = Clock::time_point{}; }

private:
    std::uint64_t window_ = startBytes;
    std::chrono::nanoseconds rtt_ = std::chrono::nanoseconds::max();
    std::uint64_t plainSeen_ = 0, compressedSeen_ = 0;
    Clock::time_point intervalStart_{};
    std::uint64_t intervalBytes_ = 0;
};

}  // namespace orv
