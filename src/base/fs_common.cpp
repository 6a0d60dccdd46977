/*
 * Passes single file operations on to the current Disk and builds the compound ones from those
 * same free functions. The disk is looked up anew at each call, so nothing here remembers which
 * one answered before. Failures travel as false, with the cause left in the disk's last error, so
 * a caller has to fetch the text before it makes another call. FileLock keeps only the handle
 * between taking and releasing.
 */
#include "base/fs.h"

#include "base/disk.h"
#include "base/text.h"

namespace orv {

// The operations the current disk answers.
std::FILE* openFile(const std::string& path, const char* mode) { return currentDisk().openFile(path, mode); }
bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) {
    return currentDisk().statFile(path, size, mtime);
}
PathState probePath(const std::string& path) { return currentDisk().probePath(path); }
bool isInUse(const std::string& path) { return currentDisk().isInUse(path); }
bool fileIdentity(const std::string& path, FileIdentity& identity) {
    return currentDisk().fileIdentity(path, identity);
}
bool folderExists(const std::string& path) { return currentDisk().folderExists(path); }
bool listFiles(const std::string& folder, std::vector<std::string>& names) {
    return currentDisk().listFiles(folder, names);
}
bool listSubfolders(const std::string& path, std::vector<std::string>& folders) {
    return currentDisk().listSubfolders(path, folders);
}
bool makeDir(const std::string& path, bool& created) { return currentDisk().makeDir(path, created); }
bool makeDir(const std::string& path) {
    bool created = false;
    return makeDir(path, created);
}
bool removeEmptyFolder(const std::string& path) { return currentDisk().removeEmptyFolder(path); }
bool deleteFile(const std::string& path) { return currentDisk().deleteFile(path); }
bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) {
    return currentDisk().moveFileReplacing(from, to, writeThrough);
}
bool flushToDisk(std::FILE* file) { return currentDisk().flushToDisk(file); }
bool flushStagingFile(std::FILE* file) { return currentDisk().flushStagingFile(file); }
void flushStagingFiles() { currentDisk().flushStagingFiles(); }
void flushPendingMoves() { currentDisk().flushPendingMoves(); }
void clearReadOnly(const std::string& path) { currentDisk().clearReadOnly(path); }
void keepPermissions(const std::string& replaced, const std::string& replacement) {
    currentDisk().keepPermissions(replaced, replacement);
}
std::uint64_t freeDiskBytes() { return currentDisk().freeDiskBytes(); }
std::string lastErrorText() { return currentDisk().lastErrorText(); }

FileLock::Outcome FileLock::tryTake(const std::string& path) {
    // Whatever this object held goes first, so it cannot find itself Busy, but a failed try leaves
    // it holding nothing.
    release();
    std::intptr_t handle = -1;
    const Outcome outcome = currentDisk().takeLock(path, handle);
    if (outcome == Outcome::Taken) handle_ = handle;
    return outcome;
}

// Resetting the handle to -1 makes a second call harmless, as when the destructor follows an
// explicit release. The handle goes to the disk current now, which must be the one that issued it.
void FileLock::release() {
    if (handle_ == -1) return;
    currentDisk().releaseLock(handle_);
    handle_ = -1;
}

bool makeParentDirs(const std::string& path) {
    // Starting at 1 skips the root slash of an absolute path. "a/b/c.txt" makes "a", then "a/b";
    // the part after the last slash is never made.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && !makeDir(path.substr(0, i))) return false;
    }
    return true;
}

bool makeParentDirs(const std::string& path, std::vector<std::string>& created) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        bool made = false;
        if (!makeDir(path.substr(0, i), made)) return false;
        // Recorded step by step, so after a failure the list still names the folders made until
        // then. With "a" already there, "a/b/c.txt" adds only "a/b".
        if (made) created.push_back(path.substr(0, i));
    }
    return true;
}

bool fileExists(const std::string& path) {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    return statFile(path, size, mtime);
}

bool isOwnExecutable(const std::string& path, const std::string& ownName) {
    if (path.find('/') != std::string::npos || !equalsIgnoreCase(path, ownName)) return false;
    // Named like the running program is not enough: orv-update run from elsewhere would
    // swap a release file of its name through ".orvold" and leave that side file for good.
    FileIdentity file;
    FileIdentity own;
    // An identity that cannot be read on either side counts as not our own file.
    return fileIdentity(path, file) && ownExecutableIdentity(own) && file == own;
}

bool moveReplace(const std::string& from, const std::string& to, std::string& error) {
    clearReadOnly(to);
    // Must come before the move, while the old file still stands at the target to read its bits
    // from.
    keepPermissions(to, from);
    if (moveFileReplacing(from, to, true)) return true;
    error = lastErrorText();
    return false;
}

namespace {
// The folders of the tree, outer ones first; false (last error set) when it holds
// anything else.
bool collectFolders(const std::string& path, std::vector<std::string>& folders) {
    std::vector<std::string> inside;
    if (!listSubfolders(path, inside)) return false;
    // A folder enters the list before those inside it, which lets the caller delete by walking
    // backwards.
    folders.push_back(path);
    for (const auto& folder : inside) {
        if (!collectFolders(folder, folders)) return false;
    }
    return true;
}
}  // namespace

bool removeEmptyFolders(const std::string& path) {
    // Nothing is removed unless the whole tree can go.
    std::vector<std::string> folders;
    if (!collectFolders(path, folders)) return false;
    // Deepest first, since a folder can only be removed once empty: "a", "a/b", "a/b/c" go in the
    // order "a/b/c", "a/b", "a". If one removal fails, those already removed stay gone.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (!removeEmptyFolder(*it)) return false;
    }
    return true;
}

}  // namespace orv
