#include "net/socket.h"

#include <climits>

namespace orv {

namespace {
int clampLength(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }
}  // namespace

void closeSocket(SocketHandle socket) { ::closesocket(socket); }

bool setNonBlocking(SocketHandle socket, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(socket, FIONBIO, &mode) == 0;
}

bool lastErrorIsWouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

void setSocketTimeouts(SocketHandle socket, int milliseconds) {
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

bool waitConnected(SocketHandle socket, int milliseconds) {
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(socket, &writeSet);
    FD_SET(socket, &exceptSet);
    timeval limit;
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    // The first argument is ignored by Winsock; it is given as the classic form has it.
    int ready = ::select(static_cast<int>(socket + 1), nullptr, &writeSet, &exceptSet, &limit);
    if (ready <= 0 || !FD_ISSET(socket, &writeSet)) return false;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return false;
    return error == 0;
}

bool waitReadable(SocketHandle socket, int milliseconds) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(socket, &readSet);
    timeval limit;
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    return ::select(0, &readSet, nullptr, nullptr, &limit) > 0 && FD_ISSET(socket, &readSet);
}

int sendSome(SocketHandle socket, const char* data, std::size_t size) {
    return ::send(socket, data, clampLength(size), 0);
}

int receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    return ::recv(socket, buffer, clampLength(size), 0);
}

}  // namespace orv
