#include "publish/make/delta_maker.h"

#define ZSTD_STATIC_LINKING_ONLY  // the context size estimate
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "base/fs.h"
#include "publish/make/deflate.h"
#include "publish/make/delta_window.h"
#include "publish/platform/platform.h"
#include "update/format/delta_codec.h"
#include "base/file_io.h"
#include "update/format/objects.h"

namespace orv::publish {

namespace {

std::string lowerFileName(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// One run of new chunks of one file with its base, against one base release.
struct Piece {
    std::size_t base = 0;  // index into the job's bases
    const ManifestFile* target = nullptr;
    std::size_t first = 0, count = 0;
    const ManifestFile* old = nullptr;
    std::size_t baseFirst = 0, baseEnd = 0;
    // Filled by the encoder.
    std::string digest;
    std::uint64_t objectBytes = 0;
    std::uint64_t deltaSize = 0;
    bool kept = false;
};

// The base release's file a new file is encoded against: the one of the same path, or
// else (a file moved or renamed, maybe edited too) the base file whose path the new
// release no longer has that shares the most bytes of chunks with it, or without any
// shared, the one such file of the same name, ignoring case. The launcher finds those
// files' chunks on disk until the update has built everything.
class BaseFiles {
public:
    BaseFiles(const Manifest& base, const Manifest& release) {
        std::unordered_set<std::string> newPaths;
        for (const ManifestFile& file : release.files) newPaths.insert(file.path);
        for (const ManifestFile& file : base.files) {
            layouts_.emplace(file.path, layoutOf(file));
            if (newPaths.count(file.path)) continue;
            auto [it, fresh] = byName_.emplace(lowerFileName(file.path), file.path);
            if (!fresh) it->second.clear();  // two candidates: neither is taken
            for (const ChunkRef& chunk : file.chunks) holders_[chunk.digest].push_back(&file);
        }
    }

    const FileLayout* find(const ManifestFile& file) const {
        auto same = layouts_.find(file.path);
        if (same != layouts_.end()) return &same->second;
        if (const ManifestFile* shared = mostShared(file)) return &layouts_.at(shared->path);
        auto named = byName_.find(lowerFileName(file.path));
        if (named == byName_.end() || named->second.empty()) return nullptr;
        return &layouts_.at(named->second);
    }

private:
    // Ties go to the file of the same name, then to the first path: the same pick on
    // every run.
    const ManifestFile* mostShared(const ManifestFile& file) const {
        if (holders_.empty()) return nullptr;
        std::map<const ManifestFile*, std::uint64_t> shared;
        std::unordered_set<std::string_view> seen;
        for (const ChunkRef& chunk : file.chunks) {
            if (!seen.insert(chunk.digest).second) continue;
            auto found = holders_.find(chunk.digest);
            if (found == holders_.end()) continue;
            for (const ManifestFile* holder : found->second) shared[holder] += chunk.size;
        }
        const std::string name = lowerFileName(file.path);
        const ManifestFile* best = nullptr;
        std::uint64_t bestBytes = 0;
        bool bestNamed = false;
        for (const auto& [holder, bytes] : shared) {
            const bool named = lowerFileName(holder->path) == name;
            if (!best || bytes > bestBytes || (bytes == bestBytes && named && !bestNamed) ||
                (bytes == bestBytes && named == bestNamed && holder->path < best->path)) {
                best = holder;
                bestBytes = bytes;
                bestNamed = named;
            }
        }
        return best;
    }

    std::map<std::string, FileLayout> layouts_;
    std::map<std::string, std::string> byName_;
    // Chunk digest -> the gone files that hold it.
    std::unordered_map<std::string, std::vector<const ManifestFile*>> holders_;
};

void cutPieces(std::size_t baseIndex, const Manifest& base, const Manifest& release, std::vector<Piece>& pieces) {
    std::unordered_set<std::string> have;
    for (const ManifestFile& file : base.files) {
        for (const ChunkRef& chunk : file.chunks) have.insert(chunk.digest);
    }
    const BaseFiles baseFiles(base, release);
    // A chunk a player fetches once, wherever the release uses it: one delta for it.
    std::unordered_set<std::string> counted;
    for (const ManifestFile& file : release.files) {
        const FileLayout layout = layoutOf(file);
        const FileLayout* old = baseFiles.find(file);
        if (!old || old->file->chunks.empty()) continue;
        const PositionMap map(layout, old);
        Piece open;
        std::uint64_t openBytes = 0;
        auto close = [&] {
            if (open.count > 0) {
                const std::uint64_t from = layout.offsets[open.first];
                const std::uint64_t to = from + openBytes;
                std::tie(open.baseFirst, open.baseEnd) = chooseBase(*old, map(from), map(to), publishedDeltaBase);
                if (open.baseEnd > open.baseFirst) pieces.push_back(std::move(open));
            }
            open = Piece{};
            openBytes = 0;
        };
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            const ChunkRef& chunk = file.chunks[i];
            if (have.count(chunk.digest) || chunk.size > publishedDeltaTarget || !counted.insert(chunk.digest).second) {
                close();
                continue;
            }
            if (open.count > 0 && openBytes + chunk.size > publishedDeltaTarget) close();
            if (open.count == 0) {
                open.base = baseIndex;
                open.target = &file;
                open.old = old->file;
                open.first = i;
            }
            ++open.count;
            openBytes += chunk.size;
        }
        close();
    }
}

// The plain bytes of chunks read from the tree's objects, each checked by its digest.
bool readChunks(const std::string& root, const std::vector<ChunkRef>& chunks, std::size_t first, std::size_t end,
                std::string& bytes, std::string& error) {
    bytes.clear();
    std::string body;
    std::string plain;
    for (std::size_t i = first; i < end; ++i) {
        const ChunkRef& chunk = chunks[i];
        const std::string path = root + "/" + chunkObjectPath(chunk);
        if (!readFileLimited(path, body, compressedSizeLimit(chunk.size)) || !inflateExact(body, chunk.size, plain) ||
            sha256Hex(plain) != chunk.digest) {
            error = "the object \"" + path + "\" is missing or damaged";
            return false;
        }
        bytes += plain;
    }
    return true;
}

bool rebuildsTargets(std::string_view rebuilt, const std::vector<ChunkRef>& chunks, std::size_t first,
                     std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        if (at + chunks[i].size > rebuilt.size() || sha256Hex(rebuilt.substr(at, chunks[i].size)) != chunks[i].digest)
            return false;
        at += chunks[i].size;
    }
    return at == rebuilt.size();
}

// Two bases whose files are the same (a rollback and the release it repeats) get the
// same deltas; the key finds the work already done.
std::string contentKey(const Manifest& manifest) {
    Sha256Hasher hasher;
    for (const ManifestFile& file : manifest.files) {
        hasher.update(reinterpret_cast<const unsigned char*>(file.path.data()), file.path.size() + 1);
        for (const ChunkRef& chunk : file.chunks) {
            hasher.update(reinterpret_cast<const unsigned char*>(chunk.digest.data()), chunk.digest.size());
        }
    }
    return hasher.finishHex();
}

// What a piece's delta depends on: its target chunks and its base chunks.
std::string pieceKey(const Piece& piece) {
    Sha256Hasher hasher;
    auto add = [&](const std::vector<ChunkRef>& chunks, std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i)
            hasher.update(reinterpret_cast<const unsigned char*>(chunks[i].digest.data()), chunks[i].digest.size());
        hasher.update(reinterpret_cast<const unsigned char*>("|"), 1);
    };
    add(piece.target->chunks, piece.first, piece.first + piece.count);
    add(piece.old->chunks, piece.baseFirst, piece.baseEnd);
    return hasher.finishHex();
}

}  // namespace

