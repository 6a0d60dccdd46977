#include "net/http_connection.h"

#include <chrono>
#include <algorithm>
#include <deque>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "net/connect_race.h"
#include "net/rate_limiter.h"

namespace orv {

namespace {

constexpr std::size_t receiveSize = 65536;
// Longest header block, chunk-size line and non-200 body the client reads.
constexpr std::size_t lineLimit = 65536;
constexpr std::size_t errorBodyLimit = 65536;
// Most requests sent ahead of their answers. While we send we do not read, and a server
// that does not read while its answers wait for us could hold both sides: a few hundred
// requests of a few hundred bytes stay well inside the socket buffers in between.
constexpr std::size_t pipelineCap = 256;

// The sliding-window rule against trickling peers. A peer may keep every single receive
// inside the socket time-out (one byte every 29 s) and so hold a worker, and with it the
// run, for hours. An answer is therefore cut once, over the last `window`, fewer than
// `bytes` have arrived; its first window is free, so a short answer never meets the rule.
//
// The product's 4 KiB per 60 s: any steady link of 256 bytes/s per connection (six workers
// on a ~1.5 KB/s mobile or rural line) brings 15 KiB per window, almost four times the
// floor, which leaves room for a slow link's coarse delivery (a full 1460-byte segment
// every 5.7 s) and for any stall shorter than the receive time-out (30 s of 256 bytes/s
// is still 7.5 KiB). A one-byte-per-29-s peer brings two or three bytes per window and is
// cut at the first receive after the window has passed: within 60 + 30 s, well inside two
// minutes. A window longer than 90 s could no longer promise that.
//
// Time is measured without the waits for our own bandwidth limit: they are not the peer's.
class ProgressWindow {
public:
    using Clock = std::chrono::steady_clock;

    ProgressWindow(std::chrono::milliseconds window, std::uint64_t bytes, Clock::time_point start)
        : window_(window), bytes_(bytes), start_(start) {
        samples_.push_back(Sample{start, 0});
    }

    // Books one receive of `count` bytes at `now`; false when the answer has fallen below
    // the floor.
    bool record(std::size_t count, Clock::time_point now) {
        total_ += count;
        samples_.push_back(Sample{now, total_});
        if (now - start_ < window_) return true;
        if (total_ < bytes_) return false;
        // Keep only the receive before the last `bytes_` bytes began and the ones after it
        // (at most bytes_ + 1 samples, however slow the peer).
        const std::uint64_t before = total_ - bytes_;
        while (samples_.size() > 2 && samples_[1].total <= before) samples_.pop_front();
        // samples_[1] is the receive in which the last `bytes_` bytes began to arrive.
        return samples_[1].at > now - window_;
    }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t total;  // bytes of this answer received up to and including it
    };
    std::chrono::milliseconds window_;
    std::uint64_t bytes_;
    Clock::time_point start_;
    std::uint64_t total_ = 0;
    std::deque<Sample> samples_;
};

// Bytes of `pending` consumed by the exchange so far. Consuming only moves the offset;
// the consumed front is cut off once before each receive and once at the end, so that
// many small chunks in one receive cost one move instead of one each.
class PendingReader {
public:
    PendingReader(HttpConnection& connection, const HttpTimings& timings)
        : connection_(connection),
          throttledAtStart_(connection.throttledTime()),
          progress_(std::chrono::milliseconds(timings.progressWindowMs), timings.progressBytes, peerTime()) {}
    ~PendingReader() { compact(); }

    std::string_view view() const { return std::string_view(connection_.pending).substr(offset_); }
    std::size_t available() const { return connection_.pending.size() - offset_; }
    void consume(std::size_t count) { offset_ += count; }

    // One receive; false when the peer has closed, on error, on time-out and when the
    // answer has fallen below the progress floor (ProgressWindow).
    bool receive() {
        compact();
        const std::size_t before = connection_.pending.size();
        peerEnded_ = false;
        if (!connection_.receiveMore()) {
            peerEnded_ = connection_.peerClosed();
            return false;
        }
        return progress_.record(connection_.pending.size() - before, peerTime());
    }

