// The HTTP exchange: the input is everything the server sends on one connection, after
// which it closes its sending side. Byte 0 picks a small body limit; the client then
// makes up to four requests for as long as it keeps the connection open, so bytes left
// after one response are read as the next one.
//
// Checked after every exchange: a closed connection holds no pending bytes, a success
// never yields a body above the limit, every failure says why, and refusals for size are
// final and close the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "net/http_connection.h"
#include "net/socket.h"

namespace {

using orv::fuzzing::quoted;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void sendEverything(int socket, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 1) {
            std::fprintf(stderr, "fuzz_http_response: cannot fill the socket pair\n");
            std::abort();
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // 0 to 255 bytes: small enough that inputs can overshoot it cheaply.
    const std::uint64_t maxBytes = data[0];

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    // The inputs are far smaller than the socket buffer, so this never blocks.
    sendEverything(pair[1], data + 1, size - 1);
    ::shutdown(pair[1], SHUT_WR);

    orv::BaseUrl url;
    url.host = "127.0.0.1";
    url.port = 9;
    url.basePath = "/updates/";
    orv::HttpTimings timings;
    timings.connectTimeoutMs = 100;
    timings.socketTimeoutMs = 1000;
    timings.retryUnitMs = 1;
    {
        orv::HttpConnection connection(url, timings);
        // The connection owns this end from here on and closes it.
        connection.socketHandle = pair[0];
        orv::setSocketTimeouts(pair[0], timings.socketTimeoutMs);

        for (int request = 0; request < 4 && connection.isOpen(); ++request) {
            const std::string path = "objects/ab/" + std::to_string(request);
            std::string body = "stale";
            std::string error;
            bool retryable = false;
            const bool ok = connection.get(path, body, maxBytes, error, retryable);

            ORV_FUZZ_CHECK(connection.isOpen() || connection.pending.empty(),
                           "closed connection keeps " + std::to_string(connection.pending.size()) + " pending bytes");
            if (ok) {
                ORV_FUZZ_CHECK(body.size() <= maxBytes, "body of " + std::to_string(body.size()) +
                                                            " bytes above the limit of " + std::to_string(maxBytes));
                continue;
            }
            ORV_FUZZ_CHECK(!error.empty(), "failure without a message");
            if (startsWith(error, "resposta maior que o esperado em ")) {
                ORV_FUZZ_CHECK(error == "resposta maior que o esperado em " + path, "too-large text " + quoted(error));
                ORV_FUZZ_CHECK(!retryable, "a too-large body would be retried");
                ORV_FUZZ_CHECK(!connection.isOpen(), "connection kept after a too-large body");
            } else if (startsWith(error, "o servidor respondeu ")) {
                const std::string tail = " para " + path;
                ORV_FUZZ_CHECK(error.size() > tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0,
                               "status text " + quoted(error));
            } else {
                ORV_FUZZ_CHECK(error == "resposta interrompida" || error == "falha ao enviar o pedido",
                               "unknown message " + quoted(error));
                ORV_FUZZ_CHECK(retryable, "a transport failure would not be retried");
                ORV_FUZZ_CHECK(!connection.isOpen(), "connection kept after a transport failure");
            }
        }
    }
    ::close(pair[1]);
    return 0;
}
