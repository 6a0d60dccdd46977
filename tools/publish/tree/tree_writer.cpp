/*
 * Writes files into a release tree through temporary twins that are renamed into place. writeFile
 * either finishes the rename itself or leaves the twin in pending_, and commit later moves all
 * pending twins together. An AtCommit file is not under its final name until commit succeeds, so a
 * file that refers to it has to be written after that. mutex_ guards the pending list and the set
 * of folders already made, which lets several threads call writeFile.
 */
#include "publish/tree/tree_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs.h"
#include "publish/platform/platform.h"
#include "publish/platform/utf8_path.h"
#include "update/format/objects.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {
std::string parentOf(const std::string& relative) {
    // "objects/ab/x" gives "objects/ab"; "latest" has no slash and gives an empty string, meaning
    // the root itself.
    std::size_t cut = relative.find_last_of('/');
    return cut == std::string::npos ? std::string() : relative.substr(0, cut);
}
}  // namespace

std::string manifestRelativePath(std::string_view digest) { return "manifests/" + std::string(digest); }

std::string objectRelativePath(std::string_view digest, std::uint64_t plainSize) {
    ChunkRef chunk;
    chunk.digest = std::string(digest);
    chunk.size = plainSize;
    return chunkObjectPath(chunk);
}

bool isTempName(std::string_view name) {
    // Searching from the end finds our own suffix even if the name holds the mark earlier. For
    // "a.tmp-12-3" the rest is "12-3" with its dash at 2, which passes; "a.tmp-12-" lacks the
    // second number, ".tmp-1-2" has no name before the mark, and a second dash fails the digit
    // test.
    std::size_t mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view rest = name.substr(mark + 5);
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 >= rest.size()) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
    }
    return true;
}

TreeWriter::TreeWriter(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string TreeWriter::full(std::string_view relative) const { return root_ + "/" + std::string(relative); }

bool TreeWriter::makeParents(const std::string& relative, std::string& error) {
    std::string folder = parentOf(relative);
    if (folder.empty()) return true;
    // Held while the folders are made, so no other thread finds a folder in madeFolders_ before it
    // exists and is servable.
    std::lock_guard<std::mutex> lock(mutex_);
    if (madeFolders_.count(folder)) return true;
    std::error_code code;
    fs::create_directories(pathFromUtf8(full(folder)), code);
    if (code) {
        error = "cannot create the folder \"" + full(folder) + "\": " + code.message();
        return false;
    }
    // Every level the tree serves from, also one an earlier run made under a tight umask.
    for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
        // For "objects/ab" this handles "objects" first, then the whole path, when end is npos and
        // substr takes everything.
        if (!makeServable(full(folder.substr(0, end)), true, error)) return false;
        if (end == std::string::npos) break;
    }
    // Recorded only after full success, so a failed attempt is tried again by the next file in
    // that folder.
    madeFolders_.insert(folder);
    return true;
}

bool TreeWriter::writeFile(const std::string& relative, std::string_view content, Durability durability,
                           std::string& error) {
    if (!makeParents(relative, error)) return false;
    const std::string target = full(relative);
    // The process id keeps two runs apart and the counter keeps threads apart. The twin sits
    // beside its target, so the rename stays within one folder. isTempName must recognise this
    // form.
    const std::string twin = target + ".tmp-" + std::to_string(currentProcessId()) + "-" +
                             std::to_string(counter_.fetch_add(1, std::memory_order_relaxed));
    std::FILE* file = openFile(twin, "wb");
    if (!file) {
        error = "cannot create \"" + twin + "\": " + lastErrorText();
        return false;
    }
    // Deferred files are flushed together by commit where the system allows it; their
    // way to the disk starts now, so that the one flush finds little left to wait for.
    const bool flushNow = durability == Durability::Now || !hasFileSystemSync();
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    ok = ok && (flushNow ? flushToDisk(file) : flushStagingFile(file));
    // The error text is taken before fclose, which could replace it. fclose is checked too, since
    // buffered bytes may fail only then.
    std::string why = ok ? std::string() : lastErrorText();
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = lastErrorText();
    }
    if (!ok) {
        deleteFile(twin);
        error = "cannot write \"" + twin + "\": " + why;
        return false;
    }
    // Done on the twin, so the file is already servable when its final name appears.
    if (!makeServable(twin, false, error)) {
        deleteFile(twin);
        return false;
    }
    // Success here means only that the twin is written; commit or the destructor decides what
    // becomes of it.
    if (durability == Durability::AtCommit) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.emplace_back(twin, relative);
        return true;
    }
    if (!moveFileReplacing(twin, target, true)) {
        why = lastErrorText();
        deleteFile(twin);
        error = "cannot move \"" + twin + "\" to \"" + target + "\": " + why;
        return false;
    }
    if (onWritten) {
        // The callback runs with mutex_ held, here and in commit, so it must not call writeFile or
        // commit on this writer.
        std::lock_guard<std::mutex> lock(mutex_);
        onWritten(relative);
    }
    return true;
}

bool TreeWriter::commit(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return true;
    // The contents must reach the disk before any rename, or a crash could leave a final name on
    // an incomplete file. Without a file system sync, writeFile has already flushed each twin
    // itself.
    if (hasFileSystemSync() && !syncFileSystem(root_)) {
        error = "cannot write the new objects through to the disk under \"" + root_ + "\": " + lastErrorText();
        discardPending();
        return false;
    }
    std::set<std::string> folders;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const auto& [twin, relative] = pending_[i];
        const std::string target = full(relative);
        // Without folder syncs (Windows) every move has to write through itself.
        if (!moveFileReplacing(twin, target, !canSyncFolders())) {
            error = "cannot move \"" + twin + "\" to \"" + target + "\": " + lastErrorText();
            // The entries before i are already moved and stay in the tree. If the move at i = 2 of
            // 5 fails, the first two are dropped from the list and the twins of the other three
            // are deleted.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
            discardPending();
            return false;
        }
        folders.insert(parentOf(relative));
        if (onWritten) onWritten(relative);
    }
    pending_.clear();
    // A second flush of the volume makes all the moves durable at once, where a flush of
    // every object folder (256 of them) would wait for the disk one after another.
    if (hasFileSystemSync() && syncFileSystem(root_)) return true;
    for (const std::string& folder : folders) syncFolder(folder.empty() ? root_ : full(folder));
    return true;
}

void TreeWriter::discardPending() {
    // Does not lock; the caller must hold mutex_, as commit and the destructor do.
    for (const auto& entry : pending_) deleteFile(entry.first);
    pending_.clear();
}

TreeWriter::~TreeWriter() {
    std::lock_guard<std::mutex> lock(mutex_);
    discardPending();
}

bool TreeWriter::objectPresent(std::string_view digest, std::uint64_t plainSize, std::uint64_t& compressedSize) const {
    return storedObjectSize(root_, digest, plainSize, compressedSize);
}

bool storedObjectSize(const std::string& root, std::string_view digest, std::uint64_t plainSize,
                      std::uint64_t& compressedSize) {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!statFile(root + "/" + objectRelativePath(digest, plainSize), size, mtime)) return false;
    // An empty or oversized file cannot be the object; it is written again.
    if (size == 0 || size > compressedSizeLimit(plainSize)) return false;
    // Set only on success; on false the caller's value is left as it was.
    compressedSize = size;
    return true;
}

}  // namespace orv::publish