    // The last failed receive saw the peer close its side.
    bool peerEnded() const { return peerEnded_; }

    // Position of the first `needle` in the unconsumed bytes, searching only the bytes
    // that arrived since the last search (plus an overlap for a split needle).
    std::size_t find(std::string_view needle, std::size_t& searched) const {
        std::string_view bytes = view();
        std::size_t from = searched >= needle.size() - 1 ? searched - (needle.size() - 1) : 0;
        std::size_t at = bytes.find(needle, from);
        searched = bytes.size();
        return at;
    }

private:
    void compact() {
        // close() may have emptied pending in the meantime.
        if (offset_ > connection_.pending.size()) offset_ = connection_.pending.size();
        connection_.pending.erase(0, offset_);
        offset_ = 0;
    }

    // The steady clock less the time this exchange spent waiting for our bandwidth limit.
    std::chrono::steady_clock::time_point peerTime() const {
        const auto throttled = connection_.throttledTime() - throttledAtStart_;
        return std::chrono::steady_clock::now() -
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(throttled);
    }

    HttpConnection& connection_;
    std::size_t offset_ = 0;
    std::chrono::nanoseconds throttledAtStart_;
    ProgressWindow progress_;
    bool peerEnded_ = false;
};

}  // namespace

HttpConnection::HttpConnection(const BaseUrl& url, HttpTimings timings)
    : host(url.host), port(url.port), basePath(url.basePath), timings_(timings) {}

HttpConnection::~HttpConnection() { close(); }

bool HttpConnection::open(std::string& error) {
    // Only the socket: requests queued for the new connection stay queued.
    for (HttpRequest& request : sent_) unanswered_.push_back(std::move(request));
    sent_.clear();
    sentBytes_ = 0;
    std::deque<HttpRequest> waiting;
    waiting.swap(waiting_);
    close();
    waiting_ = std::move(waiting);
    answeredOnSocket_ = false;
    const std::string service = std::to_string(port);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0 || addresses == nullptr) {
        if (addresses != nullptr) ::freeaddrinfo(addresses);
        error = "nao foi possivel resolver " + host;
        return false;
    }

    const SocketHandle connected = raceConnect(addresses, timings_.connectTimeoutMs, timings_.raceHeadStartMs);
    ::freeaddrinfo(addresses);
    if (connected == invalidSocket) {
        error = "sem conexao com " + host + ":" + service;
        return false;
    }

    setNonBlocking(connected, false);
    setSocketTimeouts(connected, timings_.socketTimeoutMs);
    setNoDelay(connected);
    socketHandle = connected;
    return true;
}

void HttpConnection::close() {
    if (socketHandle != invalidSocket) closeSocket(socketHandle);
    socketHandle = invalidSocket;
    pending.clear();
    // Requests on their way and queued behind them will get no answer on this socket.
    for (auto* list : {&sent_, &waiting_}) {
        for (HttpRequest& request : *list) unanswered_.push_back(std::move(request));
        list->clear();
    }
    sentBytes_ = 0;
}

bool HttpConnection::receiveMore() {
    if (receiveBuffer_.empty()) receiveBuffer_.resize(receiveSize);
    const std::size_t size = limiter_ ? limiter_->receiveSize(receiveBuffer_.size()) : receiveBuffer_.size();
    int received = receiveSome(socketHandle, receiveBuffer_.data(), size);
    peerClosed_ = received == 0;
    if (received < 1) return false;
    pending.append(receiveBuffer_.data(), static_cast<std::size_t>(received));
    if (limiter_) throttled_ += limiter_->throttle(static_cast<std::size_t>(received));
    return true;
}

bool HttpConnection::sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int result = sendSome(socketHandle, bytes.data() + sent, bytes.size() - sent);
        if (result < 1) return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

