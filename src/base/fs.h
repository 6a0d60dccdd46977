// File-system operations of the update engine: one answer to each question (what
// exists, what counts as deleted, when a file is in use, how a failed move reads). Each
// one that touches a path or an open file asks the current Disk (disk.h).
// Paths are narrow UTF-8 strings, relative to the game folder or absolute; manifest paths
// are printable ASCII, but the folder around them may be named in any script (on Windows
// they go to the wide calls, not to the ANSI ones of the system's code page).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv {

// A file that is not there counts as deleted, and so does a read-only one: its attribute
// is cleared first, as moveReplace does for a file it replaces (and set again when the
// deletion fails all the same). A file held open without delete sharing is not deleted.
bool deleteFile(const std::string& path);
// One level; an existing folder counts as success.
bool makeDir(const std::string& path);
// The same, telling whether this call created it.
bool makeDir(const std::string& path, bool& created);
// Every folder named by a prefix ending before a "/" (position 1 on), outer first.
bool makeParentDirs(const std::string& path);
// The same, appending the folders this call created, outer first.
bool makeParentDirs(const std::string& path, std::vector<std::string>& created);
// Removes a folder that is empty; false when it is not empty or cannot be removed.
bool removeEmptyFolder(const std::string& path);
// A regular file exists (a folder does not count).
bool fileExists(const std::string& path);
bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime);
// The file is open by another program in a way that stops us replacing it.
bool isInUse(const std::string& path);
// What stands at a path, as isInUse and folderExists would tell, found with one question
// where the answer is "nothing" (under wine every look-up of a missing name lists its
// folder): Missing, a file (in use or not), a folder (not a link to one), or anything else
// (a link to a folder, a device, a path that cannot be asked about).
enum class PathState { Missing, File, FileInUse, Folder, Other };
PathState probePath(const std::string& path);
// File name of the running executable (after the last "\" or "/").
std::string ownExecutableName();
// The manifest path, directly in the game folder, is the running executable's file: the
// name only passes over every other path at no cost, the file's identity decides. A file
// that merely has the name (a release file "orv-update" while orv-update runs from
// elsewhere) is an ordinary game file.
bool isOwnExecutable(const std::string& path, const std::string& ownName);

// What makes a file itself, whatever names it has: its volume and its number there
// (st_dev and st_ino; the volume serial and file index on Windows).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at the path; false when there is none or it cannot be read.
bool fileIdentity(const std::string& path, FileIdentity& identity);
// The identity of the running executable's file. It stays the file the process was
// started from after that file has been moved aside (Windows takes it at the first call,
// which ownExecutableName makes, before a run can move anything).
bool ownExecutableIdentity(FileIdentity& identity);

// An exclusive lock on a file, held until release or until the object goes; the system
// lets go of it when the process ends, however it ends. POSIX flock, Windows LockFileEx:
// two objects of one process exclude each other too.
class FileLock {
public:
    enum class Outcome { Taken, Busy, Failed };
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Opens the file, creating it when missing, and takes the lock without waiting: Busy
    // while another holder has it, Failed when the file cannot be opened or locked
    // (lastErrorText tells why).
    Outcome tryTake(const std::string& path);
    void release();
    bool held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE (INVALID_HANDLE_VALUE is -1)
};
// Bytes available to the user on the current directory's volume; the largest value
// when that cannot be asked, so the free-space check passes.
std::uint64_t freeDiskBytes();
bool seekTo(std::FILE* file, std::uint64_t offset);
// The system's text for the last error of this thread plus " (code)". Call it right
// after the failing call.
std::string lastErrorText();
// Clears a read-only target, then moves source over target, replacing and writing through.
bool moveReplace(const std::string& from, const std::string& to, std::string& error);

// The C runtime's fopen for a UTF-8 path (_wfopen on Windows); nullptr on failure.
std::FILE* openFile(const std::string& path, const char* mode);
// Makes the folder the current directory; false on failure (lastErrorText tells why).
bool enterFolder(const std::string& path);

// Names of the regular files directly inside a folder (no recursion); false when the
// folder cannot be read.
bool listFiles(const std::string& folder, std::vector<std::string>& names);

// A folder stands at the path (a symbolic link to one does not count).
bool folderExists(const std::string& path);
// Removes the folder and every folder below it when none of them holds anything else
// (a file, a link): what a release that turns a folder into a file may take away. When
// anything else is found nothing is removed; false then, or when a removal fails, and
// lastErrorText tells why (for a folder that is not empty: "directory not empty").
bool removeEmptyFolders(const std::string& path);

// Lower-level pieces used by the helpers above and by the executable swap.
// Appends the paths of the folders directly inside the folder (a link to one does not
// count); false when it cannot be read, or when it holds anything else, with the last
// error then "directory not empty".
bool listSubfolders(const std::string& path, std::vector<std::string>& folders);
// Moves replacing an existing target; no read-only clearing. On Windows a write-through
// move returns once the move is on disk. On POSIX the folder that records it is flushed
// at the next flushPendingMoves, which every durable private-file write calls: the moves
// of one update share a flush per folder and are on disk before its state is committed.
bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough);
// Flushes the folders of write-through moves not yet on disk (nothing to do on Windows).
void flushPendingMoves();
// A staging file's content must be on disk before it is moved into place. Windows writes
// it through now (fflush plus _commit). POSIX only empties the stream buffer and leaves
// the disk flush to flushStagingFiles, one flush of the volume for all of a run's files.
bool flushStagingFile(std::FILE* file);
void flushStagingFiles();
// Writes a file's buffered content through to the disk (fflush plus _commit / fsync).
bool flushToDisk(std::FILE* file);
// Clears the read-only attribute (the owner write bit on POSIX) when it is set.
void clearReadOnly(const std::string& path);
// Before a replacing move: the replacement takes the read, write and execute bits of the
// file it replaces (an executable stays one), plus the owner write bit, since a replaced
// file is never left read-only (as on Windows). Set-id and sticky bits are not taken.
// Nothing when there is no file to replace, and nothing on Windows, whose files carry no
// such bits.
void keepPermissions(const std::string& replaced, const std::string& replacement);

}  // namespace orv
