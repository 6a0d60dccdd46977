// Connection racing: the order of the attempts, and races over loopback addresses where
// ::1 stands for a broken IPv6 route (a listener whose accept queue is full drops every
// further SYN, so a connect to it hangs as over a route that swallows packets).
#include "net/connect_race.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <unistd.h>
#endif

#include "net/http_connection.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::httpResponse;
using testing::receiveHead;
using testing::ScriptedServer;
using testing::sendBytes;

TEST(RaceOrder, Ipv6AndIpv4TakeTurnsIpv6First) {
    const bool v6 = true;
    const bool v4 = false;
    struct Case {
        std::vector<bool> families;
        std::vector<std::size_t> order;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{v4}, {0}},
        {{v6, v6, v4, v4}, {0, 2, 1, 3}},
        {{v4, v4, v6}, {2, 0, 1}},  // the resolver put IPv4 first: IPv6 still starts
        {{v4, v6, v4, v4}, {1, 0, 2, 3}},
        {{v6, v4, v6, v6, v4}, {0, 1, 2, 4, 3}},
        {{v6, v6, v6}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.families));
        EXPECT_EQ(raceOrder(c.families), c.order);
    }
}

// Loopback addresses with a port, as a getaddrinfo list.
class AddressList {
public:
    void addIpv6(int port) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        add(&address, sizeof address, AF_INET6);
    }
    void addIpv4(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        add(&address, sizeof address, AF_INET);
    }
    const addrinfo* head() {
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            infos_[i].ai_addr = reinterpret_cast<sockaddr*>(&storage_[i]);
            infos_[i].ai_next = i + 1 < infos_.size() ? &infos_[i + 1] : nullptr;
        }
        return infos_.empty() ? nullptr : &infos_[0];
    }

private:
    void add(const void* address, std::size_t length, int family) {
        storage_.emplace_back();
        std::memcpy(&storage_.back(), address, length);
        addrinfo info{};
        info.ai_family = family;
        info.ai_socktype = SOCK_STREAM;
        info.ai_protocol = IPPROTO_TCP;
        info.ai_addrlen = static_cast<decltype(info.ai_addrlen)>(length);
        infos_.push_back(info);
    }
    std::deque<sockaddr_storage> storage_;
    std::vector<addrinfo> infos_;
};

// A listener on ::1 that completes no more handshakes: its accept queue is filled by
// connections nobody accepts, until one stays pending.
class BlackHole {
public:
    explicit BlackHole(int port) {
        listener_ = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        if (listener_ == invalidSocket ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            return;
        }
        AddressList self;
        self.addIpv6(port);
        for (int i = 0; i < 16 && !ready_; ++i) {
            SocketHandle filler = invalidSocket;
            if (startConnect(*self.head(), filler) == ConnectState::Failed) return;
            fillers_.push_back(filler);
            ConnectState state = ConnectState::Pending;
            waitConnects(&filler, 1, 300, &state);
            ready_ = state == ConnectState::Pending;
        }
    }
    ~BlackHole() {
        for (SocketHandle filler : fillers_) closeSocket(filler);
        if (listener_ != invalidSocket) closeSocket(listener_);
    }
    bool ready() const { return ready_; }

private:
    SocketHandle listener_ = invalidSocket;
    std::vector<SocketHandle> fillers_;
    bool ready_ = false;
};

// A port on 127.0.0.1 and ::1 that nobody listens on (bound once, then released).
int unusedPort() {
    ScriptedServer probe({});
    return probe.port();
}

int peerFamily(SocketHandle socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
    return peer.ss_family;
}