namespace {

// "bytes A-B/total" (or "/*"), digits only: the range an answer says it carries, and in
// `total` what stands after the slash.
bool parseContentRange(std::string_view value, ByteRange& range, std::string& total) {
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit) return false;
    value.remove_prefix(unit.size());
    auto number = [&](std::uint64_t& out, char end) {
        std::size_t digits = 0;
        out = 0;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
            const std::uint64_t digit = static_cast<std::uint64_t>(value[digits] - '0');
            if (out > (UINT64_MAX - digit) / 10) return false;
            out = out * 10 + digit;
            ++digits;
        }
        if (digits == 0 || digits >= value.size() || value[digits] != end) return false;
        value.remove_prefix(digits + 1);
        return true;
    };
    if (!number(range.first, '-') || !number(range.last, '/') || range.first > range.last) return false;
    total = std::string(value);
    return true;
}

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What a request weighs in the window: what it is expected to bring.
std::uint64_t windowCost(const HttpRequest& request) {
    if (request.expectedLength) return *request.expectedLength;
    if (request.range) return request.range->size();
    return request.maxBytes;
}

}  // namespace

// One answer as readAnswer leaves it.
struct HttpConnection::Reading {
    explicit Reading(std::string& body) : body(body) {}
    std::string& body;
    bool pipelined = false;  // read by next(): the checks against broken pipelining apply
    bool ok = false;
    std::string error;
    bool retryable = true;
    bool nothing = false;  // the connection ended before any byte of this answer
    bool silent = false;
    bool whole = false;
    bool broke = false;
    bool stopped = false;     // the sink refused a piece
    std::uint64_t taken = 0;  // body bytes of a wanted answer so far
};

std::string HttpConnection::requestText(const HttpRequest& request) const {
    std::string text = "GET " + basePath + request.path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                       "\r\nUser-Agent: orv-launcher/1\r\nAccept-Encoding: identity\r\n";
    if (request.range) {
        text +=
            "Range: bytes=" + std::to_string(request.range->first) + "-" + std::to_string(request.range->last) + "\r\n";
    }
    return text + "Connection: keep-alive\r\n\r\n";
}

bool HttpConnection::get(const std::string& relativePath, std::string& body, std::uint64_t maxBytes, std::string& error,
                         bool& retryable) {
    retryable = true;
    peerSilent_ = false;
    body.clear();
    lastStatus_ = 0;
    lastRetryAfter_.clear();
    lastCacheControl_.clear();
    // Its answer would be read from the middle of the pipeline's.
    if (pipelined() != 0) {
        error = "pedido avulso com pedidos em fila para " + relativePath;
        retryable = false;
        return false;
    }
    // Silence on a kept-alive connection may be the connection's (dropped by a router on
    // the way), not the server's: only a fresh one counts it against the server.
    const bool fresh = socketHandle == invalidSocket;
    if (fresh && !open(error)) return false;

    HttpRequest request;
    request.path = relativePath;
    request.maxBytes = maxBytes;
    if (!sendAll(requestText(request))) {
        error = "falha ao enviar o pedido";
        close();
        return false;
    }
    Reading reading(body);
    readAnswer(request, true, fresh, reading);
    if (reading.ok) return true;
    error = reading.error;
    retryable = reading.retryable;
    return false;
}

