// Bytes an update from OLD_DIR to NEW_DIR costs: the zlib objects of the new release's
// new chunks (what orv-update downloads today), against binary deltas made with our delta
// codec at chunk granularity (runs of consecutive new chunks of one file, each against
// old chunks of the same file). Used by bench/delta_bench.sh, which adds the per-file
// `zstd --patch-from` figures beside.
//
//   bench_delta_sizes_posix [--target-max BYTES] [--base-max BYTES] [--level N] [--jobs N]
//                           OLD_DIR NEW_DIR
//
// Both folders are cut with the default chunking. A chunk of the new release that the old
// release has anywhere is reused and costs nothing. Each file's new chunks form runs; a run
// is cut into pieces of at most --target-max bytes (whole chunks), and each piece is
// encoded against the old file's chunks around where the piece lies, at most --base-max
// bytes of them: where the old and new files share chunks, those anchor the position,
// elsewhere it is proportional. A delta is kept only when it is below 90 % of the piece's
// zlib objects (the publisher's rule for "clearly smaller"); otherwise the piece costs its
// objects. Every kept delta is decoded again and checked against the chunk digests.
//
// Prints one line per changed file and a summary with key=value fields.
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/digest.h"
#include "publish/make/delta_window.h"
#include "update/format/delta_codec.h"
#include "update/format/delta_index.h"
#include "update/format/manifest.h"
#include "update/cdc/chunker.h"

namespace {

namespace fs = std::filesystem;

struct Chunk {
    std::string digest;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

struct File {
    std::string path;  // relative
    std::string bytes;
    std::vector<Chunk> chunks;
    orv::ManifestFile entry;  // the same chunks as a manifest names them, for the base windows
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

std::map<std::string, File> loadTree(const fs::path& root, const orv::CdcParams& cdc) {
    std::map<std::string, File> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        File file;
        file.path = fs::relative(entry.path(), root).generic_string();
        file.bytes = readAll(entry.path());
        orv::chunkBuffer(reinterpret_cast<const unsigned char*>(file.bytes.data()), file.bytes.size(), cdc,
                         [&](std::uint64_t offset, const unsigned char* bytes, std::uint32_t length) {
                             file.chunks.push_back(Chunk{orv::sha256Hex(bytes, length), offset, length});
                             return true;
                         });
        file.entry.path = file.path;
        file.entry.size = file.bytes.size();
        for (const Chunk& chunk : file.chunks) file.entry.chunks.push_back({chunk.digest, chunk.size});
        files.emplace(file.path, std::move(file));
    }
    return files;
}

// The publisher's default objects: zlib level 9, which it maps to libdeflate's 7.
std::size_t zlibSize(std::string_view plain) {
    static thread_local libdeflate_compressor* compressor = libdeflate_alloc_compressor(7);
    std::string out(libdeflate_zlib_compress_bound(compressor, plain.size()), '\0');
    return libdeflate_zlib_compress(compressor, plain.data(), plain.size(), out.data(), out.size());
}

struct Piece {
    const File* target = nullptr;
    const File* old = nullptr;         // may be null: no old file of that path
    std::size_t first = 0, count = 0;  // target chunks
    std::size_t baseFirst = 0, baseCount = 0;
    std::uint64_t zlibBytes = 0;
    std::uint64_t deltaBytes = 0;  // 0: no delta kept
    std::string deltaDigest;
};

std::string joined(const File& file, std::size_t first, std::size_t count) {
    if (count == 0) return {};
    const Chunk& a = file.chunks[first];
    const Chunk& b = file.chunks[first + count - 1];
    return file.bytes.substr(a.offset, b.offset + b.size - a.offset);
}

std::uint64_t parseBytes(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    std::uint64_t unit = 1;
    if (*end == 'K') unit = 1ull << 10;
    if (*end == 'M') unit = 1ull << 20;
    return value * unit;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t targetMax = orv::maxDeltaTargetSize;
    std::uint64_t baseMax = orv::maxDeltaBaseSize;
    int level = orv::defaultDeltaLevel;
    unsigned jobs = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--target-max" && i + 1 < argc) {
            targetMax = parseBytes(argv[++i]);
        } else if (arg == "--base-max" && i + 1 < argc) {
            baseMax = parseBytes(argv[++i]);
        } else if (arg == "--level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() != 2 || targetMax == 0 || targetMax > orv::maxDeltaTargetSize || baseMax == 0 ||
        baseMax > orv::maxDeltaBaseSize) {
        std::fprintf(stderr,
                     "usage: bench_delta_sizes_posix [--target-max BYTES<=8M] [--base-max BYTES<=16M] [--level N] "
                     "[--jobs N] OLD_DIR NEW_DIR\n");
        return 2;
    }
    const orv::CdcParams cdc;
    const auto oldTree = loadTree(folders[0], cdc);
    const auto newTree = loadTree(folders[1], cdc);

