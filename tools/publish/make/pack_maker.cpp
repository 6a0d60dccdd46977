/*
 * Validates pack settings, fits the number of encoders to a memory budget, and turns a release's
 * stored chunks into packs and a compressed index. makeReleasePacks checks each chunk and feeds it
 * to a PackWriter, whose callback stores packs through the TreeWriter. The index is formatted,
 * compressed and read back before it is written. run.ref is set only after that write, so a failed
 * call leaves it empty, as does a release without chunks, which still succeeds.
 */
#include "publish/make/pack_maker.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/fs.h"
#include "publish/make/deflate.h"
#include "publish/make/delta_maker.h"
#include "update/format/objects.h"

namespace orv::publish {

std::string packOptionProblems(const PackOptions& options) {
    std::string problems;
    auto add = [&](const std::string& problem) { problems += (problems.empty() ? "" : "\n") + problem; };
    if (options.level < 1 || options.level > ZSTD_maxCLevel()) {
        add("--pack-level must be 1 to " + std::to_string(ZSTD_maxCLevel()));
    }
    // Tested in bytes but reported in MiB, the unit of the option; zero needs its own test because
    // the type is unsigned.
    if (options.framePlainTarget == 0 || options.framePlainTarget > maxPackFramePlainSize) {
        add("--pack-frame-mib must be 1 to " + std::to_string(maxPackFrameMiB));
    }
    if (options.packTarget == 0 || options.packTarget > maxPackTarget) {
        add("the pack size must be 1 to " + std::to_string(maxPackTarget) + " bytes");
    }
    return problems;
}

std::uint64_t packEncoderMemory(const PackOptions& options) {
    ZSTD_compressionParameters params = ZSTD_getCParams(options.level, options.framePlainTarget, 0);
    // The window is replaced by the one packs use before the estimate is made, since the window
    // size weighs heavily in a context's memory.
    params.windowLog = packWindowLog(options.framePlainTarget);
    const std::size_t estimate = ZSTD_estimateCCtxSize_usingCParams(params);
    // If zstd gives no estimate, 256 MiB stands in, so that the budget still limits the encoders.
    const std::uint64_t context = ZSTD_isError(estimate) ? 256ull << 20 : estimate;
    // The long-distance matcher's tables come on top of the estimate (see deltaEncoderMemory);
    // beside the context, the cut frame waiting for it and its encoded copy.
    constexpr std::uint64_t longMatcher = 32ull << 20;
    // With a 16 MiB frame target and a context of 100 MiB this is 100 + 32 + 2 * 16 = 164 MiB,
    // plus one chunk of the largest size.
    return context + longMatcher + 2 * options.framePlainTarget + maxChunkSize;
}

namespace {

// The writer's own share: the open pack, whose buffer holds up to twice its bytes while it
// grows, and the frame being filled.
std::uint64_t writerMemory(const PackOptions& options, unsigned encoders) {
    return 2 * options.packTarget + (encoders + 1) * (options.framePlainTarget + maxChunkSize);
}

bool readObject(const std::string& root, const ChunkRef& chunk, std::string& body, std::string& plain,
                std::string& error) {
    const std::string path = root + "/" + chunkObjectPath(chunk);
    // The order matters: the read is capped by what a chunk of this size may take compressed, the
    // inflated size must match exactly, and only then is the digest computed. body and plain are
    // the caller's buffers, reused from chunk to chunk.
    if (!readFileLimited(path, body, compressedSizeLimit(chunk.size)) || !inflateExact(body, chunk.size, plain) ||
        sha256Hex(plain) != chunk.digest) {
        error = "cannot pack the release: the object \"" + path + "\" is missing or damaged";
        return false;
    }
    return true;
}

}  // namespace

bool makeReleasePacks(TreeWriter& tree, const Manifest& manifest, const PackOptions& options, PackRun& run,
                      std::string& error) {
    run = PackRun();
    const std::string problems = packOptionProblems(options);
    if (!problems.empty()) {
        error = problems;
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::vector<ChunkRef> distinct = distinctChunks(manifest);
    if (distinct.empty()) return true;  // an empty release has nothing to pack

    const std::uint64_t budget = options.memoryBudget ? options.memoryBudget : deltaMemoryBudget();
    const std::uint64_t perEncoder = packEncoderMemory(options);
    // Zero jobs count as one. The loop gives up one encoder at a time but never the last, even
    // over budget. With a budget of 1000 MiB, 200 per encoder, a pack target of 100 and 20 per
    // frame with its chunk, four encoders need 200 + 100 + 800 = 1100 and three need 200 + 80 +
    // 600 = 880, so three run.
    unsigned encoders = std::max(1u, options.jobs);
    while (encoders > 1 && writerMemory(options, encoders) + encoders * perEncoder > budget) --encoders;
    run.encoders = encoders;

    PackWriterSettings settings;
    settings.framePlainTarget = options.framePlainTarget;
    settings.packTarget = options.packTarget;
    settings.frame.level = options.level;
    settings.threads = encoders;
    const std::string& root = tree.root();
    // The callback captures locals by reference, so the writer must stay within this function. The
    // totals count each pack, the new ones only those that pass the check below.
    PackWriter writer(settings, [&](const PackFile& pack, std::string_view bytes, std::string& why) {
        ++run.packs;
        run.packBytes += pack.size;
        run.frames += pack.frames.size();
        // Named by its bytes: a file of that name and size is one a finished run wrote.
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (statFile(root + "/" + packPath(pack), size, mtime) && size == pack.size) return true;
        ++run.newPacks;
        run.newPackBytes += pack.size;
        return tree.writeFile(packPath(pack), bytes, Durability::AtCommit, why);
    });
    std::string body, plain;
    // Frames name their chunks by position in distinct, so chunks must be added in exactly this
    // order, and the index is checked against the same list.
    for (const ChunkRef& chunk : distinct) {
        if (!readObject(root, chunk, body, plain, error)) return false;
        if (!writer.add(chunk, plain, error)) {
            error = "cannot pack the release: " + error;
            return false;
        }
    }
    PackIndex index;
    if (!writer.finish(index, error)) {
        error = "cannot pack the release: " + error;
        return false;
    }
    std::string text;
    if (!formatPackIndexChecked(index, distinct, text, error)) {
        error = "the pack index would be refused by the launcher: " + error;
        return false;
    }
    // The digest and size are those of the plain index text, not of the compressed bytes stored
    // under that name; indexBytes below counts the latter.
    PackIndexRef ref{sha256Hex(text), text.size()};
    std::string compressed;
    if (!deflateZlib(text, 9, compressed, error)) return false;
    std::string check;
    if (!unpackPackIndex(ref, compressed, check, error)) {
        error = "the pack index would not read back: " + error;
        return false;
    }
    if (!tree.writeFile(packIndexPath(ref), compressed, Durability::AtCommit, error)) return false;
    run.indexBytes = compressed.size();
    run.ref = ref;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

}  // namespace orv::publish
