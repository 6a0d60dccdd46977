// Many chunk objects from one mirror over one connection, their requests pipelined: the
// wait for each first byte is paid once per window instead of once per chunk.
#pragma once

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

}  // namespace orv
