// A peer on 127.0.0.1 that answers each HTTP request from a table (path -> scripted
// reply, 404 otherwise), so that an update run's several connections (its own and one
// per download worker) need no fixed order. Replies can trickle, stall, repeat for ever
// or close early. It runs in the test's process, natively and under wine.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "testing/scripted_server.h"

namespace orv::testing {

using RoutedClock = std::chrono::steady_clock;

// What the peer sends for one request: `bytes` at once, then `slow` one byte at a
// time, then `repeat` over and over until the client hangs up.
struct Reply {
    std::string bytes;
    std::string slow;
    int byteDelayMs = 0;
    std::string repeat;
    bool closeAfter = false;
    int firstByteDelayMs = 0;  // before anything is sent
};

inline Reply answer(int status, std::string_view body, std::string_view extraHeaders = {}) {
    return Reply{httpResponse(status, body, extraHeaders), {}, 0, {}, false};
}
inline Reply ok(std::string_view body) { return answer(200, body); }

// How a served file answers a "Range: bytes=A-B" request.
enum class Ranges {
    Honoured,    // 206 with the bytes asked for
    Ignored,     // 200 with the whole file, as a server with ranges turned off does
    WrongBytes,  // 206 with the right headers over bytes of which one is changed
};

class RoutedServer {
public:
    // A client that never stops reading an endless reply would hang the test; the peer
    // gives up after this much, and the cases check they never got near it.
    static constexpr std::uint64_t endlessCap = 256ull << 20;

    RoutedServer() {
        startSockets();
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ == invalidSocket ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 32) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(stderr, "routed server: cannot listen on 127.0.0.1\n");
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~RoutedServer() {
        stop_ = true;
        acceptThread_.join();
        for (auto& thread : connectionThreads_) thread.join();
        closeSocket(listener_);
    }

    RoutedServer(const RoutedServer&) = delete;
    RoutedServer& operator=(const RoutedServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    void route(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(reply);
    }

    // A file served whole or by single ranges (A-B, both within it; anything else 416).
    void file(const std::string& path, std::string content, Ranges ranges = Ranges::Honoured) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[path] = {std::move(content), ranges};
    }

    // The next `count` requests for the path get `reply` instead of what is served there.
    void failFirst(const std::string& path, int count, Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_[path] = {count, std::move(reply)};
    }

    void forget(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.erase(path);
        routes_.erase(path);
    }