    std::unordered_set<std::string> have;
    for (const auto& [path, file] : oldTree) {
        for (const Chunk& chunk : file.chunks) have.insert(chunk.digest);
    }

    // The new chunks, each counted once, cut into pieces.
    std::vector<Piece> pieces;
    std::uint64_t newBytes = 0, newChunkCount = 0, reusedBytes = 0;
    std::unordered_set<std::string> counted;
    for (const auto& [path, file] : newTree) {
        const auto oldFile = oldTree.find(path);
        const File* old = oldFile == oldTree.end() ? nullptr : &oldFile->second;
        const orv::publish::FileLayout layout = orv::publish::layoutOf(file.entry);
        const orv::publish::FileLayout oldLayout =
            old ? orv::publish::layoutOf(old->entry) : orv::publish::FileLayout{};
        const orv::publish::PositionMap map(layout, old ? &oldLayout : nullptr);
        Piece open;
        auto close = [&] {
            if (open.count == 0) return;
            const std::uint64_t from = file.chunks[open.first].offset;
            const Chunk& last = file.chunks[open.first + open.count - 1];
            if (old) {
                const auto [first, end] =
                    orv::publish::chooseBase(oldLayout, map(from), map(last.offset + last.size), baseMax);
                open.baseFirst = first;
                open.baseCount = end - first;
            }
            pieces.push_back(open);
            open = Piece{};
        };
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            const Chunk& chunk = file.chunks[i];
            if (have.count(chunk.digest) || !counted.insert(chunk.digest).second) {
                if (have.count(chunk.digest)) reusedBytes += chunk.size;
                close();
                continue;
            }
            newBytes += chunk.size;
            ++newChunkCount;
            std::uint64_t pieceBytes = 0;
            for (std::size_t k = open.first; k < open.first + open.count; ++k) pieceBytes += file.chunks[k].size;
            if (open.count > 0 && pieceBytes + chunk.size > targetMax) close();
            if (open.count == 0) {
                open.target = &file;
                open.old = old;
                open.first = i;
            }
            ++open.count;
        }
        close();
    }

    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex printLock;
    auto work = [&] {
        orv::DeltaEncoder encoder(level);
        orv::DeltaDecoder decoder;
        for (std::size_t n; (n = next++) < pieces.size();) {
            Piece& piece = pieces[n];
            const File& file = *piece.target;
            for (std::size_t k = piece.first; k < piece.first + piece.count; ++k) {
                const Chunk& chunk = file.chunks[k];
                piece.zlibBytes += zlibSize(std::string_view(file.bytes).substr(chunk.offset, chunk.size));
            }
            std::uint64_t targetSize = 0;
            for (std::size_t k = piece.first; k < piece.first + piece.count; ++k) targetSize += file.chunks[k].size;
            if (!piece.old || piece.baseCount == 0 || targetSize < 4096) continue;
            const std::string base = joined(*piece.old, piece.baseFirst, piece.baseCount);
            const std::string target = joined(file, piece.first, piece.count);
            std::string delta, error;
            if (!encoder.encode(base, target, delta, error)) {
                std::lock_guard<std::mutex> guard(printLock);
                std::fprintf(stderr, "%s: %s\n", file.path.c_str(), error.c_str());
                failed = true;
                continue;
            }
            if (delta.size() * 10 >= piece.zlibBytes * 9) continue;
            std::string rebuilt;
            bool same = decoder.decode(delta, base, target.size(), rebuilt, error);
            for (std::size_t k = piece.first; same && k < piece.first + piece.count; ++k) {
                const Chunk& chunk = file.chunks[k];
                same = orv::sha256Hex(std::string_view(rebuilt).substr(chunk.offset - file.chunks[piece.first].offset,
                                                                       chunk.size)) == chunk.digest;
            }
            if (!same) {
                std::lock_guard<std::mutex> guard(printLock);
                std::fprintf(stderr, "%s: delta does not rebuild its chunks: %s\n", file.path.c_str(), error.c_str());
                failed = true;
                continue;
            }
            piece.deltaBytes = delta.size();
            piece.deltaDigest = orv::sha256Hex(delta);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (failed) return 1;

    // Per file, and the index the kept deltas would need.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> perFile;  // zlib, with deltas
    orv::DeltaIndex index;
    std::uint64_t zlibTotal = 0, deltaTotal = 0, deltaCount = 0, baseLargest = 0;
    for (const Piece& piece : pieces) {
        const std::uint64_t cost = piece.deltaBytes ? piece.deltaBytes : piece.zlibBytes;
        perFile[piece.target->path].first += piece.zlibBytes;
        perFile[piece.target->path].second += cost;
        zlibTotal += piece.zlibBytes;
        deltaTotal += cost;
        if (!piece.deltaBytes) continue;
        ++deltaCount;
        orv::DeltaDescription& delta = index.deltas.emplace_back();
        delta.digest = piece.deltaDigest;
        delta.size = piece.deltaBytes;
        for (std::size_t k = piece.first; k < piece.first + piece.count; ++k) {
            delta.targets.push_back({piece.target->chunks[k].digest, piece.target->chunks[k].size});
        }
        for (std::size_t k = piece.baseFirst; k < piece.baseFirst + piece.baseCount; ++k) {
            delta.bases.push_back({piece.old->chunks[k].digest, piece.old->chunks[k].size});
        }
        baseLargest = std::max(baseLargest, delta.baseSize());
    }
    std::string indexText, error;
    if (!orv::formatDeltaIndexChecked(index, indexText, error)) {
        std::fprintf(stderr, "index: %s\n", error.c_str());
        return 1;
    }
    // The new release's manifest (its chunk lines) for scale: what a launcher that updates
    // fetches anyway, and what one already up to date reads from disk at every start.
    std::uint64_t manifestLines = 0;
    std::string manifestText = "ORVUPDATE 1\n";
    for (const auto& [path, file] : newTree) {
        manifestText += "F " + orv::sha256Hex(file.bytes) + " " + std::to_string(file.bytes.size()) + " " + path + "\n";
        for (const Chunk& chunk : file.chunks)
            manifestText += "C " + chunk.digest + " " + std::to_string(chunk.size) + "\n";
        manifestLines += 1 + file.chunks.size();
    }

    for (const auto& [path, costs] : perFile) {
        std::printf("file %s zlib=%llu delta=%llu\n", path.c_str(), static_cast<unsigned long long>(costs.first),
                    static_cast<unsigned long long>(costs.second));
    }
    std::printf(
        "summary new_chunk_bytes=%llu new_chunks=%llu reused_bytes=%llu zlib_bytes=%llu codec_bytes=%llu "
        "pieces=%zu deltas=%llu largest_base=%llu index_bytes=%zu index_zlib_bytes=%zu manifest_bytes=%zu "
        "manifest_zlib_bytes=%zu manifest_lines=%llu encode_seconds=%.1f jobs=%u level=%d target_max=%llu "
        "base_max=%llu\n",
        static_cast<unsigned long long>(newBytes), static_cast<unsigned long long>(newChunkCount),
        static_cast<unsigned long long>(reusedBytes), static_cast<unsigned long long>(zlibTotal),
        static_cast<unsigned long long>(deltaTotal), pieces.size(), static_cast<unsigned long long>(deltaCount),
        static_cast<unsigned long long>(baseLargest), indexText.size(), zlibSize(indexText), manifestText.size(),
        zlibSize(manifestText), static_cast<unsigned long long>(manifestLines), seconds, jobs, level,
        static_cast<unsigned long long>(targetMax), static_cast<unsigned long long>(baseMax));
    return 0;
}
