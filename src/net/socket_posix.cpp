// BSD sockets with the Winsock behaviour the client relies on. poll replaces select so
// that a descriptor above FD_SETSIZE cannot overrun an fd_set.
#include "net/socket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace orv {

namespace {
#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

// Keeps the length within int, so the count that send or recv returns survives the cast to int in
// sendSome and receiveSome. A larger buffer is handled only in part by one call.
std::size_t clampLength(std::size_t size) { return size > INT_MAX ? INT_MAX : size; }

// poll with the time-out kept across interruptions by signals.
int pollOne(SocketHandle socket, short events, int milliseconds, short& revents) {
    pollfd entry{socket, events, 0};
    int result;
    do {
        result = ::poll(&entry, 1, milliseconds);
    } while (result < 0 && errno == EINTR);
    revents = entry.revents;
    return result;
}
}  // namespace

void closeSocket(SocketHandle socket) { ::close(socket); }

bool setNonBlocking(SocketHandle socket, bool on) {
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    // F_SETFL replaces the whole set of status flags, so the new value is built from the current
    // one and differs only in O_NONBLOCK.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, flags) == 0;
}

void setSocketTimeouts(SocketHandle socket, int milliseconds) {
    timeval value;
    // The time-out is split into whole seconds and the rest in microseconds: 2500 ms becomes 2 and
    // 500000.
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void setNoDelay(SocketHandle socket) {
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    // Where send has no MSG_NOSIGNAL, the socket itself must not raise SIGPIPE.
    ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

void startSockets() {}

// The new descriptor stays in candidate until the connect has succeeded or is under way. Each
// failure after its creation closes it first, so on Failed the caller has nothing to close.
ConnectState startConnect(const addrinfo& address, SocketHandle& socket) {
    socket = invalidSocket;
    SocketHandle candidate = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (candidate == invalidSocket) return ConnectState::Failed;
    if (!setNonBlocking(candidate, true)) {
        ::close(candidate);
        return ConnectState::Failed;
    }
    ConnectState state = ConnectState::Connected;
    if (::connect(candidate, address.ai_addr, address.ai_addrlen) != 0) {
        // An interrupted connect goes on in the background, like one in progress.
        if (errno != EINPROGRESS && errno != EINTR) {
            ::close(candidate);
            return ConnectState::Failed;
        }
        state = ConnectState::Pending;
    }
    socket = candidate;
    return state;
}

bool waitConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, ConnectState* states) {
    std::vector<pollfd> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = pollfd{sockets[i], POLLOUT, 0};
        states[i] = ConnectState::Pending;
    }
    // The end time is fixed once and the time left is worked out again before each poll, so
    // signals cannot stretch the wait. Once it has passed, left is held at 0, because a negative
    // time-out would make poll wait without limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int ready;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready =
            ::poll(entries.data(), static_cast<nfds_t>(count), left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // No event means this connect has not settled; it stays Pending while others in the same
        // call get their result.
        if (entries[i].revents == 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        // A connect that failed also makes its socket writable, so POLLOUT alone proves nothing.
        // SO_ERROR holds the outcome, and reading it clears it.
        const bool clean = ::getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        states[i] = clean && (entries[i].revents & POLLOUT) && !(entries[i].revents & (POLLERR | POLLHUP))
                        ? ConnectState::Connected
                        : ConnectState::Failed;
    }
    return true;
}

bool waitReadable(SocketHandle socket, int milliseconds) {
    short revents = 0;
    // Hang-up and error count as readable too, since a receive then returns at once and reports
    // what happened. A time-out and a failed poll both give false.
    return pollOne(socket, POLLIN, milliseconds, revents) > 0 && (revents & (POLLIN | POLLHUP | POLLERR));
}

int sendSome(SocketHandle socket, const char* data, std::size_t size) {
    ssize_t sent;
    do {
        // Only an interruption is retried. The result may be less than size, and the caller has to
        // send the remainder; other errors come back as -1 with errno set.
        sent = ::send(socket, data, clampLength(size), sendFlags);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

int receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    ssize_t got;
    do {
        // For a stream socket and a size above zero, 0 means the peer has ended its side, so it is
        // passed on as it is and not retried.
        got = ::recv(socket, buffer, clampLength(size), 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

}  // namespace orv
