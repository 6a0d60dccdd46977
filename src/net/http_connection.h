// One kept-alive HTTP/1.1 client connection to the update server (GET only).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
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

class HttpConnection {
public:
    explicit HttpConnection(const BaseUrl& url, HttpTimings timings = HttpTimings());
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Closes any socket, then resolves and connects (the addresses raced, connect_race.h).
    bool open(std::string& error);
    // Closes the socket and empties `pending`.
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
    bool get(const std::string& relativePath, std::string& body, std::uint64_t maxBytes, std::string& error,
             bool& retryable);
    // get with retries: the operation the engine uses. A peer that stays silent
    // (firstByteTimeoutMs) is not asked again: the caller goes on to the next mirror.
    bool fetch(const std::string& relativePath, std::string& body, std::uint64_t maxBytes, std::string& error);

    bool isOpen() const { return socketHandle != invalidSocket; }
    // The last get failed because the peer sent nothing within firstByteTimeoutMs.
    bool lastPeerSilent() const { return peerSilent_; }

    // The status of the last answer whose header block arrived (0 when none did) and its
    // Retry-After value as sent (empty when it had none): what a caller's retry policy
    // needs of a refusal.
    std::int32_t lastStatus() const { return lastStatus_; }
    const std::string& lastRetryAfter() const { return lastRetryAfter_; }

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
    HttpTimings timings_;
    std::vector<char> receiveBuffer_;
    bool peerClosed_ = false;  // the last receiveMore ended because the peer closed its side
    bool peerSilent_ = false;
    RateLimiter* limiter_ = nullptr;
    std::chrono::nanoseconds throttled_{0};
    std::int32_t lastStatus_ = 0;
    std::string lastRetryAfter_;

public:
    // Whether the last failed receiveMore saw the peer close (rather than an error or a
    // time-out): only that ends a body delimited by the end of the connection.
    bool peerClosed() const { return peerClosed_; }  // one receive's worth, allocated on first use
};

}  // namespace orv
