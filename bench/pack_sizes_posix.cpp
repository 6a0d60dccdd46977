// Bytes a fresh install of DIR costs as release packs at several frame sizes and zstd
// levels, against the zlib objects of its distinct chunks (what orv-update downloads
// today). Used by bench/pack_bench.sh, which adds `tar | zstd -19` of the same folder.
//
//   bench_pack_sizes_posix [--frames MIB,...] [--levels N,...] [--jobs N] DIR
//
// The folder is cut with the default chunking, its files in path order as the publisher
// lists them; the distinct chunks go through our PackWriter (default pack target) in that
// order. Every frame is decoded again, one thread, and checked against the chunk digests;
// the decode time and the largest frame (a decoder's whole memory besides its ~100 KiB
// context) are printed with the sizes. Output: one key=value line per setting.
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/digest.h"
#include "base/parallel.h"
#include "update/cdc/chunker.h"
#include "update/format/manifest.h"
#include "update/format/pack_codec.h"
#include "update/format/pack_index.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Splits at commas, so "1,4,8" gives three values. An item that does not start with a number
// becomes 0, and an empty text gives an empty list, which leaves main no settings to measure.
std::vector<std::uint64_t> numberList(const std::string& text) {
    std::vector<std::uint64_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::strtoull(item.c_str(), nullptr, 10));
    return values;
}

// `distinct` and `bytes` run in parallel: entry i of one describes entry i of the other, so both
// must grow together. fileBytes counts repeated content each time it occurs.
struct Release {
    std::uint64_t fileBytes = 0;
    std::size_t files = 0;
    std::vector<orv::ChunkRef> distinct;
    std::vector<std::string> bytes;  // of each distinct chunk
};

// Works in two steps: files are cut in parallel, each into its own slot, then the slots are merged
// by one thread in path order. The result therefore does not depend on which worker finishes
// first. The distinct chunks stay in memory for the whole run.
bool readRelease(const fs::path& root, unsigned jobs, Release& release) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_regular_file follows symbolic links, so links need the second test to be left out.
        if (entry.is_regular_file() && !entry.is_symlink()) paths.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no defined order. Sorting makes the chunk order, and with it the
    // frames, repeatable.
    std::sort(paths.begin(), paths.end());
    struct Cut {
        std::vector<orv::ChunkRef> refs;
        std::vector<std::string> bytes;
        std::uint64_t size = 0;
        bool ok = true;
    };
    // Sized before the workers start, so the vector never reallocates under them. Worker i writes
    // only to cuts[i] and needs no lock.
    std::vector<Cut> cuts(paths.size());
    const orv::CdcParams params;
    orv::forEachParallel(paths.size(), jobs, [&](std::size_t i) {
        std::ifstream in(root / paths[i], std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cuts[i].size = content.size();
        cuts[i].ok = orv::chunkBuffer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), params,
                                      [&](std::uint64_t, const unsigned char* data, std::uint32_t length) {
                                          // Each chunk gets a string of its own because `content`
                                          // is gone once this file is done. The digest is taken
                                          // before the string is moved away.
                                          std::string chunk(reinterpret_cast<const char*>(data), length);
                                          cuts[i].refs.push_back(orv::ChunkRef{orv::sha256Hex(chunk), length});
                                          cuts[i].bytes.push_back(std::move(chunk));
                                          return true;
                                      });
    });
    // A chunk counts where its digest first appears, within a file or across files. Digests A, B,
    // A leave A and B in `distinct`, while fileBytes still includes all three.
    std::unordered_set<std::string> seen;
    for (Cut& cut : cuts) {
        if (!cut.ok) return false;
        release.fileBytes += cut.size;
        ++release.files;
        for (std::size_t c = 0; c < cut.refs.size(); ++c) {
            if (!seen.insert(cut.refs[c].digest).second) continue;
            release.distinct.push_back(cut.refs[c]);
            // Moving avoids holding a second copy of every distinct chunk during the merge.
            release.bytes.push_back(std::move(cut.bytes[c]));
        }
    }
    return true;
}

