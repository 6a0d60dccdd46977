// A host name with several addresses, made real for this test only: the test binary
// runs itself again in a private mount namespace whose /etc/hosts gives "multi.test"
// the addresses ::1 and then 127.0.0.1.
#include "net/http_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::httpResponse;
using testing::receiveHead;
using testing::ScriptedServer;
using testing::sendBytes;

constexpr const char* insideVariable = "ORV_TEST_PRIVATE_HOSTS";

// Runs this one test again with the private hosts file; false when the machine cannot
// make a mount namespace (not root, no unshare).
bool runInPrivateHosts(const std::string& test, int& status) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) return false;
    testing::TempDir dir;
    testing::writeFile(dir.file("hosts"), "::1 multi.test\n127.0.0.1 multi.test\n");
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string command = std::string(insideVariable) + "=1 unshare -m sh -c 'mount --make-rprivate / && mount --bind " +
                                dir.file("hosts") + " /etc/hosts && exec \"$0\" --gtest_filter=" + test + "' " + self;
    status = std::system(command.c_str());
    return true;
}

SocketHandle listenOnIpv6Loopback(int port) {
    SocketHandle listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    if (listener == invalidSocket || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        if (listener != invalidSocket) closeSocket(listener);
        return invalidSocket;
    }
    return listener;
}

TEST(HttpConnectPosix, EveryAddressOfTheHostIsTriedInOrder) {
    if (std::getenv(insideVariable) == nullptr) {
        int status = 0;
        if (!runInPrivateHosts("HttpConnectPosix.EveryAddressOfTheHostIsTriedInOrder", status)) {
            GTEST_SKIP() << "no private mount namespace on this machine";
        }
        EXPECT_EQ(status, 0);
        return;
    }

    // Only the second address listens: the first is refused, the second is used.
    {
        ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "found"))}});
        BaseUrl url;
        url.host = "multi.test";
        url.port = server.port();
        HttpConnection connection(url, HttpTimings{2000, 2000, 20});
        std::string body;
        std::string error;
        bool retryable = false;
        EXPECT_TRUE(connection.get("x", body, 100, error, retryable)) << error;
        EXPECT_EQ(body, "found");
    }
    // Both listen: the first address wins and the second never sees a connection.
    {
        ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "found"))}});
        SocketHandle first = listenOnIpv6Loopback(server.port());
        ASSERT_NE(first, invalidSocket);
        BaseUrl url;
        url.host = "multi.test";
        url.port = server.port();
        HttpConnection connection(url, HttpTimings{2000, 300, 20});
        std::string body;
        std::string error;
        bool retryable = false;
        EXPECT_FALSE(connection.get("x", body, 100, error, retryable));
        EXPECT_EQ(error, "resposta interrompida");  // the ::1 listener never answers
        EXPECT_TRUE(waitReadable(first, 0));
        EXPECT_EQ(server.connectionsAccepted(), 0u);
        closeSocket(first);
    }
}

}  // namespace
}  // namespace orv
