/*
 * Carries out the publisher's requests to the system with plain POSIX calls, and with Linux ones
 * where the platform has them. Functions that take an error string fill it from errno, saving the
 * code first where a later call could overwrite it. State lives in two classes only: FileLock
 * keeps the descriptor that holds the lock, and ServableCreation the mask to put back. The memory
 * and CPU counts start from the machine and are lowered by the control group's limits.
 */
#include "publish/platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#ifdef __linux__
#include <sched.h>
#endif

#include "publish/platform/cgroup_limits.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::publish {

namespace {
std::string errnoText(int code) { return std::string(std::strerror(code)); }
}  // namespace

bool createPrivateFile(const std::string& path, std::string_view content, std::string& error) {
    // O_EXCL|O_NOFOLLOW: an existing key, or a planted link, is never written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int code = errno;
        error = code == EEXIST ? "\"" + path + "\" already exists; a key is never overwritten"
                               : "cannot create \"" + path + "\": " + errnoText(code);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;  // the umask only ever narrows it; make sure anyway
    const char* data = content.data();
    std::size_t left = content.size();
    // write may take only part of the content, so the loop moves on by what was written. An
    // interrupted call is tried again; writing nothing counts as a failure.
    while (ok && left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Saved before close and unlink can replace it, so a failed write or fsync is reported with
    // its own reason.
    int code = errno;
    ok = ok && ::fsync(fd) == 0;
    if (!ok) code = errno;
    // close stands first so that it runs even when ok is already false; the other way round the
    // descriptor would stay open.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        error = "cannot write \"" + path + "\": " + errnoText(code);
        return false;
    }
    return true;
}

bool isReadableByOthers(const std::string& path) {
    struct stat info;
    // Any one bit for group or others is enough: 0640 gives true, 0600 false. A file that cannot
    // be examined gives false.
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

bool FileLock::acquire(const std::string& path, std::string& error) {
    // O_CLOEXEC matters here: a program started meanwhile would inherit the descriptor and keep
    // the lock after this process has ended. The file itself stays in place; the lock on it is
    // what counts.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open the lock file \"" + path + "\": " + errnoText(errno);
        return false;
    }
    // LOCK_NB answers at once instead of waiting; busy_ tells the caller whether trying again
    // makes sense.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        ::close(fd);
        busy_ = code == EWOULDBLOCK;
        error = code == EWOULDBLOCK ? "another orv-publish is working on this tree (it holds \"" + path + "\")"
                                    : "cannot lock \"" + path + "\": " + errnoText(code);
        return false;
    }
    fd_ = fd;
    return true;
}

bool FileLock::held() const { return fd_ >= 0; }

bool makeServable(const std::string& path, bool folder, std::string& error) {
    if (::chmod(path.c_str(), folder ? 0755 : 0644) == 0) return true;
    error = "cannot make \"" + path + "\" readable by the web server: " + errnoText(errno);
    return false;
}

// Only the read and search bits of group and others are cleared from the mask: a mask
// that also keeps them from writing stays as it was.
ServableCreation::ServableCreation() : previous_(::umask(0)) { ::umask(static_cast<mode_t>(previous_ & 022)); }

// The constructor could learn the old mask only by setting another. Meanwhile 077 has become 022,
// and 002 has stayed 002. The mask belongs to the whole process, so overlapping instances have to
// end in the reverse order of their start.
ServableCreation::~ServableCreation() { ::umask(static_cast<mode_t>(previous_)); }

bool processRunning(unsigned long id) {
    // To kill, 0 and negative ids mean process groups, and a larger number could turn negative in
    // the cast; such ids count as "cannot be told".
    if (id == 0 || id > static_cast<unsigned long>(INT32_MAX)) return true;
    // Signal 0 sends nothing and only checks. A refusal for lack of permission still proves that
    // the process exists, so ESRCH alone means it is gone.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a folder that cannot be opened or synced is not reported.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool canSyncFolders() { return true; }

bool hasFileSystemSync() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

bool syncFileSystem(const std::string& folder) {
#ifdef __linux__
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Any descriptor on the file system will do; the folder just picks which one is flushed.
    bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
#else
    (void)folder;
    return false;
#endif
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

unsigned long currentProcessId() { return static_cast<unsigned long>(::getpid()); }

unsigned long long physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for what it does not know, which becomes 0 here; the group's limit then
    // stands alone.
    const unsigned long long host = pages <= 0 || pageSize <= 0 ? 0
                                                                : static_cast<unsigned long long>(pages) *
                                                                      static_cast<unsigned long long>(pageSize);
    const std::uint64_t group = currentCgroupLimits().memoryBytes;
    if (group == 0) return host;
    return host == 0 ? group : std::min<unsigned long long>(host, group);
}

unsigned usableCpuCount() {
    // May be 0 when unknown. It also remains the answer if the affinity call fails, as it can on a
    // machine with more CPUs than cpu_set_t has room for.
    unsigned cpus = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof(mask), &mask) == 0 && CPU_COUNT(&mask) > 0)
        cpus = static_cast<unsigned>(CPU_COUNT(&mask));
#endif
    const unsigned group = currentCgroupLimits().cpus;
    // The quota can only lower the count: with 8 CPUs in the mask, a quota of 3 gives 3 and one of
    // 16 leaves 8. It also fills in when the count is unknown.
    if (group != 0 && (cpus == 0 || group < cpus)) cpus = group;
    return cpus == 0 ? 1 : cpus;
}

}  // namespace orv::publish
