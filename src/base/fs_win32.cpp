// The file rules on Windows. Paths are UTF-8 and go to the wide ("W") calls, so a game
// folder under any name works, whatever the system's ANSI code page can spell.
#include "base/fs.h"

#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "base/text.h"

namespace orv {

namespace {
std::wstring wide(const std::string& path) { return fromUtf8(path); }
}  // namespace

bool deleteFile(const std::string& path) {
    if (DeleteFileW(wide(path).c_str())) return true;
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool makeDir(const std::string& path) {
    bool created = false;
    return makeDir(path, created);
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
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(handle);
    return false;
}

std::string ownExecutableName() {
    // The whole buffer's size: the call keeps the last place for the terminating zero.
    wchar_t buffer[520] = {};
    GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    std::string full = toUtf8(buffer);
    std::size_t cut = full.find_last_of("\\/");
    return cut == std::string::npos ? full : full.substr(cut + 1);
}

std::uint64_t freeDiskBytes() {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr)) return UINT64_MAX;
    return available.QuadPart;
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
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
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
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

bool enterFolder(const std::string& path) {
    return SetCurrentDirectoryW(wide(path).c_str()) != 0;
}

}  // namespace orv
