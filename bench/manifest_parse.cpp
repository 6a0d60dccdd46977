// Parsing a large manifest against hashing the same text: parseManifest must hash the
// whole document anyway, so SHA-256 of the text is the natural yardstick. Prints the
// best-of-N times and the ratio parse / sha256 (target: at most 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"
#include "update/format/manifest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each generated path is one top folder, up to three sub folders and a numbered file name with one
// of these extensions, so many paths share long prefixes.
const char* const topFolders[] = {"data", "bin", "maps", "sound", "video", "shaders", "ui", "locale"};
const char* const subFolders[] = {"textures", "models",     "zone",    "music", "voice", "effects",
                                  "Common",   "characters", "terrain", "props", "fonts", "Interface Art"};
const char* const extensions[] = {".dds", ".pak", ".ogg", ".bin", ".dat", ".png", ".lua", ".xml", ".wem"};

// Four 64-bit draws fill the 32 bytes, low byte first by shifting, so the digest does not depend
// on the machine's byte order. It is the digest of no real content.
std::string randomDigest(std::mt19937_64& rng) {
    unsigned char bytes[32];
    for (int i = 0; i < 32; i += 8) {
        const std::uint64_t v = rng();
        for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    return orv::hexEncode(bytes, sizeof bytes);
}

// The seed is fixed and `sorted` influences none of the draws, so both calls in main build the
// same files and differ only in their order.
orv::Manifest makeManifest(std::size_t fileCount, bool sorted) {
    std::mt19937_64 rng(20240601);
    orv::Manifest m;
    m.version = 4711;
    m.launcher = "ORV Kelvane.exe";
    m.run = {{"dx", "bin/orv-client-dx.exe"}, {"gl", "bin/orv-client-gl.exe"}};
    m.files.reserve(fileCount);
    for (std::size_t i = 0; i < fileCount; ++i) {
        orv::ManifestFile file;
        // The depth, 1 to 4, counts the top folder, so the loop below adds depth - 1 sub folders.
        // A depth of 3 can give "maps/zone_42/props/asset_17.ogg".
        const int depth = 1 + static_cast<int>(rng() % 4);
        file.path = topFolders[rng() % std::size(topFolders)];
        for (int d = 1; d < depth; ++d) {
            file.path += '/';
            file.path += subFolders[rng() % std::size(subFolders)];
            if (rng() % 2) {
                file.path += '_';
                file.path += std::to_string(rng() % 100);
            }
        }
        file.path += "/asset_";
        // The index keeps every path unique even where folders and extension repeat.
        file.path += std::to_string(i);
        file.path += extensions[rng() % std::size(extensions)];
        file.digest = randomDigest(rng);
        const int chunkCount = 1 + static_cast<int>(rng() % 4);
        for (int c = 0; c < chunkCount; ++c) {
            // Sizes run from 65536 up to 1048575 bytes, one below 1 MiB. Each is also added to
            // file.size, so that the file's total agrees with its chunks.
            const std::uint64_t size = 65536 + rng() % (1048576 - 65536);
            file.chunks.push_back(orv::ChunkRef{randomDigest(rng), size});
            file.size += size;
        }
        m.files.push_back(std::move(file));
    }
    if (sorted) {
        // std::string compares bytes, so capitals come first: "data/Common" sorts before
        // "data/effects".
        std::sort(m.files.begin(), m.files.end(),
                  [](const orv::ManifestFile& a, const orv::ManifestFile& b) { return a.path < b.path; });
    }
    return m;
}

// `work` has to return a value, because its result is kept in a variable until the clock has been
// read a second time.
template <typename F>
double timeOnce(F&& work) {
    const auto start = Clock::now();
    auto result = work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)result;  // destroyed after the clock stopped: freeing a record is not building it
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t fileCount = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 100000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;

    // The exit status is 2 when either path order misses the target. It is never set back, so a
    // good second pass cannot hide a bad first one.
    int status = 0;
    for (const bool sorted : {true, false}) {
        // Building and formatting happen outside the clock, and both measurements then read this
        // same text.
        const std::string text = orv::formatManifest(makeManifest(fileCount, sorted));
        // Alternating the two measurements makes the ratio robust against load on the
        // machine changing during the run.
        double hashTime = 1e30;
        // Both times start far above any real one, so the first repetition replaces them. The
        // minimum keeps the repetition least disturbed by other load.
        double parseTime = 1e30;
        for (int r = 0; r < repetitions; ++r) {
            hashTime = std::min(hashTime, timeOnce([&] { return orv::sha256Hex(text); }));
            parseTime = std::min(parseTime, timeOnce([&] {
                                     orv::Manifest parsed;
                                     std::string error;
                                     // The count check catches a parse that reports success but
                                     // yields too few or too many files. The process exits from
                                     // here because the lambda can only return a Manifest.
                                     if (!orv::parseManifest(text, parsed, error) || parsed.files.size() != fileCount) {
                                         std::fprintf(stderr, "parse failed: %s\n", error.c_str());
                                         std::exit(1);
                                     }
                                     // Returning the record hands it to timeOnce, which keeps it
                                     // alive past the second clock reading.
                                     return parsed;
                                 }));
        }
        // This divides the two best times, which may come from different repetitions. It is not
        // the best ratio of a single one.
        const double ratio = parseTime / hashTime;
        std::printf("%s paths: %zu files, %.1f MiB, best of %d\n", sorted ? "sorted" : "shuffled", fileCount,
                    static_cast<double>(text.size()) / 1048576.0, repetitions);
        std::printf("  sha256Hex      %8.2f ms\n", hashTime * 1e3);
        std::printf("  parseManifest  %8.2f ms\n", parseTime * 1e3);
        std::printf("  ratio parse/sha256 %.2f (target <= 3)\n", ratio);
        if (ratio > 3.0) status = 2;
    }
    return status;
}
