// N objects from nginx on loopback over one kept-alive connection: one request at a time
// (fetch) against pipelined requests (a window of 32), both in the same run. Prints both
// medians and the ratio pipelined / one at a time (lower is better). On loopback the round
// trip is tens of microseconds, so this shows the client's own cost per request; over a
// real link each saved round trip is worth far more.
//
//   bench_pipeline_fetch_posix [objects] [object bytes] [rounds] [window]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "net/http_connection.h"
#include "testing/nginx.h"
#include "testing/temp_dir.h"

using Clock = std::chrono::steady_clock;

namespace {

// Writes the objects to a temporary folder, serves it with a local nginx and times, round by
// round, how long a fresh connection takes to get them all with fetch, then with queue and next.
// Each pass adds its milliseconds to its own list, and the medians of the two lists give the rates
// and the ratio. A failed or missing answer ends the program with 1, so a pass cut short never
// enters the figures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With 7 values this is index 3; with 4 it is the mean of indexes 1 and 2. The list must hold
    // at least one value.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string objectPath(int i) { return "objects/" + std::to_string(i); }

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::size_t objectSize = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 16 * 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const std::size_t window = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 32;

    // Declared before the server, so it is destroyed after it and the folder outlives the server
    // object.
    orv::testing::TempDir root;
    std::filesystem::create_directories(root.path() / "objects");
    for (int i = 0; i < objects; ++i) {
        orv::testing::writeFile(root.file(objectPath(i)),
                                orv::testing::randomBytes(objectSize, static_cast<unsigned>(i)));
    }
    orv::testing::NginxServer nginx(root.str());
    if (!nginx.started()) {
        std::fprintf(stderr, "%s\n", nginx.failure().c_str());
        return 1;
    }
    orv::BaseUrl base;
    orv::parseBaseUrl(nginx.baseUrl(), base);

    std::vector<double> single;
    std::vector<double> pipelined;
    // Both ways run in every round, so a slow spell of the machine tends to touch both lists
    // rather than one.
    for (int round = 0; round < rounds; ++round) {
        {
            // The clock starts before the connection is made, so setting it up counts in both ways
            // alike.
            const auto start = Clock::now();
            orv::HttpConnection connection(base);
            std::string body;
            std::string error;
            for (int i = 0; i < objects; ++i) {
                // The size is compared as well, because a shorter body would make the pass look
                // faster than it is.
                if (!connection.fetch(objectPath(i), body, objectSize, error) || body.size() != objectSize) {
                    std::fprintf(stderr, "fetch %d failed: %s\n", i, error.c_str());
                    return 1;
                }
            }
            single.push_back(millisecondsSince(start));
        }
        {
            const auto start = Clock::now();
            orv::HttpConnection connection(base);
            connection.setPipelineWindow({window, 0});
            std::string error;
            for (int i = 0; i < objects; ++i) {
                orv::HttpRequest request;
                request.path = objectPath(i);
                request.maxBytes = objectSize;
                request.expectedLength = objectSize;
                connection.queue(request, error);
            }
            orv::HttpAnswer answer;
            int answered = 0;
            while (connection.next(answer)) {
                if (!answer.ok) {
                    std::fprintf(stderr, "pipelined %s failed: %s\n", answer.request.path.c_str(),
                                 answer.answered ? answer.error.c_str() : "unanswered");
                    return 1;
                }
                ++answered;
            }
            // The results of queue are not looked at above; a request that never came back as an
            // answer shows up here as a count below objects.
            if (answered != objects) return 1;
            pipelined.push_back(millisecondsSince(start));
        }
        std::printf("round %d: one at a time %.1f ms, pipelined %.1f ms\n", round + 1, single.back(), pipelined.back());
    }

    std::set<std::uint64_t> connections;
    // The argument is the number of requests sent in all: 2000 objects, two ways and 7 rounds make
    // 28000. The set then keeps each connection number once.
    for (const auto& record : nginx.accessLog(static_cast<std::size_t>(objects) * 2 * rounds)) {
        connections.insert(record.connection);
    }
    std::printf("connections used: %zu (one per way and round: %d)\n", connections.size(), 2 * rounds);

    const double a = median(single);
    const double b = median(pipelined);
    std::printf("%d objects of %zu bytes, %d rounds, window %zu\n", objects, objectSize, rounds, window);
    // The medians are in milliseconds, hence the factor 1e3: 2000 objects in 100 ms are 20000
    // requests/s.
    std::printf("median one at a time %.1f ms (%.0f requests/s), pipelined %.1f ms (%.0f requests/s)\n", a,
                objects / a * 1e3, b, objects / b * 1e3);
    std::printf("ratio pipelined/one at a time %.3f\n", b / a);
    return 0;
}
