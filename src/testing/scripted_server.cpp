/*
 * Plays prepared TCP conversations so that tests can see how a client reacts. acceptLoop stores a
 * Connection for each client and starts a thread in play(index), which runs the script of the same
 * index and gets its input through receiveOnce. mutex_ guards the connection list, the records,
 * the times and the marks, while stop_ and stepFailed_ are atomics read without it. The wait
 * methods sleep on changed_, which is notified when a connection is accepted or finished.
 */
#include "testing/scripted_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orv::testing {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait for a socket before a loop looks at stop_ or its deadline again, and the
// quiet time that ends a mark step.
constexpr int pollMs = 20;

// Sockets must be ready before any test body runs, also in tests that construct a
// client before the server.
const bool socketsStarted = [] {
    startSockets();
    return true;
}();

}  // namespace

ScriptStep sendBytes(std::string bytes) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Send;
    step.bytes = std::move(bytes);
    return step;
}

ScriptStep receiveBytes(std::size_t count) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::ReceiveBytes;
    step.count = count;
    return step;
}

ScriptStep receiveHead() {
    ScriptStep step;
    step.kind = ScriptStep::Kind::ReceiveHead;
    return step;
}

ScriptStep pause(int milliseconds) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Sleep;
    step.milliseconds = milliseconds;
    return step;
}

ScriptStep mark() {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Mark;
    return step;
}

ScriptStep closeConnection() { return ScriptStep(); }

std::string httpResponse(int status, std::string_view body, std::string_view extraHeaders) {
    // httpResponse(200, "hello") gives "HTTP/1.1 200 X\r\nContent-Length: 5\r\n\r\nhello". An
    // extra header without its own "\r\n" would use up the line end added after it, leaving no
    // blank line before the body.
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, int stepTimeoutMs)
    : scripts_(std::move(scripts)), stepTimeoutMs_(stepTimeoutMs) {
    (void)socketsStarted;
    startSockets();
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname reads back, so servers running at
    // the same time do not compete for one number.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ == invalidSocket || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "scripted server: cannot listen on 127.0.0.1\n");
        std::abort();
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the socket already listens and port_ is set; a client that connects
    // before this thread runs waits in the listen queue.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    // Set before the joins, because the polling loops end only when they see it. mutex_ must not
    // be held across the joins: play() locks it before it ends.
    stop_ = true;
    acceptThread_.join();
    // The accept thread is gone, so the list no longer changes.
    for (auto& connection : connections_) connection->thread.join();
    closeSocket(listener_);
}

BaseUrl ScriptedServer::baseUrl(const std::string& path) const {
    BaseUrl base;
    parseBaseUrl("http://127.0.0.1:" + std::to_string(port_) + path, base);
    return base;
}

std::size_t ScriptedServer::connectionsAccepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

std::string ScriptedServer::received(std::size_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < connections_.size() ? connections_[connection]->received : std::string();
}

std::vector<Clock::time_point> ScriptedServer::requestTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestTimes_;
}

std::vector<std::size_t> ScriptedServer::marks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_;
}

bool ScriptedServer::waitAccepted(std::size_t connections, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_.size() >= connections; });
}

bool ScriptedServer::waitFinished(std::size_t connections, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t ended = 0;
        // Connections can end in any order, so the whole list is counted: with three accepted,
        // waitFinished(1) is true even if only the third has ended.
        for (const auto& connection : connections_) {
            if (connection->finished) ++ended;
        }
        return ended >= connections;
    });
}

bool ScriptedServer::anyStepFailed() const { return stepFailed_; }

void ScriptedServer::acceptLoop() {
    while (!stop_) {
        if (!waitReadable(listener_, pollMs)) continue;
        SocketHandle accepted = ::accept(listener_, nullptr, nullptr);
        if (accepted == invalidSocket) continue;
        // A client that stops reading must not block a send step for ever.
        setSocketTimeouts(accepted, stepTimeoutMs_);
        // Held until the thread is stored: play() begins by locking the mutex, so it cannot look
        // up its entry while the list is still changing. The index is the new entry's position and
        // also selects its script.
        std::lock_guard<std::mutex> lock(mutex_);
        auto connection = std::make_unique<Connection>();
        connection->socket = accepted;
        const std::size_t index = connections_.size();
        connections_.push_back(std::move(connection));
        connections_.back()->thread = std::thread([this, index] { play(index); });
        changed_.notify_all();
    }
}

