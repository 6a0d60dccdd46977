// The system's own file operations behind systemDisk() (fs_posix.cpp / fs_win32.cpp).
// Only disk.cpp calls them; everything else goes through the current Disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fs.h"

namespace orv::native {

std::FILE* openFile(const std::string& path, const char* mode);
bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime);
PathState probePath(const std::string& path);
bool isInUse(const std::string& path);
bool fileIdentity(const std::string& path, FileIdentity& identity);
bool folderExists(const std::string& path);
// On POSIX this empties the list first, while listSubfolders appends to what the caller passes.
bool listFiles(const std::string& folder, std::vector<std::string>& names);
bool listSubfolders(const std::string& path, std::vector<std::string>& folders);
// True with created false means that something already stood at the path.
bool makeDir(const std::string& path, bool& created);
bool removeEmptyFolder(const std::string& path);
bool deleteFile(const std::string& path);
// Without writeThrough the POSIX version does not note the target's folder, so flushPendingMoves
// will not flush it for this move.
bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough);
bool flushToDisk(std::FILE* file);
bool flushStagingFile(std::FILE* file);
void flushStagingFiles();
void flushPendingMoves();
void clearReadOnly(const std::string& path);
void keepPermissions(const std::string& replaced, const std::string& replacement);
std::uint64_t freeDiskBytes();
// The POSIX version sets the handle only for Taken, and restores errno after closing the file so
// that lastErrorText still gives the cause.
FileLock::Outcome takeLock(const std::string& path, std::intptr_t& handle);
void releaseLock(std::intptr_t handle);
std::string lastErrorText();

}  // namespace orv::native
