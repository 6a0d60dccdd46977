// The few things the publisher asks of the operating system beyond the engine's fs.h:
// exclusive private files for keys, a lock on the release tree, folder syncs and
// whether stderr is a terminal.
#pragma once

#include <string>
#include <string_view>

namespace orv::publish {

// Creates a new file that only its owner can read (mode 0600 on POSIX) and writes the
// content through to the disk. Never replaces an existing file; a file it created but
// could not fill is removed again.
bool createPrivateFile(const std::string& path, std::string_view content, std::string& error);

// True when the key file can be read by others than its owner (POSIX mode bits).
bool isReadableByOthers(const std::string& path);

// An exclusive lock on one file, held until destruction. The system drops it when the
// process dies, so a crashed run never leaves the tree locked.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False with a message when the file cannot be opened or another process holds it.
    bool acquire(const std::string& path, std::string& error);
    bool held() const;
    // After a failed acquire: whether another process holds the lock (worth waiting for).
    bool busy() const { return busy_; }

private:
    bool busy_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Makes the names in a folder durable (fsync of the folder on POSIX; NTFS journals
// names, and the moves there already write through).
void syncFolder(const std::string& folder);
// Whether syncFolder does anything; where it does not, moves must write through.
bool canSyncFolders();

// Whether syncFileSystem is available (Linux); elsewhere files are flushed one by one.
bool hasFileSystemSync();
// Writes everything written so far on the folder's file system through to the disk in
// one call (syncfs), far cheaper than an fsync per file.
bool syncFileSystem(const std::string& folder);

// Makes a file of the tree readable by everyone (0644) or a folder readable and
// searchable (0755), whatever the umask: the web server runs as another user. Nothing
// to do on Windows, where files inherit the folder's access list.
bool makeServable(const std::string& path, bool folder, std::string& error);

// While one lives, files and folders that this process and the programs it starts
// create are readable by everyone whatever the umask (rclone has no mode option of its
// own). Nothing to do on Windows.
class ServableCreation {
public:
    ServableCreation();
    ~ServableCreation();
    ServableCreation(const ServableCreation&) = delete;
    ServableCreation& operator=(const ServableCreation&) = delete;

private:
    unsigned previous_ = 0;
};

// Whether a process of that id runs on this machine (a killed run's twins are recognised
// by the id in their names). True when it cannot be told.
bool processRunning(unsigned long id);

bool stderrIsTerminal();
unsigned long currentProcessId();

// The memory the publisher may use in bytes: the machine's physical memory, or its
// control group's limit when lower (Linux); 0 when it cannot be told.
unsigned long long physicalMemoryBytes();

// The CPUs the publisher may run on: those of its affinity mask, or fewer when its
// control group's CPU quota allows fewer (Linux); the machine's count elsewhere. At least 1.
unsigned usableCpuCount();

}  // namespace orv::publish
