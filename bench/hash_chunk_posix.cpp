// Throughput of the local inventory against a peer in the same run:
//   hashFile            vs  `openssl dgst -sha256` of the same file (target ratio >= 0.9)
//   chunk index         vs  hashFile                                (target ratio >= 0.85)
//   chunk index of 8 files on the examination pool  vs  the same on one thread
// The chunk index is what the update run does for a changed file: chunkFile with the
// default parameters and one SHA-256 per chunk, recorded in a LocalChunkIndex; across
// files it is buildChunkIndex, which reads several files at once.
// Usage: bench_hash_chunk_posix [size in MiB, default 1024] [rounds, default 5]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/parallel.h"
#include "base/sha256_blocks.h"
#include "testing/temp_dir.h"
#include "update/cdc/chunker.h"
#include "update/local/chunk_index.h"

namespace {

using Clock = std::chrono::steady_clock;

bool writeRandomFile(const std::string& path, std::uint64_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<std::uint64_t> block(1 << 20);  // 8 MiB
    std::uint64_t state = 0x0123456789abcdefULL;
    bool ok = true;
    for (std::uint64_t written = 0; ok && written < size;) {
        for (auto& word : block) {
            state += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
        std::uint64_t bytes = std::min<std::uint64_t>(size - written, block.size() * sizeof(block[0]));
        ok = std::fwrite(block.data(), 1, bytes, file) == bytes;
        written += bytes;
    }
    return std::fclose(file) == 0 && ok;
}

// Runs `openssl dgst -sha256 path` without a shell and returns the digest it printed.
bool opensslDigest(const std::string& path, std::string& digest) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execlp("openssl", "openssl", "dgst", "-sha256", "-r", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() < 64) return false;
    digest = output.substr(0, 64);  // "-r" prints "<digest> *<path>"
    return true;
}

bool chunkIndex(const std::string& path, std::size_t& chunks) {
    orv::LocalChunkIndex index;
    bool ok = orv::chunkFileDigests(path, orv::CdcParams{},
                                    [&](std::uint64_t offset, std::uint32_t length, std::string digest) {
                                        index.try_emplace(std::move(digest), orv::LocalChunk{path, offset, length});
                                        return true;
                                    });
    chunks = index.size();
    return ok;
}

// The same without the CPU's SHA extensions: the search, then libcrypto over each chunk.
bool chunkIndexPlain(const std::string& path, std::size_t& chunks) {
    orv::allowSha256Extensions(false);
    const bool ok = chunkIndex(path, chunks);
    orv::allowSha256Extensions(true);
    return ok;
}

// The boundary search and reads alone, to show where the chunk index spends its time.
bool cutsOnly(const std::string& path) {
    return orv::chunkFile(path, orv::CdcParams{},
                          [](std::uint64_t, const unsigned char*, std::uint32_t) { return true; });
}

// buildChunkIndex over the parts (files to rebuild whose chunks are unknown) on `threads`.
bool indexFiles(const std::vector<orv::ManifestFile>& parts, unsigned threads, std::size_t& chunks) {
    std::vector<const orv::ManifestFile*> toUpdate;
    for (const auto& part : parts) toUpdate.push_back(&part);
    orv::Manifest manifest;
    std::atomic<bool> cancel{false};
    const orv::LauncherState noStamps;
    const orv::LocalChunkIndex index = orv::buildChunkIndex({toUpdate, manifest, nullptr, noStamps, threads}, cancel);
    chunks = index.size();
    return chunks > 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Wall time of one run; a failed run clears ok (the caller stops and cleans up).
template <typename F>
double seconds(F&& run, bool& ok) {
    auto start = Clock::now();
    if (!run()) ok = false;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::uint64_t size = mib << 20;
    if (size == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [MiB] [rounds]\n", argv[0]);
        return 2;
    }

    orv::testing::TempDir folder;  // removed with the file at the end
    const std::string path = folder.file("random.bin");
    if (!writeRandomFile(path, size)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }

    // Warm-up: everything below reads from the page cache, and both digests must agree.
    std::string ours, theirs;
    std::uint64_t count = 0;
    std::size_t chunks = 0;
    if (!orv::hashFile(path, ours, count, nullptr) || !opensslDigest(path, theirs) || ours != theirs ||
        !chunkIndex(path, chunks)) {
        std::fprintf(stderr, "warm-up failed or digests differ (%s / %s)\n", ours.c_str(), theirs.c_str());
        return 1;
    }

    std::vector<double> opensslTimes, hashTimes, chunkTimes, plainTimes, cutTimes;
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
        // Alternate the order so that neither side always runs on a freshly warmed cache.
        auto runOpenssl = [&] { opensslTimes.push_back(seconds([&] { return opensslDigest(path, theirs); }, ok)); };
        auto runHash = [&] {
            hashTimes.push_back(seconds([&] { return orv::hashFile(path, ours, count, nullptr); }, ok));
        };
        auto runChunks = [&] { chunkTimes.push_back(seconds([&] { return chunkIndex(path, chunks); }, ok)); };
        auto runPlain = [&] { plainTimes.push_back(seconds([&] { return chunkIndexPlain(path, chunks); }, ok)); };
        auto runCuts = [&] { cutTimes.push_back(seconds([&] { return cutsOnly(path); }, ok)); };
        if (round % 2 == 0) {
            runOpenssl(), runHash(), runChunks(), runPlain(), runCuts();
        } else {
            runCuts(), runPlain(), runChunks(), runHash(), runOpenssl();
        }
    }

    if (!ok) {
        std::fprintf(stderr, "a measured run failed\n");
        return 1;
    }

    // Across files: the same amount of data in 8 files, on the pool against one thread.
    std::vector<orv::ManifestFile> parts;
    for (int i = 0; i < 8; ++i) {
        orv::ManifestFile part;
        part.path = folder.file("part" + std::to_string(i) + ".bin");
        if (!writeRandomFile(part.path, size / 8 + static_cast<std::uint64_t>(i))) {
            std::fprintf(stderr, "cannot write the test files\n");
            return 1;
        }
        parts.push_back(part);
    }
    const unsigned pool = orv::examineThreadCount();
    std::vector<double> serialTimes, poolTimes;
    std::size_t serialChunks = 0, poolChunks = 0;
    indexFiles(parts, pool, poolChunks);  // warm the cache
    for (int round = 0; ok && round < rounds; ++round) {
        serialTimes.push_back(seconds([&] { return indexFiles(parts, 1, serialChunks); }, ok));
        poolTimes.push_back(seconds([&] { return indexFiles(parts, pool, poolChunks); }, ok));
    }
    if (!ok || serialChunks != poolChunks) {
        std::fprintf(stderr, "a measured run failed or the pool found other chunks\n");
        return 1;
    }

    const double megabytes = static_cast<double>(size) / 1e6;
    const double opensslSpeed = megabytes / median(opensslTimes);
    const double hashSpeed = megabytes / median(hashTimes);
    const double chunkSpeed = megabytes / median(chunkTimes);
    std::printf("file: %llu MiB of random data, %d rounds, medians; %zu distinct chunks\n",
                static_cast<unsigned long long>(mib), rounds, chunks);
    std::printf("openssl dgst -sha256 : %8.1f MB/s\n", opensslSpeed);
    std::printf("hashFile             : %8.1f MB/s\n", hashSpeed);
    std::printf("chunk index          : %8.1f MB/s\n", chunkSpeed);
    std::printf("  without SHA-NI     : %8.1f MB/s (search, then libcrypto per chunk)\n",
                megabytes / median(plainTimes));
    std::printf("  of which cuts only : %8.1f MB/s (chunkFile without digests)\n", megabytes / median(cutTimes));
    std::printf("hashFile / openssl   : %.3f (target >= 0.9)\n", hashSpeed / opensslSpeed);
    std::printf("chunk index / hashFile: %.3f (target >= 0.85)\n", chunkSpeed / hashSpeed);
    // The same ratio round by round: both ran back to back, under the same load.
    std::vector<double> pairs;
    for (int round = 0; round < rounds; ++round) pairs.push_back(hashTimes[round] / chunkTimes[round]);
    std::sort(pairs.begin(), pairs.end());
    std::printf("  pair by pair        : %.3f (%.3f to %.3f)\n", median(pairs), pairs.front(), pairs.back());
    std::printf("chunk index of 8 files: %8.1f MB/s on one thread, %8.1f MB/s on %u threads (x%.2f)\n",
                megabytes / median(serialTimes), megabytes / median(poolTimes), pool,
                median(serialTimes) / median(poolTimes));
    return 0;
}
