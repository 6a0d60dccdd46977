/*
 * Windows answers to the publisher's questions about files, processes and the machine. Key files
 * are created whole or not at all, and a lock file is held open without sharing for as long as its
 * FileLock lives. Questions this build has no work for get fixed answers: makeServable succeeds
 * without touching anything, and the sync functions do nothing or report that they cannot. Callers
 * can therefore use the same calls without testing for the system.
 */
#include "publish/platform/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/fs.h"
#include "base/text.h"

namespace orv::publish {

bool createPrivateFile(const std::string& path, std::string_view content, std::string& error) {
    // CREATE_NEW: an existing key is never overwritten. The file inherits the folder's
    // access list, which on a user's own folder keeps it private.
    HANDLE file = CreateFileW(fromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                    ? "\"" + path + "\" already exists; a key is never overwritten"
                    : "cannot create \"" + path + "\": " + lastErrorText();
        return false;
    }
    // Goes out in pieces of at most 65536 bytes, so 100000 bytes take one write of 65536 and one
    // of 34464. Empty content skips the loop and leaves an empty file.
    bool ok = true;
    const char* data = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        DWORD written = 0;
        DWORD ask = left > 65536 ? 65536 : static_cast<DWORD>(left);
        // A write that succeeds but moves no bytes counts as a failure; otherwise the loop would
        // never end.
        ok = WriteFile(file, data, ask, &written, nullptr) != 0 && written > 0;
        data += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    // Taken before CloseHandle and DeleteFileW, which can replace the thread's last error.
    std::string why = ok ? std::string() : lastErrorText();
    CloseHandle(file);
    if (!ok) {
        // A half-written file left here would make the next attempt fail as "already exists".
        DeleteFileW(fromUtf8(path).c_str());
        error = "cannot write \"" + path + "\": " + why;
        return false;
    }
    return true;
}

bool isReadableByOthers(const std::string&) { return false; }

FileLock::~FileLock() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileLock::acquire(const std::string& path, std::string& error) {
    // No sharing: a second publisher's open fails while this handle lives.
    HANDLE file = CreateFileW(fromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        busy_ = code == ERROR_SHARING_VIOLATION;
        error = code == ERROR_SHARING_VIOLATION
                    ? "another orv-publish is working on this tree (it holds \"" + path + "\")"
                    : "cannot open the lock file \"" + path + "\": " + lastErrorText();
        return false;
    }
    // Stored only on success. INVALID_HANDLE_VALUE is not null, so keeping it would make held()
    // true and the destructor close a bad handle.
    handle_ = file;
    return true;
}

bool FileLock::held() const { return handle_ != nullptr; }

bool makeServable(const std::string&, bool, std::string&) { return true; }

ServableCreation::ServableCreation() {}

ServableCreation::~ServableCreation() {}

bool processRunning(unsigned long id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    // Any other failure, such as access denied, means the process exists but cannot be opened, so
    // it counts as running.
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

void syncFolder(const std::string&) {}

bool canSyncFolders() { return false; }

bool hasFileSystemSync() { return false; }

bool syncFileSystem(const std::string&) { return false; }

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned long currentProcessId() { return static_cast<unsigned long>(GetCurrentProcessId()); }

unsigned usableCpuCount() {
    const unsigned cpus = std::thread::hardware_concurrency();
    // The library may return 0 when it cannot tell; callers get at least 1.
    return cpus == 0 ? 1 : cpus;
}

unsigned long long physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is set first. A result of 0 means the amount is
    // unknown.
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? static_cast<unsigned long long>(status.ullTotalPhys) : 0;
}

}  // namespace orv::publish
