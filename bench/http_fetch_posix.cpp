// Throughput of the HTTP client on one kept-alive connection, against curl fetching
// the same objects from the same nginx in the same run. Prints both medians and the
// ratio ours / curl (lower is better; the target is at most 1.2).
//
//   bench_http_fetch_posix [objects] [rounds]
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string objectPath(int i) { return "objects/" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::size_t objectSize = 64 * 1024;

    orv::testing::TempDir root;
    std::filesystem::create_directories(root.path() / "objects");
    for (int i = 0; i < objects; ++i) {
        orv::testing::writeFile(root.file(objectPath(i)), orv::testing::randomBytes(objectSize, static_cast<unsigned>(i)));
    }
    orv::testing::NginxServer nginx(root.str());
    if (!nginx.started()) {
        std::fprintf(stderr, "%s\n", nginx.failure().c_str());
        return 1;
    }
    orv::BaseUrl base;
    orv::parseBaseUrl(nginx.baseUrl(), base);

    // curl reads the URL list from a config file and keeps its connection alive.
    orv::testing::TempDir work;
    std::string curlConfig;
    for (int i = 0; i < objects; ++i) {
        curlConfig += "url = \"" + nginx.baseUrl() + objectPath(i) + "\"\noutput = \"/dev/null\"\n";
    }
    orv::testing::writeFile(work.file("curl.conf"), curlConfig);
    const std::string curlCommand = "curl --silent --show-error --fail -K '" + work.file("curl.conf") + "'";

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < rounds; ++round) {
        {
            const auto start = Clock::now();
            orv::HttpConnection connection(base);
            std::string body;
            std::string error;
            for (int i = 0; i < objects; ++i) {
                if (!connection.fetch(objectPath(i), body, objectSize, error) || body.size() != objectSize) {
                    std::fprintf(stderr, "fetch %d failed: %s\n", i, error.c_str());
                    return 1;
                }
            }
            ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        {
            const auto start = Clock::now();
            if (std::system(curlCommand.c_str()) != 0) {
                std::fprintf(stderr, "curl failed\n");
                return 1;
            }
            theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("round %d: ours %.1f ms, curl %.1f ms\n", round + 1, ours.back(), theirs.back());
    }

    // Both clients must have kept one connection per round for the comparison to be fair.
    std::set<std::uint64_t> connections;
    for (const auto& record : nginx.accessLog(static_cast<std::size_t>(objects) * 2 * rounds)) {
        connections.insert(record.connection);
    }
    std::printf("connections used: %zu (one per client and round: %d)\n", connections.size(), 2 * rounds);

    const double a = median(ours);
    const double b = median(theirs);
    std::printf("%d objects of %zu bytes, %d rounds\n", objects, objectSize, rounds);
    std::printf("median ours %.1f ms (%.0f MB/s), curl %.1f ms (%.0f MB/s)\n", a,
                objects * double(objectSize) / 1e3 / a, b, objects * double(objectSize) / 1e3 / b);
    std::printf("ratio ours/curl %.3f\n", a / b);
    return 0;
}