// The verdicts need no clock: a head start or a time-out that did not work as it should
// makes the race end on the wrong address or with none.
TEST(ConnectRace, TheFirstToConnectWinsAndTheOthersAreClosed) {
    startSockets();
    {
        SCOPED_TRACE("refused IPv6: IPv4 starts at once, not after the head start");
        ScriptedServer server(std::vector<testing::Script>(1));
        AddressList addresses;
        addresses.addIpv6(server.port());  // nobody listens on ::1 at this port
        addresses.addIpv4(server.port());
        const SocketHandle socket = raceConnect(addresses.head(), 3000, 60000);
        ASSERT_NE(socket, invalidSocket);
        EXPECT_EQ(peerFamily(socket), AF_INET);
        closeSocket(socket);
    }
    {
        SCOPED_TRACE("broken IPv6: IPv4 starts after the head start and wins");
        ScriptedServer server(std::vector<testing::Script>(1));
        BlackHole hole(server.port());
        if (!hole.ready()) GTEST_SKIP() << "no black hole on ::1 on this machine";
        AddressList addresses;
        addresses.addIpv6(server.port());
        addresses.addIpv4(server.port());
        const SocketHandle socket = raceConnect(addresses.head(), 5000, 100);
        ASSERT_NE(socket, invalidSocket);
        EXPECT_EQ(peerFamily(socket), AF_INET);
        EXPECT_TRUE(server.waitAccepted(1));
        closeSocket(socket);
    }
    {
        SCOPED_TRACE("every address refused or silent: no socket within the time-out");
        const int port = unusedPort();
        BlackHole hole(port);
        if (!hole.ready()) GTEST_SKIP() << "no black hole on ::1 on this machine";
        AddressList addresses;
        addresses.addIpv6(port);
        addresses.addIpv4(port);
        addresses.addIpv4(unusedPort());
        EXPECT_EQ(raceConnect(addresses.head(), 400, 50), invalidSocket);
        EXPECT_EQ(raceConnect(nullptr, 400, 50), invalidSocket);
    }
}

// Both addresses listen; IPv6 comes first and is answered at once, so IPv4 is never
// asked: the race does not open connections it does not need.
TEST(ConnectRace, AnAnsweringFirstAddressLeavesTheSecondUnasked) {
    startSockets();
    ScriptedServer server(std::vector<testing::Script>(1));
    SocketHandle first = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(first, invalidSocket);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin6_addr = in6addr_loopback;
    if (::bind(first, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(first, 4) != 0) {
        closeSocket(first);
        GTEST_SKIP() << "no ::1 on this machine";
    }
    AddressList addresses;
    addresses.addIpv4(server.port());
    addresses.addIpv6(server.port());
    const SocketHandle socket = raceConnect(addresses.head(), 3000, 2000);
    ASSERT_NE(socket, invalidSocket);
    EXPECT_EQ(peerFamily(socket), AF_INET6);
    closeSocket(socket);
    EXPECT_EQ(server.connectionsAccepted(), 0u);
    closeSocket(first);
}

// A real name: "race.test" is ::1 (black-holed) and 127.0.0.1 in a hosts file of this
// test's own, bound over /etc/hosts in a private mount namespace. Natively the test runs
// itself again inside one; under wine, tests/e2e/net_race_wine.sh runs it inside one.
constexpr const char* privateHostsVariable = "ORV_TEST_RACE_HOSTS";
constexpr const char* raceHosts = "::1 race.test\n127.0.0.1 race.test\n";

#ifndef _WIN32
// Runs one test again with the private hosts file; false when the machine cannot make a
// mount namespace (not root, no unshare).
bool runWithPrivateHosts(const std::string& test, int& status) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) return false;
    testing::TempDir dir;
    testing::writeFile(dir.file("hosts"), raceHosts);
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string command = std::string(privateHostsVariable) +
                                "=1 unshare -m sh -c 'mount --make-rprivate / && mount --bind " + dir.file("hosts") +
                                " /etc/hosts && exec \"$0\" --gtest_filter=" + test + "' " + self;
    status = std::system(command.c_str());
    return true;
}
#endif

TEST(ConnectRaceByName, ABrokenIpv6AddressOfTheNameFallsToIpv4) {
    if (std::getenv(privateHostsVariable) == nullptr) {
#ifdef _WIN32
        GTEST_SKIP() << "runs in net_race_wine.sh, with a private hosts file";
#else
        int status = 0;
        if (!runWithPrivateHosts("ConnectRaceByName.ABrokenIpv6AddressOfTheNameFallsToIpv4", status)) {
            GTEST_SKIP() << "no private mount namespace on this machine";
        }
        EXPECT_EQ(status, 0);
        return;
#endif
    }
    ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "found"))}});
    BlackHole hole(server.port());
    if (!hole.ready()) GTEST_SKIP() << "no black hole on ::1 on this machine";
    BaseUrl url;
    url.host = "race.test";
    url.port = server.port();
    // The product's connect time-out and head start.
    HttpConnection connection(url, HttpTimings{10000, 5000, 20});
    std::string body;
    std::string error;
    bool retryable = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection.get("x", body, 100, error, retryable)) << error;
    // For bench/README.md (the wine figure); not a verdict.
    std::printf("GET by race.test: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(body, "found");
    EXPECT_EQ(peerFamily(connection.socketHandle), AF_INET);
}

}  // namespace
}  // namespace orv
