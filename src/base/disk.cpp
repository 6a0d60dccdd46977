/*
 * Decides which Disk file operations go through: the real system's by default, or one a ScopedDisk
 * has put in its place. currentDisk reads a single process-wide pointer and falls back to
 * systemDisk while it is null. The system disk itself only forwards to the native functions.
 */
#include "base/disk.h"

#include <atomic>

#include "base/fs_native.h"

namespace orv {

namespace {

// Has no data members, so the one instance can be shared without a lock of its own.
class SystemDisk final : public Disk {
public:
    // The native:: prefix matters here and below: a bare openFile would find this member and call
    // itself without end.
    std::FILE* openFile(const std::string& path, const char* mode) override { return native::openFile(path, mode); }
    bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) override {
        return native::statFile(path, size, mtime);
    }
    PathState probePath(const std::string& path) override { return native::probePath(path); }
    bool isInUse(const std::string& path) override { return native::isInUse(path); }
    bool fileIdentity(const std::string& path, FileIdentity& identity) override {
        return native::fileIdentity(path, identity);
    }
    bool folderExists(const std::string& path) override { return native::folderExists(path); }
    bool listFiles(const std::string& folder, std::vector<std::string>& names) override {
        return native::listFiles(folder, names);
    }
    bool listSubfolders(const std::string& path, std::vector<std::string>& folders) override {
        return native::listSubfolders(path, folders);
    }
    bool makeDir(const std::string& path, bool& created) override { return native::makeDir(path, created); }
    bool removeEmptyFolder(const std::string& path) override { return native::removeEmptyFolder(path); }
    bool deleteFile(const std::string& path) override { return native::deleteFile(path); }
    bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) override {
        return native::moveFileReplacing(from, to, writeThrough);
    }
    bool flushToDisk(std::FILE* file) override { return native::flushToDisk(file); }
    bool flushStagingFile(std::FILE* file) override { return native::flushStagingFile(file); }
    void flushStagingFiles() override { native::flushStagingFiles(); }
    void flushPendingMoves() override { native::flushPendingMoves(); }
    void clearReadOnly(const std::string& path) override { native::clearReadOnly(path); }
    void keepPermissions(const std::string& replaced, const std::string& replacement) override {
        native::keepPermissions(replaced, replacement);
    }
    std::uint64_t freeDiskBytes() override { return native::freeDiskBytes(); }
    FileLock::Outcome takeLock(const std::string& path, std::intptr_t& handle) override {
        return native::takeLock(path, handle);
    }
    void releaseLock(std::intptr_t handle) override { native::releaseLock(handle); }
    std::string lastErrorText() override { return native::lastErrorText(); }
};

// Read by every thread of a run; changed only while no run is going.
std::atomic<Disk*> current{nullptr};

}  // namespace

// Built on first use, so it is ready even for code that runs during static initialisation.
Disk& systemDisk() {
    static SystemDisk disk;
    return disk;
}

Disk& currentDisk() {
    // Acquire pairs with the release in ScopedDisk, so a thread that sees a new pointer also sees
    // the finished object behind it.
    Disk* disk = current.load(std::memory_order_acquire);
    return disk ? *disk : systemDisk();
}

// Swaps and remembers in one step, so scopes nest: with A and then B inside it, current goes null,
// A, B, and back to A and null. The disk is not owned and must outlive the scope.
ScopedDisk::ScopedDisk(Disk& disk) : previous_(current.exchange(&disk, std::memory_order_acq_rel)) {}

// Scopes must end in reverse order, or an outer disk that is already gone could be put back.
ScopedDisk::~ScopedDisk() { current.store(previous_, std::memory_order_release); }

}  // namespace orv