    // Paths (relative to "/") in the order their requests arrived.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    void forgetRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }
    std::size_t count(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                      [&](const std::string& p) { return p.rfind(prefix, 0) == 0; }));
    }

    // Bytes that left the peer since the last reset: what the client took in, plus at
    // most the sockets' buffers.
    std::uint64_t bytesSent() const { return sent_.load(); }
    void resetSent() { sent_ = 0; }

    // Waits until every connection has ended (the client closed them all and the
    // replies stopped), so that the count of bytes sent is final.
    bool waitIdle(int timeoutMs = 10000) const {
        const auto until = RoutedClock::now() + std::chrono::milliseconds(timeoutMs);
        while (active_.load() > 0) {
            if (RoutedClock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void acceptLoop() {
        while (!stop_) {
            if (!waitReadable(listener_, 20)) continue;
            SocketHandle accepted = ::accept(listener_, nullptr, nullptr);
            if (accepted == invalidSocket) continue;
            // A client that stops reading must not block a send for ever.
            setSocketTimeouts(accepted, 5000);
            ++active_;
            connectionThreads_.emplace_back([this, accepted] { serve(accepted); });
        }
    }

    bool sendOrStop(SocketHandle socket, const char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            if (stop_) return false;
            int result = sendSome(socket, data + done, size - done);
            if (result < 1) return false;
            done += static_cast<std::size_t>(result);
            sent_ += static_cast<std::uint64_t>(result);
        }
        return true;
    }

    bool pauseOrStop(int milliseconds) {
        const auto until = RoutedClock::now() + std::chrono::milliseconds(milliseconds);
        while (RoutedClock::now() < until) {
            if (stop_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Plays one reply; false when the connection is to end.
    bool play(SocketHandle socket, const Reply& reply) {
        if (!pauseOrStop(reply.firstByteDelayMs)) return false;
        if (!sendOrStop(socket, reply.bytes.data(), reply.bytes.size())) return false;
        for (char byte : reply.slow) {
            if (!pauseOrStop(reply.byteDelayMs) || !sendOrStop(socket, &byte, 1)) return false;
        }
        if (!reply.repeat.empty()) {
            for (std::uint64_t total = 0; total < endlessCap; total += reply.repeat.size()) {
                if (!sendOrStop(socket, reply.repeat.data(), reply.repeat.size())) return false;
            }
            return false;
        }
        return !reply.closeAfter;
    }

    void serve(SocketHandle socket) {
        std::string received;
        auto idleSince = RoutedClock::now();
        while (!stop_) {
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (RoutedClock::now() - idleSince > std::chrono::seconds(30)) break;
                if (!waitReadable(socket, 20)) continue;
                char buffer[16384];
                int got = receiveSome(socket, buffer, sizeof buffer);
                if (got < 1) break;
                received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // "GET /path HTTP/1.1": the path between the first two spaces, without its "/".
            const std::string line = received.substr(0, received.find("\r\n"));
            const std::string head = received.substr(0, end + 2);
            received.erase(0, end + 4);
            const std::size_t first = line.find(' ');
            const std::size_t second = line.find(' ', first + 1);
            std::string path = first == std::string::npos ? std::string() : line.substr(first + 1, second - first - 1);
            if (!path.empty() && path[0] == '/') path.erase(0, 1);

            Reply reply = answer(404, "");
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(path);
                auto found = routes_.find(path);
                if (found != routes_.end()) reply = found->second;
                auto served = files_.find(path);
                if (served != files_.end()) reply = fileReply(served->second, head);
                auto fault = faults_.find(path);
                if (fault != faults_.end() && fault->second.first > 0) {
                    --fault->second.first;
                    reply = fault->second.second;
                }
            }
            if (!play(socket, reply)) break;
            idleSince = RoutedClock::now();
        }
#ifdef _WIN32
        ::shutdown(socket, SD_SEND);
#else
        ::shutdown(socket, SHUT_WR);
#endif
        closeSocket(socket);
        --active_;
    }

    struct Served {
        std::string content;
        Ranges ranges = Ranges::Honoured;
    };

    static Reply fileReply(const Served& served, const std::string& head) {
        const std::size_t at = head.find("\r\nRange: bytes=");
        if (at == std::string::npos || served.ranges == Ranges::Ignored) return ok(served.content);
        const std::size_t from = at + 15;
        const std::size_t dash = head.find('-', from);
        const std::size_t stop = head.find("\r\n", from);
        const std::uint64_t size = served.content.size();
        const std::uint64_t first = std::strtoull(head.substr(from, dash - from).c_str(), nullptr, 10);
        const std::uint64_t last = std::strtoull(head.substr(dash + 1, stop - dash - 1).c_str(), nullptr, 10);
        if (dash == std::string::npos || first > last || last >= size)
            return answer(416, "", "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        std::string body = served.content.substr(first, last - first + 1);
        if (served.ranges == Ranges::WrongBytes) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 1);
        return answer(206, body,
                      "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                          std::to_string(size) + "\r\n");
    }

    SocketHandle listener_ = invalidSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> active_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::map<std::string, Served> files_;
    std::map<std::string, std::pair<int, Reply>> faults_;
    std::vector<std::string> requests_;
    std::thread acceptThread_;
    std::vector<std::thread> connectionThreads_;  // only the accept thread adds to it
};

}  // namespace orv::testing
