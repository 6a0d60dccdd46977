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
// Send and receive time-outs in milliseconds (SO_RCVTIMEO / SO_SNDTIMEO).
void setSocketTimeouts(SocketHandle socket, int milliseconds);
void setNoDelay(SocketHandle socket);
// Starts the sockets library where the platform needs it (WSAStartup 2.2); harmless elsewhere.
void startSockets();

// Where a non-blocking connect stands.
enum class ConnectState : unsigned char { Pending, Connected, Failed };
// Makes a non-blocking socket for the address and starts its connect. Pending and
// Connected hand the socket over in `socket`; Failed leaves it invalid.
ConnectState startConnect(const addrinfo& address, SocketHandle& socket);
// Waits up to the time-out until at least one of the pending connects has settled, and
// gives each socket its state (Connected only when SO_ERROR reads zero). False when the
// time ran out, or the wait failed, with every state still Pending.
bool waitConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, ConnectState* states);
// Waits up to the time-out until the socket can be read (data, end of stream or a
// pending connection on a listening socket).
bool waitReadable(SocketHandle socket, int milliseconds);
// One send / one receive with flags 0; the result is that of send / recv. Sending to a
// peer that has gone never raises a signal.
int sendSome(SocketHandle socket, const char* data, std::size_t size);
int receiveSome(SocketHandle socket, char* buffer, std::size_t size);

}  // namespace orv
