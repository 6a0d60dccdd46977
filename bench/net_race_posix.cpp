// What a broken IPv6 address and a hanging first mirror cost, with the product's waits
// (HttpTimings defaults), each against the same request without the fault:
//   - broken IPv6: open and GET by a name that is ::1 (black-holed: a listener with a
//     full accept queue drops every SYN) and 127.0.0.1, against the same GET to 127.0.0.1;
//   - hanging first mirror: the release pointer from two mirrors, the first accepting and
//     never answering, against the pointer from the second alone.
// The name comes from a hosts file bound over /etc/hosts in a mount namespace of this
// process's own (root). Built only from calls the engine has long had, so that the same
// file measures an older tree too (bench/net_race.sh).
//
//   bench_net_race_posix [--rounds N] [--only ipv6|mirror]
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_connection.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "update/remote/mirror_fetch.h"

namespace {

using namespace orv;
using testing::httpResponse;
using testing::pause;
using testing::receiveHead;
using testing::Script;
using testing::ScriptedServer;
using testing::sendBytes;
using Clock = std::chrono::steady_clock;

// ::1 at `port`, completing no more handshakes (its accept queue filled, nobody accepts).
class BlackHole {
public:
    explicit BlackHole(int port) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        listener_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            return;
        }
        for (int i = 0; i < 16 && !ready_; ++i) {
            const int filler = ::socket(AF_INET6, SOCK_STREAM, 0);
            fillers_.push_back(filler);
            setNonBlocking(filler, true);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Still connecting after 300 ms: the queue is full.
            ready_ = !waitReadable(filler, 0) && !writableWithin(filler, 300);
        }
    }
    ~BlackHole() {
        for (int filler : fillers_) ::close(filler);
        if (listener_ >= 0) ::close(listener_);
    }
    bool ready() const { return ready_; }

private:
    static bool writableWithin(int socket, int milliseconds) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
        return ::select(socket + 1, nullptr, &set, nullptr, &limit) > 0;
    }
    int listener_ = -1;
    std::vector<int> fillers_;
    bool ready_ = false;
};

bool privateHosts(const std::string& hostsFile) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / peer[i]);
    std::printf("%-22s %8.3f s (%.3f to %.3f)  peer %7.4f s  ratio %.0f\n", what, median(ours),
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()), median(peer),
                median(ratios));
}

// One GET of "x" by `host` from `server`'s port; its time, or a negative one on failure.
double timedGet(const std::string& host, int port) {
    BaseUrl url;
    url.host = host;
    url.port = port;
    const auto start = Clock::now();
    HttpConnection connection(url);
    std::string body;
    std::string error;
    bool retryable = false;
    if (!connection.get("x", body, 100, error, retryable)) {
        std::fprintf(stderr, "GET by %s failed: %s\n", host.c_str(), error.c_str());
        return -1;
    }
    return seconds(Clock::now() - start);
}

int brokenIpv6(int rounds) {
    const Script answer{receiveHead(), sendBytes(httpResponse(200, "found"))};
    ScriptedServer server(std::vector<Script>(2 * rounds, answer));
    BlackHole hole(server.port());
    if (!hole.ready()) {
        std::fprintf(stderr, "no black hole on ::1\n");
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> peer;
    for (int i = 0; i < rounds; ++i) {
        peer.push_back(timedGet("127.0.0.1", server.port()));
        ours.push_back(timedGet("race.test", server.port()));
        if (peer.back() < 0 || ours.back() < 0) return 1;
    }
    report("broken IPv6", ours, peer);
    return 0;
}

// The pointer from `urls` as the run's check asks it: each mirror in turn until one gives it.
double timedPointer(const std::vector<BaseUrl>& urls) {
    const auto start = Clock::now();
    for (const BaseUrl& url : urls) {
        HttpConnection connection(url);
        std::string body;
        std::string error;
        if (connection.fetch("latest", body, 65536, error)) return seconds(Clock::now() - start);
    }
    std::fprintf(stderr, "no mirror gave the pointer\n");
    return -1;
}

int hangingMirror(int rounds) {
    ScriptedServer good(std::vector<Script>(2 * rounds, Script{receiveHead(), sendBytes(httpResponse(200, "ptr"))}));
    ScriptedServer silent(std::vector<Script>(4 * rounds, Script{receiveHead(), pause(600000)}), 600000);
    std::vector<double> ours;
    std::vector<double> peer;
    for (int i = 0; i < rounds; ++i) {
        peer.push_back(timedPointer({good.baseUrl()}));
        ours.push_back(timedPointer({silent.baseUrl(), good.baseUrl()}));
        if (peer.back() < 0 || ours.back() < 0) return 1;
    }
    report("hanging first mirror", ours, peer);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_net_race_posix [--rounds N] [--only ipv6|mirror]\n");
            return 2;
        }
    }
    startSockets();
    orv::testing::TempDir dir;
    orv::testing::writeFile(dir.file("hosts"), "::1 race.test\n127.0.0.1 race.test\n");
    if (only != "mirror" && !privateHosts(dir.file("hosts"))) {
        std::perror("private /etc/hosts (needs root)");
        return 1;
    }
    if (only != "mirror" && brokenIpv6(rounds) != 0) return 1;
    if (only != "ipv6" && hangingMirror(rounds) != 0) return 1;
    return 0;
}