bool ScriptedServer::receiveOnce(std::size_t index, Clock::time_point deadline) {
    SocketHandle socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socket = connections_[index]->socket;
    }
    while (!stop_ && Clock::now() < deadline) {
        if (!waitReadable(socket, pollMs)) continue;
        char buffer[16384];
        int got = receiveSome(socket, buffer, sizeof buffer);
        // End of stream and errors give false just as a passed deadline does, so callers cannot
        // tell them apart.
        if (got < 1) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_[index]->received.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return false;
}

void ScriptedServer::play(std::size_t index) {
    SocketHandle socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socket = connections_[index]->socket;
    }
    // Used when the index is past the list. An empty Script inside scripts_ acts differently:
    // without a Close step, the connection goes on recording.
    const Script empty{closeConnection()};
    const Script& script = index < scripts_.size() ? scripts_[index] : empty;
    std::size_t consumed = 0;  // bytes of the record that earlier steps waited for
    auto recordSize = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_[index]->received.size();
    };

    bool closed = false;
    bool peerGone = false;
    for (const ScriptStep& step : script) {
        if (stop_) break;
        // One deadline for the whole step, not for each read, so a client that sends a byte at a
        // time cannot stretch a receive step.
        const auto deadline = Clock::now() + std::chrono::milliseconds(stepTimeoutMs_);
        bool ok = true;
        switch (step.kind) {
            case ScriptStep::Kind::Send: {
                std::size_t sent = 0;
                while (ok && sent < step.bytes.size()) {
                    int result = sendSome(socket, step.bytes.data() + sent, step.bytes.size() - sent);
                    if (result < 1)
                        ok = false;
                    else
                        sent += static_cast<std::size_t>(result);
                }
                break;
            }
            case ScriptStep::Kind::ReceiveBytes:
                while (ok && recordSize() < consumed + step.count) ok = receiveOnce(index, deadline);
                // Surplus bytes count for later steps: if 15 bytes arrive during receiveBytes(10),
                // consumed becomes 10 and a following receiveBytes(5) passes without reading.
                if (ok) consumed += step.count;
                break;
            case ScriptStep::Kind::ReceiveHead:
                for (;;) {
                    std::size_t end;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        // Searching from consumed after each read finds a blank line split over
                        // two reads and does not match an earlier head again. For "GET /
                        // HTTP/1.1\r\n\r\n" at the start of the record, end is 14 and consumed
                        // becomes 18.
                        end = connections_[index]->received.find("\r\n\r\n", consumed);
                        if (end != std::string::npos) {
                            consumed = end + 4;
                            // This is when the step finds the head; one that arrived during an
                            // earlier pause is stamped only now.
                            requestTimes_.push_back(Clock::now());
                            break;
                        }
                    }
                    if (!receiveOnce(index, deadline)) {
                        ok = false;
                        break;
                    }
                }
                break;
            case ScriptStep::Kind::Sleep: {
                // Slept in short slices so that stop_ can cut it short. Nothing is read meanwhile,
                // so client data waits in the socket and not in the record.
                const auto until = Clock::now() + std::chrono::milliseconds(step.milliseconds);
                while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            }
            case ScriptStep::Kind::Mark: {
                // Take what has already arrived, then note the total.
                while (receiveOnce(index, Clock::now() + std::chrono::milliseconds(pollMs))) {
                }
                std::lock_guard<std::mutex> lock(mutex_);
                // consumed is left alone, so later receive steps can still use the bytes counted
                // here.
                marks_.push_back(connections_[index]->received.size());
                break;
            }
            case ScriptStep::Kind::Close:
                closed = true;
                break;
        }
        if (!ok) {
            // Expected when a test's client gives up first; recorded for tests that care.
            stepFailed_ = true;
            peerGone = true;
            break;
        }
        if (closed) break;
    }

    if (!closed && !peerGone) {
        // Keep recording what the client sends until it closes.
        while (!stop_ && receiveOnce(index, Clock::now() + std::chrono::milliseconds(stepTimeoutMs_))) {
        }
    }
    // An orderly end of stream first, so the client reads everything that was sent.
#ifdef _WIN32
    ::shutdown(socket, SD_SEND);
#else
    ::shutdown(socket, SHUT_WR);
#endif
    // Closing the socket and setting finished under one lock means that a test released by
    // waitFinished finds the socket already closed.
    std::lock_guard<std::mutex> lock(mutex_);
    closeSocket(socket);
    connections_[index]->socket = invalidSocket;
    connections_[index]->finished = true;
    changed_.notify_all();
}

}  // namespace orv::testing