void HttpConnection::readAnswer(const HttpRequest& request, bool first, bool fresh, Reading& out) {
    const std::string& relativePath = request.path;
    std::string& body = out.body;
    body.clear();
    peerSilent_ = false;
    lastStatus_ = 0;
    lastRetryAfter_.clear();
    lastCacheControl_.clear();

    PendingReader reader(*this, timings_);
    auto fail = [&](std::string message, bool retryable) {
        out.error = std::move(message);
        out.retryable = retryable;
        close();
    };
    auto interrupted = [&] { fail("resposta interrompida", true); };
    auto tooLarge = [&] { fail("resposta maior que o esperado em " + relativePath, false); };

    // A peer that accepts and then says nothing (a hung mirror) would otherwise hold the
    // request for the whole receive time-out, and again for every retry.
    const int firstByteMs = timings_.firstByteTimeoutMs;
    if (first && firstByteMs > 0 && firstByteMs < timings_.socketTimeoutMs && reader.available() == 0 &&
        !waitReadable(socketHandle, firstByteMs)) {
        peerSilent_ = fresh;
        out.silent = true;
        return fail("sem resposta de " + host + ":" + std::to_string(port), true);
    }

    // Header block.
    std::size_t searched = 0;
    std::size_t headEnd;
    while ((headEnd = reader.find("\r\n\r\n", searched)) == std::string_view::npos) {
        if (reader.available() > lineLimit) return interrupted();
        if (!reader.receive()) {
            out.nothing = reader.available() == 0;
            return interrupted();
        }
    }
    const std::string head(reader.view().substr(0, headEnd));
    reader.consume(headEnd + 4);
    answeredOnSocket_ = true;

    std::int32_t status = 0;
    bool hasLength = false;
    std::uint64_t declaredLength = 0;
    bool chunked = false;
    bool closeAfter = false;
    bool hasContentRange = false;
    ByteRange contentRange;
    std::string rangeTotal;
    bool multipart = false;

    std::size_t lineStart = 0;
    bool firstLine = true;
    while (lineStart <= head.size()) {
        std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        std::string_view line = std::string_view(head).substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (firstLine) {
            // Only the status line's own space counts: a status line without one is status 0,
            // whatever the fields below it hold.
            firstLine = false;
            std::size_t space = line.find(' ');
            if (space != std::string_view::npos) status = atoiSaturating(line.substr(space + 1));
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lowerAscii(trimSpace(line.substr(0, colon)));
        const std::string value = lowerAscii(trimSpace(line.substr(colon + 1)));
        if (name == "content-length") {
            hasLength = true;
            declaredLength = strtoullSaturating(value, 10);
        } else if (name == "transfer-encoding") {
            if (value.find("chunked") != std::string::npos) chunked = true;
        } else if (name == "connection") {
            if (value.find("close") != std::string::npos) closeAfter = true;
        } else if (name == "retry-after") {
            lastRetryAfter_ = trimSpace(line.substr(colon + 1));
        } else if (name == "cache-control") {
            lastCacheControl_ += (lastCacheControl_.empty() ? "" : ", ") + value;
        } else if (name == "content-range") {
            // A second one makes the answer's range unclear: it matches nothing.
            hasContentRange = !hasContentRange && parseContentRange(value, contentRange, rangeTotal);
            if (!hasContentRange) contentRange = ByteRange{1, 0};
        } else if (name == "content-type") {
            if (value.find("multipart/byteranges") != std::string::npos) multipart = true;
        }
    }
    lastStatus_ = status;

    auto statusFailure = [&] {
        out.error = "o servidor respondeu " + std::to_string(status) + " para " + relativePath;
        // A busy server (429, 5xx) may answer later; any other refusal stands.
        out.retryable = status > 499 || status == 429;
    };
    // A refusal's body is only read while it is small; a longer one is dropped with
    // the connection, and the answer still reports its status.
    auto errorBodyTooLong = [&] {
        close();
        statusFailure();
    };
    // The pipeline cannot be trusted past such an answer: drop the connection.
    auto broken = [&](std::string message) {
        out.broke = true;
        fail(std::move(message), true);
    };

    // Interim and unreadable status lines have no place in answers to plain GETs; in a
    // pipeline they would shift every answer after them.
    if (out.pipelined && status < 200) {
        return broken("o servidor respondeu " + std::to_string(status) + " para " + relativePath);
    }

    std::uint64_t maxBytes = request.maxBytes;
    // The body length this answer must have (a pipeline's expected length, a whole object's size).
    bool hasExpected = request.expectedLength.has_value();
    std::uint64_t expected = request.expectedLength.value_or(0);
    const bool ranged = request.range.has_value() && status == 206;
    const bool wanted = status == 200 || ranged;
    if (request.range && status == 206) {
        const ByteRange& asked = *request.range;
        // Neither answer is what was asked: the bytes are not read.
        if (multipart) return fail("resposta em varias partes para " + relativePath, false);
        if (!hasContentRange || contentRange.first != asked.first || contentRange.last != asked.last ||
            (hasLength && !chunked && declaredLength != asked.size()) ||
            (request.objectSize && rangeTotal != std::to_string(*request.objectSize))) {
            return fail("intervalo diferente do pedido na resposta para " + relativePath, false);
        }
        maxBytes = std::min(maxBytes, asked.size());
        hasExpected = false;
    } else if (request.range && status == 200) {
        // The server ignores ranges: the whole object follows, which only a caller that
        // can use it reads.
        if (!request.acceptWhole) return fail("o servidor ignorou o intervalo pedido para " + relativePath, false);
        out.whole = true;
        hasExpected = request.objectSize.has_value();
        expected = request.objectSize.value_or(0);
        if (hasExpected && hasLength && !chunked && declaredLength != expected)
            return fail("tamanho inesperado na resposta para " + relativePath, false);
    }
    if (hasExpected && status == 200 && hasLength && !chunked && declaredLength != expected) {
        return broken("tamanho inesperado na resposta para " + relativePath);
    }

    // The body goes to the sink (a wanted answer with one) or into `body`, as it arrives.
    const bool streaming = wanted && request.sink;
    auto deliver = [&](std::size_t count) {
        const std::string_view piece = reader.view().substr(0, count);
        out.taken += count;
        if (!streaming) {
            body.append(piece);
        } else {
            std::string why;
            if (!request.sink(piece, why)) {
                out.stopped = true;
                fail(why.empty() ? "leitura interrompida para " + relativePath : why, false);
                return false;
            }
        }
        reader.consume(count);
        return true;
    };
    // `length` bytes of body, each piece handed on as it is received.
    auto take = [&](std::uint64_t length) {
        while (length > 0) {
            if (reader.available() == 0 && !reader.receive()) {
                interrupted();
                return false;
            }
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, reader.available()));
            if (!deliver(count)) return false;
            length -= count;
        }
        return true;
    };

    if (chunked) {
        for (;;) {
            std::size_t lineSearched = 0;
            std::size_t sizeEnd;
            while ((sizeEnd = reader.find("\r\n", lineSearched)) == std::string_view::npos) {
                if (reader.available() > lineLimit || !reader.receive()) return interrupted();
            }
            const std::uint64_t size = strtoullSaturating(reader.view().substr(0, sizeEnd), 16);
            reader.consume(sizeEnd + 2);
            // out.taken never exceeds maxBytes, so the subtraction cannot wrap.
            if (size > maxBytes - out.taken) return tooLarge();
            if (!wanted && size > errorBodyLimit - out.taken) return errorBodyTooLong();
            if (!take(size)) return;
            while (reader.available() < 2) {
                if (!reader.receive()) return interrupted();
            }
            reader.consume(2);
            if (size == 0) break;
        }
    } else if (hasLength) {
        if (wanted && declaredLength > maxBytes) return tooLarge();
        if (!wanted && declaredLength > errorBodyLimit) return errorBodyTooLong();
        if (!streaming) body.reserve(static_cast<std::size_t>(declaredLength));
        if (!take(declaredLength)) return;
    } else {
        // Delimited by the end of the connection: everything until the peer closes. A
        // receive that fails for any other reason (an error, a time-out, a trickle) leaves
        // the body cut short, which must not pass for a complete answer.
        for (;;) {
            if (out.taken + reader.available() > maxBytes) return tooLarge();
            if (!wanted && out.taken + reader.available() > errorBodyLimit) return errorBodyTooLong();
            if (reader.available() > 0 && !deliver(reader.available())) return;
            if (!reader.receive()) {
                if (!reader.peerEnded()) return interrupted();
                break;
            }
        }
        if (reader.available() > 0 && !deliver(reader.available())) return;
        close();
    }

    if (ranged && out.taken != request.range->size()) {
        return fail("intervalo diferente do pedido na resposta para " + relativePath, false);
    }
    if (hasExpected && status == 200 && out.taken != expected) {
        if (out.whole) return fail("tamanho inesperado na resposta para " + relativePath, false);
        return broken("tamanho inesperado na resposta para " + relativePath);
    }
    if (closeAfter) {
        // Whatever follows a "close" cannot be an answer of ours.
        if (out.pipelined && reader.available() > 0) out.broke = true;
        close();
    }
    if (!wanted) return statusFailure();
    out.ok = true;
}

