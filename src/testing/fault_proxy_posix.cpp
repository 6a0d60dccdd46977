/*
 * Accepts clients on one thread and serves each connection on a thread of its own. A connection's
 * thread cuts request heads out of the byte stream, has a fault chosen for each, logs it, and then
 * either answers by itself or fetches the real answer and plays the fault on it. lock_ guards the
 * log and the lists of clients and threads, while chooseLock_ lets one request at a time reach the
 * chooser. Waits are short or cut into steps so that stop_ is noticed, and the destructor relies
 * on this to join the threads.
 */
#include "testing/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "testing/ports.h"

namespace orv::testing {

namespace {

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into a plain failure instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to `ms` for bytes; false on time-out, error or stop.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up also wakes poll and counts as readable; the recv that follows then reports the
    // end.
    return ::poll(&p, 1, ms) > 0;
}

// Sleeps in short steps so that the proxy's end is not held up.
void nap(int ms, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The whole answer of the upstream server to one request sent with "Connection: close".
bool forward(int upstreamPort, const std::string& head, std::string& answer) {
    const int fd = connectLoopback(upstreamPort);
    if (fd < 0) return false;
    std::string request = head;
    const auto keep = request.find("Connection: keep-alive");
    // 22 is the length of the text found. With "close" the upstream ends the connection after its
    // answer, which is how the loop below knows the answer is whole.
    if (keep != std::string::npos) request.replace(keep, 22, "Connection: close");
    bool ok = sendAll(fd, request);
    char buffer[65536];
    // The 10 seconds limit each silence, not the whole transfer.
    while (ok && readable(fd, 10000)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The client keeps its connection: the upstream's close is not passed on.
    const auto close = answer.find("Connection: close\r\n");
    const auto headEnd = answer.find("\r\n\r\n");
    // Only a match before the blank line is a header; the same words in a body stay untouched. 19
    // counts the line with its CRLF.
    if (close != std::string::npos && close < headEnd) answer.replace(close, 19, "Connection: keep-alive\r\n");
    // The replacement may have shifted the head's end, so headEnd serves here only to tell that
    // one was found.
    return ok && headEnd != std::string::npos;
}

// Only prepares the socket: the close itself comes from Closer when serve returns, so a return has
// to follow each call.
void hardClose(int fd) {
    linger l{1, 0};  // closed, this sends a reset instead of an orderly end
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

FaultChooser randomFaults(const FaultMix& mix) {
    // Shared, because std::function may be copied and the copies must go on with one sequence. The
    // generator has no lock of its own; FaultProxy calls the chooser under chooseLock_.
    auto generator = std::make_shared<std::mt19937>(mix.seed);
    return [generator, mix](const std::string& path, std::size_t) {
        (void)path;
        // One draw is walked down through the rates. With reset 0.1 and stall 0.2, a draw of 0.25
        // becomes 0.15, then -0.05, and gives a stall. A rate of 0 is not chosen, and what the
        // rates leave of 1 means no fault.
        double r = std::uniform_real_distribution<double>(0.0, 1.0)(*generator);
        if ((r -= mix.reset) < 0) return Fault::reset();
        if ((r -= mix.stall) < 0) return Fault::stall(mix.stallMs);
        if ((r -= mix.busy429) < 0) return Fault::busy(429);
        if ((r -= mix.busy503) < 0) return Fault::busy(503);
        if ((r -= mix.slowFirstByte) < 0) return Fault::slowFirstByte(mix.slowMs);
        if ((r -= mix.truncate) < 0) return Fault::truncate();
        return Fault::none();
    };
}

// The port is left at 0 for the system to pick a free one, and getsockname reads it back. On
// failure port_ stays 0, so started() is false and no thread runs.
FaultProxy::FaultProxy(int upstreamPort, FaultChooser choose)
    : upstreamPort_(upstreamPort), choose_(std::move(choose)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: once the accept thread has been joined, no client or thread can be added, so
// the lists can be walked to the end.
FaultProxy::~FaultProxy() {
    stop_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int fd : clients_) {
            // Shut down, not closed: this wakes a thread waiting on the socket, while the
            // descriptor stays the property of its Closer. Entries of -1 are closed already.
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined without lock_, since each ending thread needs it in Closer; holding it here would
    // deadlock.
    for (auto& thread : threads_) thread.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string FaultProxy::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<std::pair<std::string, Fault::Kind>> FaultProxy::log() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

void FaultProxy::acceptLoop() {
    while (!stop_.load()) {
        if (!readable(listener_, 100)) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard<std::mutex> guard(lock_);
        // A client accepted just as the stop came is closed here and gets no thread.
        if (stop_.load()) {
            ::close(client);
            break;
        }
        clients_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void FaultProxy::serve(int client) {
    // Runs on each way out of serve. The entry becomes -1 under the same lock as the close, so the
    // destructor cannot shut down a descriptor number the system has reused.
    struct Closer {
        FaultProxy& proxy;
        int fd;
        ~Closer() {
            std::lock_guard<std::mutex> guard(proxy.lock_);
            for (auto& open : proxy.clients_) {
                if (open == fd) open = -1;
            }
            ::close(fd);
        }
    } closer{*this, client};
    // Keeps what arrived beyond the current head, so pipelined requests wait here for their turn.
    std::string pending;
    char buffer[65536];
    while (!stop_.load()) {
        std::size_t end;
        // A request is taken to end at its blank line; no body is read.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!readable(client, 200)) {
                if (stop_.load()) return;
                continue;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        const auto space = head.find(' ');
        const auto space2 = head.find(' ', space + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives 2 characters from position
        // 4: "/a".
        std::string path = head.substr(space + 1, space2 - space - 1);
        Fault fault;
        {
            std::lock_guard<std::mutex> guard(chooseLock_);
            // Numbered under the lock, so the chooser sees the numbers in rising order.
            fault = choose_(path, requests_++);
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            log_.emplace_back(path, fault.kind);
        }
        // These faults need no upstream. A continue here goes on to the client's next request, so
        // the connection stays open; a return ends it.
        switch (fault.kind) {
            case Fault::Kind::Reset:
                hardClose(client);
                return;
            case Fault::Kind::Stall:
                nap(fault.milliseconds, stop_);
                hardClose(client);
                return;
            case Fault::Kind::Busy: {
                std::string answer = "HTTP/1.1 " + std::to_string(fault.status) + " Busy\r\nContent-Length: 4\r\n";
                if (fault.retryAfterSeconds >= 0)
                    answer += "Retry-After: " + std::to_string(fault.retryAfterSeconds) + "\r\n";
                if (!sendAll(client, answer + "\r\nbusy")) return;
                continue;
            }
            case Fault::Kind::NotFound:
                if (!sendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) return;
                continue;
            default:
                break;
        }
        if (fault.kind == Fault::Kind::Swap) {
            // The next request, if the client pipelined one: it is already here or comes soon.
            std::size_t nextEnd = pending.find("\r\n\r\n");
            while (nextEnd == std::string::npos && readable(client, 20)) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                nextEnd = pending.find("\r\n\r\n");
            }
            if (nextEnd != std::string::npos) {
                const std::string secondHead = pending.substr(0, nextEnd + 4);
                pending.erase(0, nextEnd + 4);
                const auto at = secondHead.find(' ');
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    log_.emplace_back(secondHead.substr(at + 1, secondHead.find(' ', at + 1) - at - 1), fault.kind);
                }
                // The second request of a swap uses up a number and is logged as Swap, but the
                // chooser is not asked about it.
                ++requests_;
                std::string first, second;
                // Both answers are fetched before a byte is sent, so a failed fetch ends in a
                // reset and not in half a swap.
                if (!forward(upstreamPort_.load(), head, first) || !forward(upstreamPort_.load(), secondHead, second)) {
                    hardClose(client);
                    return;
                }
                ++swapped_;
                if (!sendAll(client, second + first)) return;
                continue;
            }
        }
        std::string answer;
        if (!forward(upstreamPort_.load(), head, answer)) {
            hardClose(client);
            return;
        }
        // The delay comes on top of the time the upstream took.
        if (fault.kind == Fault::Kind::SlowFirstByte) nap(fault.milliseconds, stop_);
        if (fault.kind == Fault::Kind::Truncate || fault.kind == Fault::Kind::StallInBody) {
            const auto headEnd = answer.find("\r\n\r\n") + 4;
            // Sends the whole head and half the body: with a head of 200 bytes and a body of 1000,
            // 700 bytes go out, while the head still announces the full length if the upstream
            // gave one.
            sendAll(client, answer.substr(0, headEnd + (answer.size() - headEnd) / 2));
            if (fault.kind == Fault::Kind::StallInBody) nap(fault.milliseconds, stop_);
            hardClose(client);
            return;
        }
        if (!sendAll(client, answer)) return;
    }
}

}  // namespace orv::testing