std::uint64_t deltaEncoderMemory(int level) {
    // The estimate with long-distance matching divides by zero in some libzstd releases
    // (its defaults are filled in later), so it is taken without, and the matcher's own
    // tables (a hash table and buckets of a few MiB for this window) are added on top.
    ZSTD_compressionParameters params = ZSTD_getCParams(level, publishedDeltaTarget, publishedDeltaBase);
    params.windowLog = deltaWindowLog(publishedDeltaBase, publishedDeltaTarget);
    const std::size_t estimate = ZSTD_estimateCCtxSize_usingCParams(params);
    const std::uint64_t context = ZSTD_isError(estimate) ? 512ull << 20 : estimate;
    constexpr std::uint64_t longMatcher = 32ull << 20;
    // Base, target, the delta (at most the target) and the rebuilt copy beside the context.
    return context + longMatcher + publishedDeltaBase + 3 * publishedDeltaTarget;
}

std::uint64_t deltaMemoryBudget() {
    std::uint64_t budget = physicalMemoryBytes() / 4;
    if (budget == 0) budget = 1ull << 30;
    if (sizeof(void*) < 8) budget = std::min<std::uint64_t>(budget, 1ull << 30);
    return budget;
}

bool makeDeltas(TreeWriter& tree, const DeltaJob& job, DeltaRun& run, std::string& error) {
    run = DeltaRun{};
    const Manifest& release = *job.release;

    // Bases with the same files as an earlier one share its pieces.
    std::vector<std::size_t> sameAs(job.bases.size());
    std::map<std::string, std::size_t> firstWithContent;
    std::vector<Piece> pieces;
    for (std::size_t b = 0; b < job.bases.size(); ++b) {
        auto [it, fresh] = firstWithContent.emplace(contentKey(job.bases[b].manifest), b);
        sameAs[b] = it->second;
        if (fresh) cutPieces(b, job.bases[b].manifest, release, pieces);
    }
    run.pieces = pieces.size();
    if (pieces.empty()) return true;
    // Bases that differ elsewhere often hold the same bytes where a piece lies (a large
    // file changed in one place between them): such a piece is encoded once, and the
    // others take its delta.
    std::vector<std::size_t> encoded;
    std::vector<std::size_t> repeats(pieces.size(), SIZE_MAX);
    {
        std::unordered_map<std::string, std::size_t> byContent;
        for (std::size_t n = 0; n < pieces.size(); ++n) {
            auto [it, fresh] = byContent.emplace(pieceKey(pieces[n]), n);
            if (fresh)
                encoded.push_back(n);
            else
                repeats[n] = it->second;
        }
    }
    run.encoded = encoded.size();

    const std::uint64_t budget = job.memoryBudget ? job.memoryBudget : deltaMemoryBudget();
    const unsigned wanted = std::max(1u, std::min<unsigned>(job.jobs, static_cast<unsigned>(encoded.size())));
    const std::uint64_t perEncoder = deltaEncoderMemory(job.level);
    run.encoders = static_cast<unsigned>(std::clamp<std::uint64_t>(budget / perEncoder, 1, wanted));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::set<std::string> written;
    auto work = [&] {
        DeltaEncoder encoder(job.level);
        DeltaDecoder decoder;
        // The worker's buffers, reused for every piece; a piece keeps only the size and
        // digest of its delta.
        std::string base, target, delta, rebuilt, why;
        for (std::size_t k; !failed && (k = next++) < encoded.size();) {
            Piece& piece = pieces[encoded[k]];
            const auto& chunks = piece.target->chunks;
            for (std::size_t i = piece.first; i < piece.first + piece.count; ++i) {
                const auto found = job.objectSizes->find(chunks[i].digest);
                piece.objectBytes += found == job.objectSizes->end() ? chunks[i].size : found->second;
            }
            if (!readChunks(tree.root(), piece.old->chunks, piece.baseFirst, piece.baseEnd, base, why) ||
                !readChunks(tree.root(), chunks, piece.first, piece.first + piece.count, target, why)) {
                std::lock_guard<std::mutex> lock(mutex);
                run.warnings.push_back("no delta for " + piece.target->path + " against version " +
                                       std::to_string(job.bases[piece.base].version) + ": " + why);
                continue;
            }
            if (!encoder.encode(base, target, delta, why)) {
                std::lock_guard<std::mutex> lock(mutex);
                run.warnings.push_back("no delta for " + piece.target->path + ": " + why);
                continue;
            }
            // Clearly smaller than the objects, and (as the index requires) than the plain target.
            if (delta.size() * 100 >= piece.objectBytes * deltaKeepPercent || delta.size() >= target.size()) {
                continue;
            }
            // A delta that does not rebuild its chunks would only ever cost a wasted download.
            if (!decoder.decode(delta, base, target.size(), rebuilt, why) ||
                !rebuildsTargets(rebuilt, chunks, piece.first, piece.count)) {
                std::lock_guard<std::mutex> lock(mutex);
                run.warnings.push_back("the delta for " + piece.target->path +
                                       " does not rebuild its chunks; left out");
                continue;
            }
            piece.digest = sha256Hex(delta);
            bool mine = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                mine = written.insert(piece.digest).second;
            }
            DeltaDescription description;
            description.digest = piece.digest;
            if (mine && !tree.writeFile(deltaObjectPath(description), delta, Durability::AtCommit, why)) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failed.exchange(true)) error = why;
                return;
            }
            piece.deltaSize = delta.size();
            piece.kept = true;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < run.encoders; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    if (failed) return false;
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        if (repeats[n] == SIZE_MAX) continue;
        const Piece& first = pieces[repeats[n]];
        pieces[n].digest = first.digest;
        pieces[n].objectBytes = first.objectBytes;
        pieces[n].deltaSize = first.deltaSize;
        pieces[n].kept = first.kept;
    }

    // One index per base, its deltas in the release's order; bases with the same files
    // get the same document.
    std::vector<DeltaIndex> indexes(job.bases.size());
    for (const Piece& piece : pieces) {
        if (!piece.kept) continue;
        DeltaDescription& delta = indexes[piece.base].deltas.emplace_back();
        delta.digest = piece.digest;
        delta.size = piece.deltaSize;
        const auto& chunks = piece.target->chunks;
        delta.targets.assign(chunks.begin() + static_cast<std::ptrdiff_t>(piece.first),
                             chunks.begin() + static_cast<std::ptrdiff_t>(piece.first + piece.count));
        delta.bases.assign(piece.old->chunks.begin() + static_cast<std::ptrdiff_t>(piece.baseFirst),
                           piece.old->chunks.begin() + static_cast<std::ptrdiff_t>(piece.baseEnd));
    }
    std::set<std::string> writtenIndexes;
    for (std::size_t b = 0; b < job.bases.size(); ++b) {
        const DeltaIndex& index = indexes[sameAs[b]];
        if (index.deltas.empty()) continue;
        for (const DeltaDescription& delta : index.deltas) {
            ++run.deltas;
            run.deltaBytes += delta.size;
            for (const ChunkRef& chunk : delta.targets) {
                const auto found = job.objectSizes->find(chunk.digest);
                run.replacedBytes += found == job.objectSizes->end() ? chunk.size : found->second;
            }
        }
        std::string text, compressed;
        if (!formatDeltaIndexChecked(index, text, error)) {
            error = "the delta index against version " + std::to_string(job.bases[b].version) +
                    " would be refused by the launcher: " + error;
            return false;
        }
        DeltaIndexRef ref;
        ref.digest = sha256Hex(text);
        ref.size = text.size();
        ref.baseManifest = job.bases[b].manifestDigest;
        if (writtenIndexes.insert(ref.digest).second) {
            if (!deflateZlib(text, 9, compressed, error)) return false;
            if (!tree.writeFile(deltaIndexPath(ref), compressed, Durability::AtCommit, error)) return false;
        }
        run.refs.push_back(std::move(ref));
        ++run.bases;
    }
    std::sort(run.warnings.begin(), run.warnings.end());
    return true;
}

}  // namespace orv::publish