bool HttpConnection::queue(HttpRequest request, std::string& error) {
    if (request.range && request.range->first > request.range->last) {
        error = "intervalo de bytes invalido para " + request.path;
        return false;
    }
    waiting_.push_back(std::move(request));
    return true;
}

bool HttpConnection::fillWindow() {
    std::string text;
    const std::size_t most = std::clamp<std::size_t>(window_.requests, 1, pipelineCap);
    while (!waiting_.empty()) {
        const std::uint64_t cost = windowCost(waiting_.front());
        if (!sent_.empty()) {
            if (sent_.size() >= most) break;
            if (window_.bytes != 0 && addSaturating(sentBytes_, cost) > window_.bytes) break;
        }
        // Requests that go out together go in one send, so a window's worth is one segment.
        text += requestText(waiting_.front());
        sentBytes_ = addSaturating(sentBytes_, cost);
        sent_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return text.empty() || sendAll(text);
}

bool HttpConnection::next(HttpAnswer& answer) {
    answer = HttpAnswer();
    if (!unanswered_.empty()) {
        answer.request = std::move(unanswered_.front());
        unanswered_.pop_front();
        return true;
    }
    if (sent_.empty()) {
        if (waiting_.empty()) return false;
        // A new batch: its first answer has the first-byte wait, as a single get has.
        batchFresh_ = !isOpen();
        firstOfBatch_ = true;
        if (batchFresh_ && !open(answer.error)) {
            answer.request = std::move(waiting_.front());
            waiting_.pop_front();
            answer.answered = true;
            answer.retryable = true;
            close();  // the rest come back unanswered
            return true;
        }
    }
    if (!fillWindow()) {
        // A connection that has taken no request yet is at fault; otherwise the server may
        // have closed a kept-alive connection meanwhile, and the requests go again.
        const bool blame = !answeredOnSocket_;
        close();
        answer.request = std::move(unanswered_.front());
        unanswered_.pop_front();
        if (blame) {
            answer.answered = true;
            answer.error = "falha ao enviar o pedido";
            answer.retryable = true;
        }
        return true;
    }

    HttpRequest current = std::move(sent_.front());
    sent_.pop_front();
    const std::uint64_t cost = windowCost(current);
    sentBytes_ = sent_.empty() ? 0 : sentBytes_ - std::min(sentBytes_, cost);
    const bool first = firstOfBatch_;
    firstOfBatch_ = false;
    const bool earlier = answeredOnSocket_;
    Reading reading(answer.body);
    reading.pipelined = true;
    readAnswer(current, first, batchFresh_ && !earlier, reading);
    answer.request = std::move(current);
    // After earlier answers, a connection that ends before this one begins simply did
    // not take it (a keep-alive limit, an idle close): it goes again, not as a failure.
    if (reading.nothing && earlier) {
        answer.body.clear();
        return true;
    }
    answer.answered = true;
    answer.ok = reading.ok;
    answer.status = lastStatus_;
    answer.retryAfter = lastRetryAfter_;
    answer.cacheControl = lastCacheControl_;
    answer.error = reading.error;
    answer.retryable = reading.ok ? false : reading.retryable;
    answer.silent = reading.silent;
    answer.wholeBody = reading.whole;
    answer.brokePipelining = reading.broke;
    answer.sinkStopped = reading.stopped;
    answer.bodyBytes = reading.taken;
    // The next requests go out while the caller works on this answer.
    if (isOpen() && !fillWindow()) close();
    return true;
}

bool HttpConnection::fetch(const std::string& relativePath, std::string& body, std::uint64_t maxBytes,
                           std::string& error) {
    for (int attempt = 0;; ++attempt) {
        bool retryable = true;
        if (get(relativePath, body, maxBytes, error, retryable)) return true;
        if (!retryable || peerSilent_) return false;
        if (attempt == 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * timings_.retryUnitMs));
        if (attempt == 3) return false;
    }
}

}  // namespace orv