// The publisher's default objects: zlib level 9, which it maps to libdeflate's 7.
std::uint64_t zlibObjectBytes(const Release& release, unsigned jobs) {
    // Workers add to this concurrently, so it is atomic. A sum does not depend on the order in
    // which they finish.
    std::atomic<std::uint64_t> total{0};
    orv::forEachParallel(release.bytes.size(), jobs, [&](std::size_t i) {
        // A libdeflate compressor must not be used by two threads at once, so each thread
        // allocates its own and reuses it for all its chunks.
        static thread_local libdeflate_compressor* compressor = libdeflate_alloc_compressor(7);
        const std::string& plain = release.bytes[i];
        // The bound is the worst case for this input, so the output always fits. Only the size the
        // compressor returns is added, not that of the buffer.
        std::string out(libdeflate_zlib_compress_bound(compressor, plain.size()), '\0');
        total += libdeflate_zlib_compress(compressor, plain.data(), plain.size(), out.data(), out.size());
    });
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults give six output lines, three frame sizes at each of two levels.
    std::vector<std::uint64_t> frames = {1, 4, 8}, levels = {9, 19};
    unsigned jobs = 8;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = numberList(argv[++i]);
        } else if (arg == "--levels" && i + 1 < argc) {
            levels = numberList(argv[++i]);
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (dir.empty()) {
            dir = arg;
        } else {
            // A second folder or an unexpected argument empties `dir`, which leads to the usage
            // message below.
            dir.clear();
            break;
        }
    }
    // A --jobs value that is not a number parses as 0 and is turned away here too.
    if (dir.empty() || jobs == 0) {
        std::fprintf(stderr, "usage: bench_pack_sizes_posix [--frames MIB,...] [--levels N,...] [--jobs N] DIR\n");
        return 2;
    }
    Release release;
    if (!readRelease(dir, jobs, release)) {
        std::fprintf(stderr, "cannot read %s\n", dir.c_str());
        return 1;
    }
    std::uint64_t distinctBytes = 0;
    for (const orv::ChunkRef& chunk : release.distinct) distinctBytes += chunk.size;
    // Depends on neither level nor frame size, so it is computed once and serves as the divisor
    // for every setting.
    const std::uint64_t zlibBytes = zlibObjectBytes(release, jobs);
    std::printf("files=%zu file_bytes=%llu distinct_chunks=%zu distinct_bytes=%llu zlib_objects=%llu\n", release.files,
                static_cast<unsigned long long>(release.fileBytes), release.distinct.size(),
                static_cast<unsigned long long>(distinctBytes), static_cast<unsigned long long>(zlibBytes));

    for (const std::uint64_t level : levels) {
        for (const std::uint64_t mib : frames) {
            orv::PackWriterSettings settings;
            // Converts MiB to bytes: 4 becomes 4194304.
            settings.framePlainTarget = mib << 20;
            settings.frame.level = static_cast<int>(level);
            settings.threads = jobs;
            std::vector<std::string> packs;
            // Packs are kept in memory in the order the writer delivers them. The decode loop
            // looks them up by their position in the index, so the two orders must agree. The
            // bytes arrive as a view and are copied into a string.
            orv::PackWriter writer(settings, [&](const orv::PackFile&, std::string_view bytes, std::string&) {
                packs.emplace_back(bytes);
                return true;
            });
            std::string error;
            const Clock::time_point encodeStart = Clock::now();
            // Chunks must go in exactly in the order of `distinct`, because the frames in the
            // index refer to them by position in that list.
            for (std::size_t i = 0; i < release.distinct.size(); ++i) {
                if (!writer.add(release.distinct[i], release.bytes[i], error)) {
                    std::fprintf(stderr, "pack: %s\n", error.c_str());
                    return 1;
                }
            }
            orv::PackIndex index;
            // The index is filled here, after the last add, and the encode time includes this
            // call.
            if (!writer.finish(index, error)) {
                std::fprintf(stderr, "pack: %s\n", error.c_str());
                return 1;
            }
            const double encodeSeconds = secondsSince(encodeStart);
            std::string text;
            // The index text is measured by itself: index_bytes is not part of pack_bytes, nor of
            // the ratio to zlib.
            if (!orv::formatPackIndexChecked(index, release.distinct, text, error)) {
                std::fprintf(stderr, "index: %s\n", error.c_str());
                return 1;
            }

            std::uint64_t packBytes = 0, frameCount = 0, largestPlain = 0;
            // One decoder and one output buffer serve all frames of this setting, so the decode
            // time does not include setting them up for each frame.
            orv::PackFrameDecoder decoder;
            std::string plain;
            const Clock::time_point decodeStart = Clock::now();
            for (std::size_t p = 0; p < index.packs.size(); ++p) {
                packBytes += index.packs[p].size;
                for (const orv::PackFrame& frame : index.packs[p].frames) {
                    // A frame covers a run of consecutive chunks: first 10 and count 3 mean chunks
                    // 10, 11 and 12. Their digests and sizes are what the decoded bytes are
                    // checked against.
                    const auto chunks =
                        std::span<const orv::ChunkRef>(release.distinct).subspan(frame.first, frame.count);
                    // Taking the substring of a view selects the frame inside its pack without
                    // copying it.
                    if (!decoder.decode(std::string_view(packs[p]).substr(frame.offset, frame.length), chunks, plain,
                                        error)) {
                        std::fprintf(stderr, "decode: %s\n", error.c_str());
                        return 1;
                    }
                    largestPlain = std::max<std::uint64_t>(largestPlain, plain.size());
                    ++frameCount;
                }
            }
            // This time covers checking the chunks as well as decompressing them.
            const double decodeSeconds = secondsSince(decodeStart);
            // A vs_zlib below 1 means the packs are smaller: 80 MB of packs against 100 MB of zlib
            // objects prints 0.800. The decode speed counts plain bytes, not packed ones, in units
            // of 10^6.
            std::printf(
                "level=%llu frame_mib=%llu packs=%zu frames=%llu pack_bytes=%llu index_bytes=%zu vs_zlib=%.3f "
                "largest_frame_plain=%llu encode_s=%.1f decode_mb_s=%.0f\n",
                static_cast<unsigned long long>(level), static_cast<unsigned long long>(mib), index.packs.size(),
                static_cast<unsigned long long>(frameCount), static_cast<unsigned long long>(packBytes), text.size(),
                static_cast<double>(packBytes) / static_cast<double>(zlibBytes),
                static_cast<unsigned long long>(largestPlain), encodeSeconds,
                static_cast<double>(distinctBytes) / 1e6 / decodeSeconds);
            // Each line goes out as soon as its setting is done, so a reader on a pipe need not
            // wait for the slower levels.
            std::fflush(stdout);
        }
    }
    return 0;
}
