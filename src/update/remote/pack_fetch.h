// One range of a pack over a kept-alive connection, handed on in pieces as it arrives: a
// range is up to 64 MiB, and the run keeps no more of it than the frame being decoded.
// The connection reads it as a streamed body, under the rules of any answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/http_connection.h"

namespace orv {

enum class RangeOutcome : std::uint8_t {
    Done,     // every byte of the range went to the sink
    Stopped,  // the sink refused the bytes (its error)
    Whole,    // the server ignores ranges (200) and reading the whole pack was not allowed
    Missing,  // 404 or 410: this mirror has no such pack
    Failed,   // anything else: no connection, a refusal, a wrong Content-Range, a cut answer
};

// Gets the bytes of the range in order; false stops the fetch (with its error).
using RangeSink = std::function<bool(std::string_view bytes, std::string& error)>;

struct RangeFetch {
    std::string path;  // in the tree
    ByteRange range;
    std::uint64_t objectSize = 0;  // the whole pack's: a Content-Range must name it
    // A 200 is read (the bytes before the range skipped) instead of given up.
    bool wholeAllowed = false;
};

struct RangeReply {
    std::int32_t status = 0;
    bool retryable = false;      // Failed for a reason that may pass (no connection, 429, 5xx, a cut)
    std::string retryAfter;      // of a refusal, as sent
    bool silent = false;         // the mirror said nothing within the first-byte wait
    std::uint64_t received = 0;  // body bytes read, skipped ones included
    std::uint64_t skipped = 0;   // of them, a whole answer's bytes before the range
};

// Not while the connection has pipelined requests of its own.
RangeOutcome fetchRange(HttpConnection& connection, const RangeFetch& fetch, const RangeSink& sink, RangeReply& reply,
                        std::string& error);

}  // namespace orv
