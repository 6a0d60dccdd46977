// The sockets seam: Winsock 2 on Windows, BSD sockets elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#endif

namespace orv {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline const SocketHandle invalidSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle invalidSocket = -1;
#endif

void closeSocket(SocketHandle socket);
bool setNonBlocking(SocketHandle socket, bool on);
// The last socket call failed because a non-blocking connect is still in progress.
bool lastErrorIsWouldBlock();
// Send and receive time-outs in milliseconds (SO_RCVTIMEO / SO_SNDTIMEO).
void setSocketTimeouts(SocketHandle socket, int milliseconds);
void setNoDelay(SocketHandle socket);
// Starts the sockets library where the platform needs it (WSAStartup 2.2); harmless elsewhere.
void startSockets();

// Waits up to the time-out for a non-blocking connect to finish; true only when the
// socket became writable and SO_ERROR reads zero.
bool waitConnected(SocketHandle socket, int milliseconds);
// Waits up to the time-out until the socket can be read (data, end of stream or a
// pending connection on a listening socket).
bool waitReadable(SocketHandle socket, int milliseconds);
// One send / one receive with flags 0; the result is that of send / recv. Sending to a
// peer that has gone never raises a signal.
int sendSome(SocketHandle socket, const char* data, std::size_t size);
int receiveSome(SocketHandle socket, char* buffer, std::size_t size);

}  // namespace orv
