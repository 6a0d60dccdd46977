/*
 * Opens, waits on and moves bytes over TCP-style sockets through Winsock. startSockets has to run
 * first, because Winsock refuses the other calls until WSAStartup has succeeded. startConnect
 * begins a connect without blocking and hands back a socket that is Connected or Pending; Pending
 * ones go to waitConnects, which tells per socket how they ended. Such a socket stays non-blocking
 * until setNonBlocking turns that off, and the limits of setSocketTimeouts act only on blocking
 * calls. The caller closes what it was given with closeSocket.
 */
#include "net/socket.h"

#include <climits>

namespace orv {

namespace {
// send and recv take an int, so a larger size would turn negative or wrap in the cast. Clamping
// only makes the transfer shorter.
int clampLength(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }
}  // namespace

void closeSocket(SocketHandle socket) { ::closesocket(socket); }

bool setNonBlocking(SocketHandle socket, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(socket, FIONBIO, &mode) == 0;
}

void setSocketTimeouts(SocketHandle socket, int milliseconds) {
    // Winsock takes these two options as a DWORD of milliseconds, not as a timeval; 0 means no
    // limit.
    DWORD value = static_cast<DWORD>(milliseconds);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

void setNoDelay(SocketHandle socket) {
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void startSockets() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

ConnectState startConnect(const addrinfo& address, SocketHandle& socket) {
    // Stays invalidSocket on every Failed return, so the caller has nothing to close then.
    socket = invalidSocket;
    SocketHandle candidate = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (candidate == invalidSocket) return ConnectState::Failed;
    if (!setNonBlocking(candidate, true)) {
        ::closesocket(candidate);
        return ConnectState::Failed;
    }
    ConnectState state = ConnectState::Connected;
    if (::connect(candidate, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        // WSAEWOULDBLOCK is the normal answer of a non-blocking connect still under way. The error
        // is read before closesocket, which could overwrite it.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            ::closesocket(candidate);
            return ConnectState::Failed;
        }
        state = ConnectState::Pending;
    }
    socket = candidate;
    return state;
}

bool waitConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, ConnectState* states) {
    // Done for the full count before it is cut, so sockets beyond FD_SETSIZE, and all of them
    // after a timeout or a select error, read as Pending.
    for (std::size_t i = 0; i < count; ++i) states[i] = ConnectState::Pending;
    // An fd_set holds FD_SETSIZE sockets; the race never has more in flight.
    if (count > FD_SETSIZE) count = FD_SETSIZE;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    for (std::size_t i = 0; i < count; ++i) {
        FD_SET(sockets[i], &writeSet);
        FD_SET(sockets[i], &exceptSet);
    }
    timeval limit;
    // 2500 ms becomes 2 s and 500000 µs.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    // Winsock reports a connect that failed in the exception set, one that succeeded in
    // the write set. The first argument is ignored by Winsock.
    if (::select(0, nullptr, &writeSet, &exceptSet, &limit) <= 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (FD_ISSET(sockets[i], &exceptSet)) {
            states[i] = ConnectState::Failed;
        } else if (FD_ISSET(sockets[i], &writeSet)) {
            // Being writable is not taken as proof: SO_ERROR must also read 0. A failed socket is
            // only marked here, not closed.
            int error = 0;
            int length = sizeof error;
            const bool clean =
                ::getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
                error == 0;
            states[i] = clean ? ConnectState::Connected : ConnectState::Failed;
        }
    }
    return true;
}

// False on timeout and on error alike. True also when the peer has closed the connection, where
// receiveSome then returns 0.
bool waitReadable(SocketHandle socket, int milliseconds) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(socket, &readSet);
    timeval limit;
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    return ::select(0, &readSet, nullptr, nullptr, &limit) > 0 && FD_ISSET(socket, &readSet);
}

// May send fewer bytes than asked, so the caller has to go on from the returned count; a negative
// result is an error.
int sendSome(SocketHandle socket, const char* data, std::size_t size) {
    return ::send(socket, data, clampLength(size), 0);
}

int receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    return ::recv(socket, buffer, clampLength(size), 0);
}

}  // namespace orv
