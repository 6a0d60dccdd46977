// Where an update's time goes: runs one update of a game folder in this process and
// prints the wall time of each stage, as seen through Progress (the window's view).
//
//   bench_update_stages_posix URL KEY_HEX GAME_FOLDER [WORKERS [BUILD_THREADS]]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "update/run/job.h"
#include "update/format/latest.h"

using Clock = std::chrono::steady_clock;

namespace {

// Runs the update on a worker thread while the main thread polls the shared Progress about every
// 200 microseconds and charges the elapsed time to the stage it last saw. The stage number indexes
// this table as well as the time and byte arrays, so their order and length must agree. The result
// is read after the worker has been joined.
const char* const stageNames[] = {"Searching", "CheckingFiles", "Downloading", "Installing", "Finishing", "Finished"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL KEY_HEX GAME_FOLDER [WORKERS [BUILD_THREADS]]\n", argv[0]);
        return 2;
    }
    orv::Options options;
    options.updateUrl = argv[1];
    orv::Ed25519PublicKey key;
    if (!orv::decodePublicKeyText(argv[2], key)) {
        std::fprintf(stderr, "bad key\n");
        return 2;
    }
    options.publicKeys.push_back(key);
    if (argc > 4) options.workerCount = std::atoi(argv[4]);
    if (argc > 5) options.buildThreads = std::atoi(argv[5]);
    // The folder is not handed to runUpdate, so the working directory must be set before the
    // worker starts; a folder that cannot be entered throws here.
    std::filesystem::current_path(argv[3]);

    orv::Progress progress;
    orv::UpdateResult result;
    bool done = false;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = orv::runUpdate(options, progress);
        finished.store(true);
    });

    double spent[6] = {};
    std::uint64_t totals[6] = {};
    const auto start = Clock::now();
    auto last = start;
    int stage = progress.stage.load();
    while (!done) {
        // Read before the sleep and the stage, so one last pass still runs after the worker
        // finishes and charges the remaining time.
        done = finished.load();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto now = Clock::now();
        const int current = progress.stage.load();
        // The time goes to the stage being left: if 0 gives way to 1 after 1.2 s, spent[0] grows
        // by 1.2. A stage shorter than one poll can be missed, and its time then falls to the one
        // before.
        if (current != stage || done) {
            spent[stage] += std::chrono::duration<double>(now - last).count();
            last = now;
            stage = current;
        }
        // Overwritten on each poll, so the last total seen during a stage is the one printed.
        if (current >= 0 && current < 6) totals[current] = progress.totalBytes.load();
    }
    worker.join();
    const double all = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < 5; ++i) {
        std::printf("%-14s %8.3f s  %5.1f%%  (total %.1f MiB)\n", stageNames[i], spent[i], 100 * spent[i] / all,
                    static_cast<double>(totals[i]) / 1048576.0);
    }
    std::printf("%-14s %8.3f s\n", "all", all);
    std::printf("%s: %s\n", result.ok ? "ok" : "failed", result.message.c_str());
    return result.ok ? 0 : 1;
}
