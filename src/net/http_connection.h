// One kept-alive HTTP/1.1 client connection to the update server (GET only).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/base_url.h"
#include "net/socket.h"

namespace orv {

class RateLimiter;

// Waits of the transport. The product always uses the defaults; tests shrink them.
struct HttpTimings {
    int connectTimeoutMs = 10000;  // the whole connection race (connect_race.h)
    int socketTimeoutMs = 30000;
    int retryUnitMs = 500;  // waits after attempts 1, 2, 3: 1x, 2x, 3x this
    // An answer still being received must have brought at least progressBytes in the last
    // progressWindowMs (once it is that old), or it is "resposta interrompida". Why these
    // values: http_connection.cpp, at the rule.
    int progressWindowMs = 60000;
    std::uint32_t progressBytes = 4096;
    // A peer that has sent nothing of its answer this long after the request is given up
    // for that request ("sem resposta de HOST:PORT"), so that the caller can go to another
    // mirror; once the answer has begun, socketTimeoutMs applies. 0: socketTimeoutMs only.
    int firstByteTimeoutMs = 5000;
    // The head start of each connection attempt over the next one in the race.
    int raceHeadStartMs = 250;
};

// Bytes first to last of an object, both included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size() const { return last - first + 1; }
};

// Takes a streamed body piece by piece, in order, as it arrives; false refuses the piece
// (with why): the read stops there and the connection goes.
using BodySink = std::function<bool(std::string_view piece, std::string& error)>;

// One request of a pipeline (HttpConnection::queue).
struct HttpRequest {
    std::string path;
    std::uint64_t maxBytes = 0;
    // The body length the caller knows in advance: an answer of another length means the
    // peer answered some other request, and it breaks the pipeline.
    std::optional<std::uint64_t> expectedLength;
    // Sent as "Range: bytes=A-B"; only a 206 with exactly this Content-Range passes.
    std::optional<ByteRange> range;
    // With a range: a 200 (a server that ignores ranges) is read whole, up to maxBytes,
    // instead of dropping the connection unread.
    bool acceptWhole = false;
    // With a range: the whole object's size, which a 206's Content-Range and a 200's
    // length must state (none: not checked).
    std::optional<std::uint64_t> objectSize;
    // Set: the body of the answer wanted (the 200, or the 206 asked) goes to the sink as it
    // arrives instead of into HttpAnswer::body, under the same rules (maxBytes, the
    // first-byte and trickle rules, the framing); a refusal's body is still kept whole.
    // The sink may have taken pieces of an answer that then fails: it must keep nothing
    // of one that is not ok but what it has checked itself.
    BodySink sink;
    std::uint64_t id = 0;  // the caller's own, handed back with the answer
};

struct HttpAnswer {
    HttpRequest request;
    // False: the request never got an answer (the connection ended before it); nothing
    // below is set, and the caller asks again.
    bool answered = false;
    bool ok = false;  // a complete 200 (or the 206 of the range asked)
    std::int32_t status = 0;
    std::string body;
    std::string error;
    bool retryable = false;
    std::string retryAfter;
    std::string cacheControl;  // as lastCacheControl
    bool silent = false;       // the peer sent nothing within firstByteTimeoutMs
    bool wholeBody = false;    // a range was asked and the whole object came (200)
    // The peer answered in a way only a peer that mishandles pipelined requests does (a
    // length other than the expected one, a 1xx or unreadable status line, bytes after a
    // Connection: close): ask this server one request at a time.
    bool brokePipelining = false;
    // The sink refused a piece (the error is the sink's); the connection was dropped.
    bool sinkStopped = false;
    // Body bytes received for a wanted answer, streamed or kept.
    std::uint64_t bodyBytes = 0;
};

// How much a pipeline keeps outstanding: at most `requests` requests, and no more bytes
// than `bytes` (0: no byte cap) counted by their expected length, their range or, when
// neither is known, their maxBytes. One request always goes out, however large; more than
// 256 are never outstanding.
struct PipelineWindow {
    std::size_t requests = 1;
    std::uint64_t bytes = 0;
};

