// The one door between the update engine and the file system, in the shape of a VFS:
// every operation of base/fs.h that asks the system something about a path or a file
// goes to the current Disk. That is the system's own (fs_posix.cpp / fs_win32.cpp)
// unless a test installs another for a scope, so that a test can fail any call, watch
// the order of the calls and cut the power, in-process, natively and under wine.
//
// The helpers of fs.h built from these operations (makeParentDirs, fileExists,
// moveReplace, removeEmptyFolders, isOwnExecutable) call them through the free
// functions, so a fake disk sees each step they take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fs.h"

namespace orv {

class Disk {
public:
    virtual ~Disk() = default;

    virtual std::FILE* openFile(const std::string& path, const char* mode) = 0;
    virtual bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) = 0;
    virtual PathState probePath(const std::string& path) = 0;
    virtual bool isInUse(const std::string& path) = 0;
    virtual bool fileIdentity(const std::string& path, FileIdentity& identity) = 0;
    virtual bool folderExists(const std::string& path) = 0;
    virtual bool listFiles(const std::string& folder, std::vector<std::string>& names) = 0;
    virtual bool listSubfolders(const std::string& path, std::vector<std::string>& folders) = 0;
    virtual bool makeDir(const std::string& path, bool& created) = 0;
    virtual bool removeEmptyFolder(const std::string& path) = 0;
    virtual bool deleteFile(const std::string& path) = 0;
    virtual bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) = 0;
    virtual bool flushToDisk(std::FILE* file) = 0;
    virtual bool flushStagingFile(std::FILE* file) = 0;
    virtual void flushStagingFiles() = 0;
    virtual void flushPendingMoves() = 0;
    virtual void clearReadOnly(const std::string& path) = 0;
    virtual void keepPermissions(const std::string& replaced, const std::string& replacement) = 0;
    virtual std::uint64_t freeDiskBytes() = 0;
    // FileLock's two halves: `handle` is a descriptor or a HANDLE, -1 when none.
    virtual FileLock::Outcome takeLock(const std::string& path, std::intptr_t& handle) = 0;
    virtual void releaseLock(std::intptr_t handle) = 0;
    // The text of this thread's last failure among the calls above.
    virtual std::string lastErrorText() = 0;
};

// The system's file system, the same calls and flags as ever.
Disk& systemDisk();
// What the free functions of fs.h use now.
Disk& currentDisk();

// Installs a disk for its lifetime (tests); the one before comes back at the end. Install
// it before the run starts its threads and keep it until they have ended.
class ScopedDisk {
public:
    explicit ScopedDisk(Disk& disk);
    ~ScopedDisk();
    ScopedDisk(const ScopedDisk&) = delete;
    ScopedDisk& operator=(const ScopedDisk&) = delete;

private:
    Disk* previous_;
};

}  // namespace orv
