/*
 * Opens short-lived IPv4 sockets on the loopback address to find a free port or test one. Both the
 * bind and the connect use INADDR_LOOPBACK, so other interfaces are not touched.
 */
#include "testing/ports.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::testing {

int freeLoopbackPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname needs the size of the address buffer here. After the bind to port 0 it fills in
    // the port that the system chose.
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) ::close(probe);
    return port;
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// The probe is a real connection that sends nothing. On a ScriptedServer it would count as
// accepted and use up a script.
bool acceptsOnLoopback(int port) {
    const int probe = connectLoopback(port);
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

}  // namespace orv::testing
