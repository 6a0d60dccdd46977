// orv-publish on a generated 1 GiB game folder: all cores against --jobs 1 in the same
// run, as whole processes into fresh trees on the same disk. Prints the wall times,
// the throughput of each and the speed-up (all cores / one job; higher is better).
//
//   bench_publish_posix [MiB] [rounds]
//
// The folder mixes what games ship: mostly incompressible packed assets, some text
// and tables that compress well, and a long tail of small files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/process_posix.h"
#include "testing/temp_dir.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The same seed gives the same text. A line is at most 40 bytes, so the loop overshoots by less
// than the 128 spare bytes and never reallocates; the resize then cuts the last line to hit the
// size exactly.
std::string textLike(std::size_t size, unsigned seed) {
    std::string out;
    out.reserve(size + 128);
    unsigned value = seed;
    while (out.size() < size) {
        // Unsigned arithmetic wraps by definition, so the sequence is well defined and repeatable.
        value = value * 1103515245u + 12345u;
        out += "item " + std::to_string(value % 100000) + " weight " + std::to_string((value >> 8) % 977) +
               " name \"thing-" + std::to_string((value >> 4) % 5000) + "\"\n";
    }
    out.resize(size);
    return out;
}

// Returns the folder's size in bytes.
std::uint64_t makeGame(const std::string& game, std::uint64_t totalBytes) {
    std::uint64_t written = 0;
    unsigned seed = 1;
    // Adds up the content bytes, and the three loops below use that sum as their stop condition. A
    // file written without going through here would make the folder larger than asked.
    auto put = [&](const std::string& relative, const std::string& content) {
        fs::create_directories((fs::path(game) / relative).parent_path());
        orv::testing::writeFile(game + "/" + relative, content);
        written += content.size();
    };
    // For 1 GiB this gives 858993459 bytes packed and 161061273 of text. The small files fill up
    // to the full total, so they also take what the integer divisions round off.
    const std::uint64_t packed = totalBytes * 80 / 100;
    const std::uint64_t text = totalBytes * 15 / 100;
    // Files of 64 MiB, the last one cut to fit: for 1 GiB that is 12 full packs and a 13th of
    // 53687091 bytes. Every file takes the next seed, so no two are generated from the same one.
    for (int i = 0; written < packed; ++i) {
        put("data/packs/pack" + std::to_string(i) + ".pak",
            orv::testing::randomBytes(static_cast<std::size_t>(std::min<std::uint64_t>(64u << 20, packed - written)), seed++));
    }
    for (int i = 0; written < packed + text; ++i) {
        put("data/tables/table" + std::to_string(i) + ".txt",
            textLike(static_cast<std::size_t>(std::min<std::uint64_t>(16u << 20, packed + text - written)), seed++));
    }
    // Sizes cycle through seven steps from 40000 to 94000 bytes, spread over 37 folders, which
    // makes about 800 files for 1 GiB. The names contain a space.
    for (int i = 0; written < totalBytes; ++i) {
        put("data/small/" + std::to_string(i % 37) + "/file " + std::to_string(i) + ".bin",
            orv::testing::randomBytes(static_cast<std::size_t>(std::min<std::uint64_t>(40000 + i % 7 * 9000, totalBytes - written)),
                                      seed++));
    }
    return written;
}

// Times the whole process, start-up included. The tree is removed before the clock starts, so that
// nothing is left to reuse, and again after it stops, so that the next run doesn't share the disk
// with it.
double publishSeconds(const std::string& key, const std::string& game, const std::string& tree, unsigned jobs) {
    fs::remove_all(tree);
    const auto start = Clock::now();
    orv::testing::ProgramRun run = orv::testing::runProgram(
        ORV_PUBLISH_EXE,
        {"release", "--key", key, "--game", game, "--version", "1", "--out", tree, "--jobs", std::to_string(jobs)});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.status != 0) {
        std::fprintf(stderr, "orv-publish failed (%d): %s\n", run.status, run.err.c_str());
        std::exit(1);
    }
    fs::remove_all(tree);
    return seconds;
}

// Takes a copy, so the caller's order is kept. An even count gives the mean of the middle two: 1,
// 2, 3, 10 gives 2.5. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    // The library may report 0 when it can't tell the number of cores; one job is then the least
    // to ask for.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    orv::testing::TempDir dir;
    const std::string key = dir.file("release.pem");
    // One key, made before any timing, serves all runs.
    if (orv::testing::runProgram(ORV_PUBLISH_EXE, {"keygen", "--out", key}).status != 0) {
        std::fprintf(stderr, "keygen failed\n");
        return 1;
    }
    const std::string game = dir.file("game");
    const std::uint64_t bytes = makeGame(game, mib << 20);
    // Based on the bytes really written, not on the requested size, so the throughput figures
    // match the folder.
    const double size = static_cast<double>(bytes) / (1 << 20);
    std::printf("folder: %.0f MiB, %u cores\n", size, cores);
    // Other work on the machine skews the ratio; show how busy it was.
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load)) std::printf("load average at start: %s", text);
        std::fclose(load);
    }

    std::vector<double> all;
    std::vector<double> one;
    for (int round = 0; round < rounds; ++round) {
        // Both variants run in every round, so load that changes slowly falls on both and not on
        // one side of the ratio.
        all.push_back(publishSeconds(key, game, dir.file("tree-all"), cores));
        one.push_back(publishSeconds(key, game, dir.file("tree-one"), 1));
    }
    const double tAll = median(all);
    const double tOne = median(one);
    std::printf("--jobs %u: %.2f s, %.0f MiB/s\n", cores, tAll, size / tAll);
    std::printf("--jobs 1: %.2f s, %.0f MiB/s\n", tOne, size / tOne);
    // Above 1 means that all cores are faster: 40 s with one job against 8 s gives 5.00x.
    std::printf("speed-up (all cores / one job): %.2fx\n", tOne / tAll);
    return 0;
}
