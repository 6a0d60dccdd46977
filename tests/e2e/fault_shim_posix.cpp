// Test helper, loaded with LD_PRELOAD into orv-update: makes chosen file-system calls
// fail, or wait at a chosen moment, for the tests of what a failing disk or an
// interruption leaves behind. Each variable holds a piece of path; a call on a path that
// contains it is affected.
//   ORV_FAIL_OPEN    fopen for reading fails with EIO
//   ORV_FAIL_READ    fopen for reading succeeds, every read of that file fails with EIO
//   ORV_FAIL_WRITE   every write to a file opened for writing fails with ENOSPC
//   ORV_FAIL_UNLINK  unlink fails with EIO
//   ORV_PAUSE_OPEN, ORV_PAUSE_RENAME with ORV_PAUSE_FLAG (a file): the first fopen or
//   rename of such a path creates the flag file and waits until it is gone (at most a
//   minute), then goes on.
//   ORV_FAIL_NTH=N with ORV_FAULT_FIRED (a file): the Nth call of fopen, fread, fwrite,
//   rename or unlink, whatever its path, fails (EIO; ENOSPC for a write) and creates the
//   file, so that a test can tell whether the run got that far.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <unistd.h>

namespace {

bool matches(const char* variable, const char* path) {
    const char* piece = std::getenv(variable);
    return piece && *piece && path && std::strstr(path, piece);
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Streams whose reads or writes fail.
std::mutex trackedLock;
FILE* tracked[64];

void track(FILE* file) {
    std::lock_guard<std::mutex> guard(trackedLock);
    for (FILE*& slot : tracked) {
        if (!slot) {
            slot = file;
            return;
        }
    }
}

bool isTracked(FILE* file) {
    std::lock_guard<std::mutex> guard(trackedLock);
    for (FILE* slot : tracked) {
        if (slot == file) return true;
    }
    return false;
}

void untrack(FILE* file) {
    std::lock_guard<std::mutex> guard(trackedLock);
    for (FILE*& slot : tracked) {
        if (slot == file) slot = nullptr;
    }
}

// True for the one call that is to fail.
bool nthCall() {
    static const long wanted = [] {
        const char* text = std::getenv("ORV_FAIL_NTH");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    static std::atomic<long> calls{0};
    if (wanted <= 0 || ++calls != wanted) return false;
    if (const char* fired = std::getenv("ORV_FAULT_FIRED")) {
        const int fd = ::open(fired, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::close(fd);
    }
    return true;
}

std::mutex pauseLock;
bool paused[2];

void pauseOnce(int which, const char* variable, const char* path) {
    if (!matches(variable, path)) return;
    const char* flag = std::getenv("ORV_PAUSE_FLAG");
    if (!flag) return;
    {
        std::lock_guard<std::mutex> guard(pauseLock);
        if (paused[which]) return;
        paused[which] = true;
    }
    const int fd = ::open(flag, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::close(fd);
    for (int i = 0; i < 60000 && ::access(flag, F_OK) == 0; ++i) ::usleep(1000);
}

FILE* openStream(const char* name, const char* path, const char* mode) {
    using Open = FILE* (*)(const char*, const char*);
    static Open realOpen = next<Open>(name);
    const bool reading = mode && mode[0] == 'r' && !std::strchr(mode, '+');
    if ((reading && matches("ORV_FAIL_OPEN", path)) || nthCall()) {
        errno = EIO;
        return nullptr;
    }
    pauseOnce(0, "ORV_PAUSE_OPEN", path);
    FILE* file = realOpen(path, mode);
    if (file && ((reading && matches("ORV_FAIL_READ", path)) || (!reading && matches("ORV_FAIL_WRITE", path)))) {
        track(file);
    }
    return file;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) { return openStream("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return openStream("fopen64", path, mode); }

size_t fread(void* buffer, size_t size, size_t count, FILE* file) {
    using Read = size_t (*)(void*, size_t, size_t, FILE*);
    static Read realRead = next<Read>("fread");
    if (isTracked(file) || nthCall()) {
        errno = EIO;
        file->_flags |= _IO_ERR_SEEN;
        return 0;
    }
    return realRead(buffer, size, count, file);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* file) {
    using Write = size_t (*)(const void*, size_t, size_t, FILE*);
    static Write realWrite = next<Write>("fwrite");
    if (isTracked(file) || nthCall()) {
        errno = ENOSPC;
        file->_flags |= _IO_ERR_SEEN;
        return 0;
    }
    return realWrite(buffer, size, count, file);
}

int fclose(FILE* file) {
    using Close = int (*)(FILE*);
    static Close realClose = next<Close>("fclose");
    untrack(file);
    return realClose(file);
}

int unlink(const char* path) {
    using Unlink = int (*)(const char*);
    static Unlink realUnlink = next<Unlink>("unlink");
    if (matches("ORV_FAIL_UNLINK", path) || nthCall()) {
        errno = EIO;
        return -1;
    }
    return realUnlink(path);
}

int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static Rename realRename = next<Rename>("rename");
    pauseOnce(1, "ORV_PAUSE_RENAME", from);
    if (nthCall()) {
        errno = EIO;
        return -1;
    }
    return realRename(from, to);
}

}  // extern "C"
