// POSIX equivalents of the Windows file rules: the owner write bit stands for the
// read-only attribute, ETXTBSY or a held lock for "in use", rename plus a folder fsync
// for a write-through move.
#include "base/fs_native.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orv {

namespace {
std::string parentFolder(const std::string& path) {
    std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
}  // namespace

namespace native {

bool deleteFile(const std::string& path) {
    // A missing owner write bit (the read-only attribute) does not stop unlink.
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT || errno == ENOTDIR;
}

bool makeDir(const std::string& path, bool& created) {
    created = ::mkdir(path.c_str(), 0777) == 0;
    return created || errno == EEXIST;
}

bool removeEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<std::uint64_t>(info.st_size);
    mtime = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

bool isInUse(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ETXTBSY;
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

PathState probePath(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? PathState::Missing : PathState::Other;
    }
    if (S_ISDIR(info.st_mode)) return PathState::Folder;
    if (S_ISLNK(info.st_mode) && (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) return PathState::Other;
    if (!S_ISREG(info.st_mode)) return PathState::Other;
    return isInUse(path) ? PathState::FileInUse : PathState::File;
}

}  // namespace native

std::string ownExecutableName() {
    char buffer[PATH_MAX + 1] = {};
    ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return std::string();
    std::string full(buffer, static_cast<std::size_t>(length));
    std::size_t cut = full.find_last_of("\\/");
    return cut == std::string::npos ? full : full.substr(cut + 1);
}

namespace native {

namespace {
FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
}  // namespace

bool fileIdentity(const std::string& path, FileIdentity& identity) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = identityOf(info);
    return true;
}

}  // namespace native

bool ownExecutableIdentity(FileIdentity& identity) {
    // The link leads to the running image itself, even once it has been renamed or removed.
    return native::fileIdentity("/proc/self/exe", identity);
}

namespace native {

FileLock::Outcome takeLock(const std::string& path, std::intptr_t& handle) {
    // Read access is enough for a lock, so a lock file someone made read-only still works.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return FileLock::Outcome::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return code == EWOULDBLOCK ? FileLock::Outcome::Busy : FileLock::Outcome::Failed;
    }
    handle = fd;
    return FileLock::Outcome::Taken;
}

void releaseLock(std::intptr_t handle) {
    ::close(static_cast<int>(handle));  // closing the only descriptor lets go of the lock
}

std::uint64_t freeDiskBytes() {
    struct statvfs info;
    if (::statvfs(".", &info) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string lastErrorText() {
    int code = errno;
    return std::string(std::strerror(code)) + " (" + std::to_string(static_cast<unsigned>(code)) + ")";
}

bool listFiles(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (::stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool folderExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool listSubfolders(const std::string& path, std::vector<std::string>& folders) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool onlyFolders = true;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (folderExists(path + "/" + name)) {
            folders.push_back(path + "/" + name);
        } else {
            onlyFolders = false;
        }
    }
    ::closedir(dir);
    if (!onlyFolders) errno = ENOTEMPTY;
    return onlyFolders;
}

namespace {
// Moves may come from several threads at once.
std::mutex pendingLock;
std::set<std::string>& pendingFolders() {  // guarded by pendingLock
    static std::set<std::string> folders;
    return folders;
}
}  // namespace

bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    if (writeThrough) {
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingFolders().insert(parentFolder(to));
    }
    return true;
}

bool flushStagingFile(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    // The disk starts writing the file now, while the run goes on, so that the run's one
    // flush of the volume finds little left to wait for.
    ::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

void flushStagingFiles() {
    int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        ::sync();
        return;
    }
    if (::syncfs(fd) != 0) ::sync();
    ::close(fd);
}

void flushPendingMoves() {
    std::set<std::string> folders;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        folders.swap(pendingFolders());
    }
    for (const auto& folder : folders) syncFolder(folder);
}

bool flushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    return ::fsync(::fileno(file)) == 0;
}

void clearReadOnly(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR)) {
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
}

void keepPermissions(const std::string& replaced, const std::string& replacement) {
    struct stat info;
    if (::stat(replaced.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // The replacement is a file this run just wrote, so the change cannot fail for want of
    // rights; should it fail anyway, the file keeps the default mode of a new file.
    ::chmod(replacement.c_str(), (info.st_mode & 0777) | S_IWUSR);
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace native

bool seekTo(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool enterFolder(const std::string& path) { return ::chdir(path.c_str()) == 0; }

}  // namespace orv
