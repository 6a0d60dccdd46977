/*
 * Builds a file by writing its chunks in order to a staging path while hashing them, and swaps a
 * finished file in for the running executable. assembleFile makes the staging folder and runs up
 * to two BuildPass attempts on the same path, the second with every chunk checked. Both attempts
 * fill the same worker buffers and share one count of bytes already reported, so a rebuild does
 * not inflate the progress. Those bytes pass through InstallCounter, which keeps them back until
 * goLive.
 */
#include "update/run/assembly.h"

#include <cstdio>
#include <unordered_set>

#include "base/digest.h"
#include "base/fs.h"
#include "update/format/private_folder.h"
#include "update/local/staged_chunks.h"

namespace orv {

std::string stagingPath(const std::string& path) { return path + ".orvnew"; }

// Hashing the whole path gives one flat name, 64 hex digits and the suffix, so "data/a.pak" needs
// no "data" folder to be built.
std::string privateStagingPath(const std::string& path) { return dataPath("tmp/" + sha256Hex(path) + ".orvnew"); }

std::string stagingPathFor(const std::string& path, const std::unordered_set<std::string>* privatelyBuilt) {
    return privatelyBuilt && privatelyBuilt->count(path) ? privateStagingPath(path) : stagingPath(path);
}

void InstallCounter::add(std::uint64_t bytes) {
    // Testing live_ and adding are one step under the lock; otherwise bytes could land in held_
    // just after goLive emptied it and never be shown.
    std::lock_guard<std::mutex> guard(lock_);
    if (live_) {
        progress_.doneBytes.fetch_add(bytes);
    } else {
        held_ += bytes;
    }
}

void InstallCounter::goLive() {
    std::lock_guard<std::mutex> guard(lock_);
    if (live_) return;
    live_ = true;
    progress_.doneBytes.fetch_add(held_);
    held_ = 0;
}

namespace {

enum class Check { WholeFile, EveryChunk };

// One attempt at writing a file's staging file.
class BuildPass {
public:
    BuildPass(const ManifestFile& file, AssemblyContext& context, AssemblyWorker& worker, Check check,
              std::uint64_t& counted)
        : file_(file), context_(context), worker_(worker), check_(check), counted_(counted) {}

    // True when the staging file holds the file with its digest, on its way to the disk
    // and closed.
    bool run(const std::string& staging) {
        // "wb" empties the file, so a second pass starts clean over what the first one left.
        std::FILE* out = openFile(staging, "wb");
        if (!out) {
            systemError = lastErrorText();
            return false;
        }
        opened = true;
        Sha256Hasher hasher;
        std::uint64_t position = 0;
        bool ok = true;
        std::string& plain = worker_.buffers.plain;
        for (const ChunkRef& chunk : file_.chunks) {
            ok = obtain(chunk);
            if (ok && std::fwrite(plain.data(), 1, plain.size(), out) != plain.size()) {
                systemError = lastErrorText();
                ok = false;
            }
            if (ok) hasher.update(plain.data(), plain.size());
            // Stands before the break so that it also runs for a chunk that failed.
            worker_.buffers.finishChunk();
            if (!ok) break;
            position += chunk.size;
            // A second pass over the same file counts only what the first did not.
            if (position > counted_) {
                // With chunks of 100 bytes and a first pass that failed on the third, counted_ is
                // 200: the second pass adds nothing at 100 and 200, then 100 at 300.
                context_.written.add(position - counted_);
                counted_ = position;
            }
        }
        // A file without chunks skips the loop and is compared with the digest of no bytes.
        ok = ok && hasher.finishHex() == file_.digest;
        // Durable before anyone may move it into place: after the commit, a later run
        // trusts its size and time without reading it.
        if (ok && !flushStagingFile(out)) {
            systemError = lastErrorText();
            ok = false;
        }
        // Closes on failure too, but keeps the text of an earlier error.
        if (std::fclose(out) != 0 && ok) {
            systemError = lastErrorText();
            ok = false;
        }
        return ok;
    }

    // Still false after run() when the staging file could not be created; assembleFile then gives
    // up without a second pass.
    bool opened = false;
    bool downloadFailed = false;
    std::string downloadError;
    std::string systemError;  // the failing file call's text, when one failed
    std::uint64_t reused = 0;

private:
    // The chunk's plain bytes into the worker's buffer, from the first source that has it.
    bool obtain(const ChunkRef& chunk) {
        ChunkBuffers& buffers = worker_.buffers;
        buffers.prepare(chunk.size);
        ChainAsk ask{chunk, buffers, SourceKind::Local, check_ == Check::EveryChunk};
        const bool obtained = worker_.sources.obtain(ask);
        context_.progress.settle();
        if (!obtained) {
            downloadError = std::move(ask.error);
            downloadFailed = true;
            return false;
        }
        if (ask.from == SourceKind::Local) reused += chunk.size;
        // Counts the compressed size, not chunk.size; a staged chunk adds to neither total.
        if (ask.from == SourceKind::Remote) context_.progress.downloadedBytes.fetch_add(buffers.compressed.size());
        return true;
    }

    const ManifestFile& file_;
    AssemblyContext& context_;
    AssemblyWorker& worker_;
    const Check check_;
    // Refers to assembleFile's variable, which outlives both passes: the furthest position
    // reported so far.
    std::uint64_t& counted_;
};

}  // namespace

bool assembleFile(const ManifestFile& file, AssemblyContext& context, AssemblyWorker& worker, std::string& error,
                  std::string* detail) {
    const std::string staging = context.stagingFor(file.path);
    if (!makeParentDirs(staging)) {
        if (detail) *detail = lastErrorText();
        error = "Nao foi possivel criar a pasta de " + file.path;
        return false;
    }
    std::uint64_t counted = 0;
    BuildPass trusting(file, context, worker, Check::WholeFile, counted);
    if (trusting.run(staging)) {
        context.reusedBytes.fetch_add(trusting.reused);
        return true;
    }
    if (!trusting.opened) {
        if (detail) *detail = trusting.systemError;
        error = "Nao foi possivel criar " + staging;
        return false;
    }
    BuildPass checking(file, context, worker, Check::EveryChunk, counted);
    const bool built = checking.run(staging);
    // The first pass's reuse is dropped here, since the second goes through the same chunks again.
    context.reusedBytes.fetch_add(checking.reused);
    if (built) return true;
    deleteFile(staging);
    // The second pass may fail on the digest alone, with no system error; the first pass's text is
    // then the only one to report.
    if (detail) *detail = checking.systemError.empty() ? trusting.systemError : checking.systemError;
    if (!checking.opened) {
        error = "Nao foi possivel criar " + staging;
        return false;
    }
    error = "Nao foi possivel montar " + file.path;
    if (checking.downloadFailed && !checking.downloadError.empty()) error += ": " + checking.downloadError;
    return false;
}

bool swapIntoPlace(const std::string& staging, const std::string& target, std::string& error) {
    const std::string old = target + ".orvold";
    deleteFile(old);
    // Taken before the target moves aside: a replaced executable must still start.
    keepPermissions(target, staging);
    // Without a target there is nothing to set aside, and the new file simply takes the name.
    if (fileExists(target) && !moveFileReplacing(target, old, false)) {
        error = lastErrorText();
        return false;
    }
    if (!moveFileReplacing(staging, target, true)) {
        // Read before the move back, whose own file calls could replace the error text.
        error = lastErrorText();
        moveFileReplacing(old, target, false);
        return false;
    }
    return true;
}

}  // namespace orv
