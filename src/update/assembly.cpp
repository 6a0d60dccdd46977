#include "update/assembly.h"

#include <cstdio>

#include "base/digest.h"
#include "base/fs.h"
#include "update/chunk_store.h"

namespace orv {

std::string stagingPath(const std::string& path) { return path + ".orvnew"; }

namespace {

// The chunk's bytes from where the index says they lie on disk, if they still match.
bool readLocalCopy(const LocalChunk& where, const ChunkRef& chunk, std::string& buffer) {
    std::FILE* in = openFile(where.path, "rb");
    if (!in) return false;
    buffer.resize(static_cast<std::size_t>(where.size));
    bool ok = seekTo(in, where.offset) &&
              std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size();
    std::fclose(in);
    return ok && sha256Hex(buffer) == chunk.digest;
}

void releaseStagedUse(const ChunkRef& chunk, AssemblyContext& context) {
    auto it = context.chunkUses.find(chunk.digest);
    if (it == context.chunkUses.end() || it->second == 0) return;
    if (--it->second == 0) deleteFile(stagedChunkPath(chunk));
}

}  // namespace

bool assembleFile(const ManifestFile& file, AssemblyContext& context, std::string& error) {
    const std::string staging = stagingPath(file.path);
    if (!makeParentDirs(staging)) {
        error = "Nao foi possivel criar a pasta de " + file.path;
        return false;
    }
    std::FILE* out = openFile(staging, "wb");
    if (!out) {
        error = "Nao foi possivel criar " + staging;
        return false;
    }

    Sha256Hasher hasher;
    std::string buffer;
    std::string compressed;
    std::string downloadError;
    bool downloadFailed = false;
    bool ok = true;
    for (const ChunkRef& chunk : file.chunks) {
        bool have = false;
        auto local = context.chunkIndex.find(chunk.digest);
        if (local != context.chunkIndex.end() && readLocalCopy(local->second, chunk, buffer)) {
            context.reusedBytes += chunk.size;
            have = true;
        }
        if (!have) have = loadStagedChunk(chunk, buffer);
        if (!have) {
            if (!fetchChunk(context.connection, chunk, buffer, compressed, downloadError)) {
                downloadFailed = true;
                ok = false;
                break;
            }
            context.progress.downloadedBytes.fetch_add(compressed.size());
        }
        releaseStagedUse(chunk, context);
        if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
            ok = false;
            break;
        }
        hasher.update(buffer.data(), buffer.size());
        context.progress.doneBytes.fetch_add(chunk.size);
    }
    // The staging file goes to disk before anyone may move it into place (at once on
    // Windows, with the run's one volume flush on POSIX): after the commit, a later run
    // trusts its size and time without reading it.
    if (ok) ok = flushStagingFile(out);
    if (std::fclose(out) != 0) ok = false;
    if (ok && hasher.finishHex() != file.digest) ok = false;
    if (ok) return true;

    deleteFile(staging);
    error = "Nao foi possivel montar " + file.path;
    if (downloadFailed) error += ": " + downloadError;
    return false;
}

// Works in two moves, so for a moment nothing stands under the target name. Without an existing
// target the first move is skipped.
bool swapIntoPlace(const std::string& staging, const std::string& target, std::string& error) {
    const std::string old = target + ".orvold";
    deleteFile(old);
    // Taken before the target moves aside: a replaced executable must still start.
    keepPermissions(target, staging);
    if (fileExists(target) && !moveFileReplacing(target, old, false)) {
        error = lastErrorText();
        return false;
    }
    if (!moveFileReplacing(staging, target, true)) {
        // The text is read before the old image is moved back, so it describes the move that
        // failed.
        error = lastErrorText();
        moveFileReplacing(old, target, false);
        return false;
    }
    return true;
}

}  // namespace orv