class HttpConnection {
public:
    explicit HttpConnection(const BaseUrl& url, HttpTimings timings = HttpTimings());
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Closes any socket, then resolves and connects (the addresses raced, connect_race.h).
    bool open(std::string& error);
    // Closes the socket and empties `pending`; requests queued or outstanding come back
    // unanswered from next().
    void close();
    // One receive of up to 64 KiB appended to `pending`; false at end of stream, on
    // error and on time-out.
    bool receiveMore();
    bool sendAll(const std::string& bytes);
    // One request and one response; true only for a complete 200 answer. A header
    // block or chunk-size line over 64 KiB is "resposta interrompida", and so is an
    // answer that brings fewer than progressBytes in a sliding window of
    // progressWindowMs (a trickling peer); the body of a refusal is not read past 64 KiB
    // (the connection is dropped instead).
    // Not while a pipeline has requests (queue/next).
    bool get(const std::string& relativePath, std::string& body, std::uint64_t maxBytes, std::string& error,
             bool& retryable);
    // get with retries: the operation the engine uses. A peer that stays silent
    // (firstByteTimeoutMs) is not asked again: the caller goes on to the next mirror.
    bool fetch(const std::string& relativePath, std::string& body, std::uint64_t maxBytes, std::string& error);

    // Pipelining on this kept-alive connection: queue requests, then take their answers
    // with next(), in the order queued. Up to the window is sent ahead of the answers and
    // more goes out as answers complete; every rule of get holds for each answer (the
    // first-byte wait for the first one of a batch). When the connection ends (the peer
    // closes or fails, an answer says Connection: close, a fault of get's), the answers
    // complete so far stand and each request after them comes back unanswered. next()
    // opens the connection when it is closed and returns false once nothing is left. A
    // request with a sink has its body streamed to it while next() reads that answer.
    void setPipelineWindow(PipelineWindow window) { window_ = window; }
    // False (and nothing queued) for a range whose first byte is after its last.
    bool queue(HttpRequest request, std::string& error);
    bool next(HttpAnswer& answer);
    // Requests queued, outstanding or waiting to be handed back.
    std::size_t pipelined() const { return waiting_.size() + sent_.size() + unanswered_.size(); }

    bool isOpen() const { return socketHandle != invalidSocket; }
    // The last get failed because the peer sent nothing within firstByteTimeoutMs.
    bool lastPeerSilent() const { return peerSilent_; }

    // The status of the last answer whose header block arrived (0 when none did) and its
    // Retry-After value as sent (empty when it had none): what a caller's retry policy
    // needs of a refusal.
    std::int32_t lastStatus() const { return lastStatus_; }
    const std::string& lastRetryAfter() const { return lastRetryAfter_; }
    // Its Cache-Control, several joined by ", " (empty when it had none): the publisher
    // checks that a mirror serves pointers and objects with the headers caches need.
    const std::string& lastCacheControl() const { return lastCacheControl_; }

    // Every receive from now on books its bytes with the limiter (shared with other
    // connections) and waits as it says; nullptr (the default) receives at full speed.
    void setRateLimiter(RateLimiter* limiter) { limiter_ = limiter; }
    // Time spent waiting for the limiter so far: not the peer's slowness.
    std::chrono::nanoseconds throttledTime() const { return throttled_; }

    std::string host;
    std::int32_t port;
    std::string basePath;
    SocketHandle socketHandle = invalidSocket;
    std::string pending;

private:
    struct Reading;
    // Reads the answer to `request`, whose request has gone out; `first`: the first-byte
    // wait applies, `fresh`: its silence counts against the server.
    void readAnswer(const HttpRequest& request, bool first, bool fresh, Reading& out);
    std::string requestText(const HttpRequest& request) const;
    // Sends what the window allows of waiting_; false when sending failed.
    bool fillWindow();

    HttpTimings timings_;
    PipelineWindow window_;
    std::deque<HttpRequest> waiting_;     // queued, not sent yet
    std::deque<HttpRequest> sent_;        // sent, answer not read yet
    std::deque<HttpRequest> unanswered_;  // to hand back unanswered
    std::uint64_t sentBytes_ = 0;         // of sent_, as the window counts them
    bool answeredOnSocket_ = false;       // an answer has been read since open
    bool batchFresh_ = false;             // the batch began on a new connection
    bool firstOfBatch_ = false;           // the next answer is the batch's first
    std::vector<char> receiveBuffer_;
    bool peerClosed_ = false;  // the last receiveMore ended because the peer closed its side
    bool peerSilent_ = false;
    RateLimiter* limiter_ = nullptr;
    std::chrono::nanoseconds throttled_{0};
    std::int32_t lastStatus_ = 0;
    std::string lastRetryAfter_;
    std::string lastCacheControl_;

public:
    // Whether the last failed receiveMore saw the peer close (rather than an error or a
    // time-out): only that ends a body delimited by the end of the connection.
    bool peerClosed() const { return peerClosed_; }  // one receive's worth, allocated on first use
};

}  // namespace orv
