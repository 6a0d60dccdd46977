// BSD sockets with the Winsock behaviour the client relies on. poll replaces select so
// that a descriptor above FD_SETSIZE cannot overrun an fd_set.
#include "net/socket.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace orv {

namespace {
#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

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
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, flags) == 0;
}

bool lastErrorIsWouldBlock() { return errno == EINPROGRESS; }

void setSocketTimeouts(SocketHandle socket, int milliseconds) {
    timeval value;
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

bool waitConnected(SocketHandle socket, int milliseconds) {
    short revents = 0;
    if (pollOne(socket, POLLOUT, milliseconds, revents) <= 0 || !(revents & POLLOUT)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

bool waitReadable(SocketHandle socket, int milliseconds) {
    short revents = 0;
    return pollOne(socket, POLLIN, milliseconds, revents) > 0 && (revents & (POLLIN | POLLHUP | POLLERR));
}

int sendSome(SocketHandle socket, const char* data, std::size_t size) {
    ssize_t sent;
    do {
        sent = ::send(socket, data, clampLength(size), sendFlags);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

int receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::recv(socket, buffer, clampLength(size), 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

}  // namespace orv
