// The file rules on Windows. Paths are UTF-8 and go to the wide ("W") calls, so a game
// folder under any name works, whatever the system's ANSI code page can spell.
#include "base/fs_native.h"

#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "base/text.h"

namespace orv {

namespace {
std::wstring wide(const std::string& path) { return fromUtf8(path); }
}  // namespace

namespace native {

bool deleteFile(const std::string& path) {
    const std::wstring name = wide(path);
    if (DeleteFileW(name.c_str())) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    // A read-only file refuses deletion; only then is its attribute looked at. (Asking
    // first would cost every deletion a look-up, under wine a scan of its folder.)
    const DWORD attributes = code == ERROR_ACCESS_DENIED ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        SetLastError(code);
        return false;
    }
    if (DeleteFileW(name.c_str())) return true;
    // Still there (held open without delete sharing): it stays as it was.
    const DWORD again = GetLastError();
    SetFileAttributesW(name.c_str(), attributes);
    SetLastError(again);
    return false;
}

bool makeDir(const std::string& path, bool& created) {
    created = CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
    return created || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool removeEmptyFolder(const std::string& path) { return RemoveDirectoryW(wide(path).c_str()) != 0; }

bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) {
    struct __stat64 info;
    if (_wstat64(wide(path).c_str(), &info) != 0) return false;
    if ((info.st_mode & _S_IFMT) != _S_IFREG) return false;
    size = static_cast<std::uint64_t>(info.st_size);
    mtime = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

bool isInUse(const std::string& path) {
    HANDLE handle =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(handle);
    return false;
}

PathState probePath(const std::string& path) {
    const std::wstring name = wide(path);
    // The open isInUse makes: it tells a missing path and a file in use at once.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return PathState::File;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathState::Missing;
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return PathState::FileInUse;
    // Refused: a folder, a read-only file, no permission. The path exists, so this look-up
    // costs no folder listing.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathState::Other;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return PathState::File;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? PathState::Other : PathState::Folder;
}

}  // namespace native

std::string ownExecutableName() {
    // The running file's identity is fixed now, before a run can move that file aside.
    FileIdentity own;
    ownExecutableIdentity(own);
    // The whole buffer's size: the call keeps the last place for the terminating zero.
    wchar_t buffer[520] = {};
    GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    std::string full = toUtf8(buffer);
    std::size_t cut = full.find_last_of("\\/");
    return cut == std::string::npos ? full : full.substr(cut + 1);
}

namespace {
bool identityOfFile(const std::wstring& name, FileIdentity& identity) {
    // No access but to the attributes, sharing everything: a running image, a file the game
    // holds open or a folder is asked about as well as any other file.
    HANDLE handle =
        CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
}  // namespace

bool native::fileIdentity(const std::string& path, FileIdentity& identity) {
    return identityOfFile(wide(path), identity);
}

bool ownExecutableIdentity(FileIdentity& identity) {
    // The module's path names the file the process started from only until that file is
    // moved aside: it is asked once, at the first call.
    struct Own {
        bool known = false;
        FileIdentity identity;
    };
    static const Own own = [] {
        Own found;
        std::vector<wchar_t> buffer(32768);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length > 0 && length < buffer.size()) {
            found.known = identityOfFile(std::wstring(buffer.data(), length), found.identity);
        }
        return found;
    }();
    if (own.known) identity = own.identity;
    return own.known;
}

namespace {
// One byte far past any content: a byte lock stops reads of the bytes it covers, and a
// reader of the lock file (a backup program) must not fail.
OVERLAPPED lockedRange() {
    OVERLAPPED at = {};
    at.OffsetHigh = 0x40000000;
    return at;
}
}  // namespace

namespace native {

FileLock::Outcome takeLock(const std::string& path, std::intptr_t& result) {
    // Shared for reading and writing, so that a second run gets as far as the lock and
    // learns that it is taken; never for deletion, so the file cannot go while it is held.
    // Read access is all a lock needs (a read-only lock file still works), and the handle
    // is not inherited by the game client the launcher starts.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? FileLock::Outcome::Busy : FileLock::Outcome::Failed;
    }
    OVERLAPPED at = lockedRange();
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        SetLastError(code);
        return code == ERROR_LOCK_VIOLATION ? FileLock::Outcome::Busy : FileLock::Outcome::Failed;
    }
    result = reinterpret_cast<std::intptr_t>(handle);
    return FileLock::Outcome::Taken;
}

void releaseLock(std::intptr_t held) {
    HANDLE handle = reinterpret_cast<HANDLE>(held);
    // Unlocked at once: after a bare close the system lets go "when resources allow".
    OVERLAPPED at = lockedRange();
    UnlockFileEx(handle, 0, 1, 0, &at);
    CloseHandle(handle);
}

std::uint64_t freeDiskBytes() {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr)) return UINT64_MAX;
    return available.QuadPart;
}

std::string lastErrorText() {
    DWORD code = GetLastError();
    // Wide, then UTF-8 like every other text: the ANSI form of a Portuguese system message
    // would lose its accents on the way to the window.
    wchar_t buffer[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                   sizeof buffer / sizeof buffer[0], nullptr);
    std::string text = toUtf8(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text + " (" + std::to_string(static_cast<unsigned long>(code)) + ")";
}

bool listFiles(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(folder + "/*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(toUtf8(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return true;
}

bool folderExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool listSubfolders(const std::string& path, std::vector<std::string>& folders) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(path + "/*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool onlyFolders = true;
    do {
        const std::string name = toUtf8(entry.cFileName);
        if (name == "." || name == "..") continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            folders.push_back(path + "/" + name);
        } else {
            onlyFolders = false;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    if (!onlyFolders) SetLastError(ERROR_DIR_NOT_EMPTY);
    return onlyFolders;
}

bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) {
    DWORD flags = MOVEFILE_REPLACE_EXISTING | (writeThrough ? MOVEFILE_WRITE_THROUGH : 0);
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), flags) != 0;
}

void flushPendingMoves() {}

bool flushStagingFile(std::FILE* file) { return flushToDisk(file); }

void flushStagingFiles() {}

bool flushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    return _commit(_fileno(file)) == 0;
}

void clearReadOnly(const std::string& path) {
    const std::wstring name = wide(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), fromUtf8(mode).c_str());
}

void keepPermissions(const std::string&, const std::string&) {}

}  // namespace native

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool enterFolder(const std::string& path) { return SetCurrentDirectoryW(wide(path).c_str()) != 0; }

}  // namespace orv
