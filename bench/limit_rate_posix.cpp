// How even a limited download is: runs one update in this process with a bandwidth
// limit and samples the downloaded bytes every 100 ms (the counter moves one chunk at a
// time, so the release should have small chunks). Prints the total time against the
// time the limit asks for (bytes / rate), and the bytes of every one-second window of
// the download against the rate.
//
//   bench_limit_rate_posix URL KEY_HEX GAME_FOLDER RATE
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/rate_limiter.h"
#include "update/run/job.h"
#include "update/format/latest.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    orv::Options options;
    orv::Ed25519PublicKey key;
    if (argc != 5 || !orv::decodePublicKeyText(argv[2], key) || !orv::parseRate(argv[4], options.limitBytesPerSecond)) {
        std::fprintf(stderr, "usage: %s URL KEY_HEX GAME_FOLDER RATE\n", argv[0]);
        return 2;
    }
    options.updateUrl = argv[1];
    options.publicKeys.push_back(key);
    std::filesystem::current_path(argv[3]);

    orv::Progress progress;
    orv::UpdateResult result;
    std::atomic<bool> finished{false};
    const auto start = Clock::now();
    std::thread worker([&] {
        result = orv::runUpdate(options, progress);
        finished.store(true);
    });
    // (seconds since start, downloaded bytes) while the download runs
    std::vector<std::pair<double, std::uint64_t>> samples;
    double downloadStart = -1;
    double downloadEnd = 0;
    while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (progress.currentStage() == orv::UpdateStage::Downloading) {
            if (downloadStart < 0) downloadStart = t;
            downloadEnd = t;
            samples.emplace_back(t, progress.downloadedBytes.load());
        }
    }
    worker.join();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result.ok) {
        std::fprintf(stderr, "update failed: %s\n", result.message.c_str());
        return 1;
    }
    const double rate = static_cast<double>(options.limitBytesPerSecond);
    const double ideal = static_cast<double>(result.downloadedBytes) / rate;
    std::printf("downloaded %llu bytes at a limit of %.0f bytes/s: run %.2f s, download stage %.2f s, "
                "bytes/limit %.2f s, run/ideal %.3f\n",
                static_cast<unsigned long long>(result.downloadedBytes), rate, total, downloadEnd - downloadStart, ideal,
                total / ideal);
    // Bytes in each one-second window that starts at a sample, as a share of the rate.
    std::vector<double> windows;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (std::size_t j = i + 1; j < samples.size(); ++j) {
            if (samples[j].first - samples[i].first >= 0.999) {
                const double seconds = samples[j].first - samples[i].first;
                windows.push_back(static_cast<double>(samples[j].second - samples[i].second) / seconds / rate);
                break;
            }
        }
    }
    if (windows.empty()) return 0;
    std::sort(windows.begin(), windows.end());
    std::printf("one-second windows: %zu, bytes per second / limit: min %.2f, median %.2f, max %.2f\n", windows.size(),
                windows.front(), windows[windows.size() / 2], windows.back());
    return 0;
}
