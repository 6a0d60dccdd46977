/*
 * Wraps another Disk and keeps test files under a root folder, so that tests can make chosen calls
 * fail and replay what a loss of power does to data that was not flushed. An operation takes
 * mutex_, passes through faultFor, which logs it and may refuse it, and is then forwarded to
 * below_ with its path resolved by at(). Opens, flushes and moves also keep a model of what has
 * reached the disk: written_ holds the durable content per real path, and moves_ lists the renames
 * not yet flushed. powerCut uses both to roll the files back.
 */
#include "testing/fake_disk.h"

#include <cerrno>
#include <cstring>

namespace orv::testing {

namespace {

// The error the fake gave this thread's last failed call; cleared by every later call.
thread_local std::string injectedError;

// A drive prefix counts as absolute by its colon alone, so "C:data" is taken as it stands, like
// "C:/data".
bool isAbsolute(const std::string& path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

// The '+' matters for modes such as "rb+", which can change a file although they contain neither
// 'w' nor 'a'.
bool writes(const char* mode) { return std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'); }

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can point out an
// operation without a name; the "?" is for values outside the enum.
const char* diskOpName(DiskOp op) {
    switch (op) {
        case DiskOp::Open:
            return "open";
        case DiskOp::Stat:
            return "stat";
        case DiskOp::Probe:
            return "probe";
        case DiskOp::InUse:
            return "in-use";
        case DiskOp::Identity:
            return "identity";
        case DiskOp::FolderExists:
            return "folder-exists";
        case DiskOp::ListFiles:
            return "list-files";
        case DiskOp::ListSubfolders:
            return "list-subfolders";
        case DiskOp::MakeDir:
            return "mkdir";
        case DiskOp::RemoveFolder:
            return "rmdir";
        case DiskOp::Delete:
            return "delete";
        case DiskOp::Move:
            return "move";
        case DiskOp::FlushFile:
            return "flush-file";
        case DiskOp::FlushStagingFile:
            return "flush-staging-file";
        case DiskOp::FlushStagingFiles:
            return "flush-staging-files";
        case DiskOp::FlushPendingMoves:
            return "flush-pending-moves";
        case DiskOp::ClearReadOnly:
            return "clear-read-only";
        case DiskOp::KeepPermissions:
            return "keep-permissions";
        case DiskOp::FreeSpace:
            return "free-space";
        case DiskOp::Lock:
            return "lock";
    }
    return "?";
}

// The whole text must match, and '*' also runs across slashes. An empty pattern matches only an
// empty text, while "*" matches that too, which matters for operations logged without a path.
bool globMatch(const std::string& pattern, const std::string& text) {
    // Iterative matching with one backtrack point, enough for '*' alone.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // A mismatch after a star lets that star swallow one more character and retries from
            // there. With "*.tmp" and "a.tm.tmp", the first try breaks at the second dot; resume
            // then moves on to index 4, where ".tmp" fits to the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

FakeDisk::FakeDisk(std::string root, Disk& below) : root_(std::move(root)), below_(below) {}

// Absolute paths bypass root_, while "" and "." mean the root itself. Fault patterns and the call
// log use the path as the caller wrote it; written_ and moves_ use the result of this method.
std::string FakeDisk::at(const std::string& path) const {
    if (isAbsolute(path)) return path;
    if (path.empty() || path == ".") return root_;
    return root_ + "/" + path;
}

// matched_ runs parallel to faults_, one counter per fault at the same index, so both must grow
// and be cleared together. Counting starts here: calls made earlier do not count towards nth.
void FakeDisk::fail(DiskFault fault) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.push_back(std::move(fault));
    matched_.push_back(0);
}

// The number refers to the position in calls_, so calls already logged count. With n = 3 and an
// empty log, two calls go through and the third and later ones fail; 0 turns this off.
void FakeDisk::dieAt(std::size_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    dieAt_ = n;
}

// Reported times, the free space figure and the call log are left as they are.
void FakeDisk::clearFaults() {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.clear();
    matched_.clear();
    dieAt_ = 0;
}

// The key is the path exactly as statFile will receive it, not the resolved one, so another
// spelling of the same file keeps its real time.
void FakeDisk::reportTime(const std::string& path, std::int64_t mtime) {
    std::lock_guard<std::mutex> guard(mutex_);
    times_[path] = mtime;
}

void FakeDisk::setFreeBytes(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    freeBytes_ = bytes;
}

std::vector<DiskCall> FakeDisk::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

std::size_t FakeDisk::callCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.size();
}

// Emptying the log also restarts the count that dieAt is compared with.
void FakeDisk::forgetCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

// Expects mutex_ to be held. The pointer returned points into faults_ or to the static fault, so
// it must be used before the lock is released.
const DiskFault* FakeDisk::faultFor(DiskOp op, const std::string& path, const std::string& to, bool writeThrough) {
    static const DiskFault dead{DiskOp::Open, "*", 1, true, "the process was stopped here (9)", false};
    injectedError.clear();
    DiskCall call{op, path, to, writeThrough, false};
    const DiskFault* found = nullptr;
    // This takes precedence over the registered faults, but the loop below still runs so that
    // their counters keep advancing.
    if (dieAt_ != 0 && calls_.size() + 1 >= dieAt_) found = &dead;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const DiskFault& fault = faults_[i];
        if (fault.op != op) continue;
        // A move can be hit through either end, yet counts once even when both match. For other
        // operations the second path is only logged.
        const bool matches = globMatch(fault.pattern, path) || (op == DiskOp::Move && globMatch(fault.pattern, to));
        if (!matches) continue;
        const int seen = ++matched_[i];
        // With nth = 2, only the second matching call fails; with onward set, the second and those
        // after it do. When several faults apply, the one registered first supplies the error.
        if (!found && (seen == fault.nth || (fault.onward && seen > fault.nth))) found = &fault;
    }
    call.failed = found != nullptr;
    calls_.push_back(call);
    if (!found) return nullptr;
    injectedError = found->error;
    // A failed open reads as a failure, never as a missing file.
    errno = EIO;
    return found;
}

// Goes straight to below_, so the fake's own reads are neither logged nor subject to faults, and
// do not lock mutex_ a second time while the caller holds it.
bool FakeDisk::readWhole(const std::string& real, std::string& content) {
    content.clear();
    std::FILE* file = below_.openFile(real, "rb");
    if (!file) return false;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, got);
    std::fclose(file);
    return true;
}

void FakeDisk::writeWhole(const std::string& real, const std::string& content) {
    std::FILE* file = below_.openFile(real, "wb");
    if (!file) return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

FakeDisk::OpenFile* FakeDisk::openOf(std::FILE* file) {
    auto found = open_.find(file);
    return found == open_.end() ? nullptr : &found->second;
}

std::FILE* FakeDisk::openFile(const std::string& path, const char* mode) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The mode is passed in the place of the second path, so the log shows how the file was
    // opened.
    const DiskFault* fault = faultFor(DiskOp::Open, path, mode);
    // A fault may let the open through and fail its writes instead.
    const bool writesFail = fault && fault->writesFail;
    if (fault && !writesFail) return nullptr;
    const std::string real = at(path);
    const bool writing = writes(mode);
    // The old content must be saved before the open below, since a "wb" open truncates the file.
    // An existing entry is kept: its durable content is older than unflushed writes. A file that
    // did not exist gets an empty durable content, so after a power cut it remains but is empty.
    if (writing && !written_.count(real)) {
        Written entry;
        readWhole(real, entry.durable);
        written_[real] = entry;
    }
    std::FILE* file = below_.openFile(real, mode);
    if (file && writesFail) {
        // The file is created (or truncated) as the mode asks; the stream handed out is
        // open for reading only, so every write to it fails.
        std::fclose(file);
        file = below_.openFile(real, "rb");
    }
    if (!file) {
        if (writing) written_.erase(real);
        return nullptr;
    }
    // Assigning replaces an old entry when the C library hands out the same FILE pointer again
    // after a close.
    open_[file] = OpenFile{path, real};
    return file;
}

bool FakeDisk::statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::Stat, path)) return false;
    if (!below_.statFile(at(path), size, mtime)) return false;
    auto time = times_.find(path);
    if (time != times_.end()) mtime = time->second;
    return true;
}

PathState FakeDisk::probePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::Probe, path)) return PathState::Other;
    return below_.probePath(at(path));
}

bool FakeDisk::isInUse(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A fault answers "in use", the opposite of the false that most refused queries give.
    if (failing(DiskOp::InUse, path)) return true;
    return below_.isInUse(at(path));
}

bool FakeDisk::fileIdentity(const std::string& path, FileIdentity& identity) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::Identity, path)) return false;
    return below_.fileIdentity(at(path), identity);
}

bool FakeDisk::folderExists(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::FolderExists, path)) return false;
    return below_.folderExists(at(path));
}

bool FakeDisk::listFiles(const std::string& folder, std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::ListFiles, folder)) return false;
    return below_.listFiles(at(folder), names);
}

bool FakeDisk::listSubfolders(const std::string& path, std::vector<std::string>& folders) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::ListSubfolders, path)) return false;
    // Entries the caller's vector already held lie before this index and are not renamed.
    const std::size_t first = folders.size();
    const bool ok = below_.listSubfolders(at(path), folders);
    // The folders come back under the name the caller gave.
    const std::string real = at(path);
    for (std::size_t i = first; i < folders.size(); ++i) {
        // With root "/r" and path "a", the folder "/r/a/b" becomes "a" + "/b", which is "a/b".
        if (folders[i].rfind(real, 0) == 0) folders[i] = path + folders[i].substr(real.size());
    }
    return ok;
}

bool FakeDisk::makeDir(const std::string& path, bool& created) {
    std::lock_guard<std::mutex> guard(mutex_);
    created = false;
    if (failing(DiskOp::MakeDir, path)) return false;
    return below_.makeDir(at(path), created);
}

bool FakeDisk::removeEmptyFolder(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::RemoveFolder, path)) return false;
    return below_.removeEmptyFolder(at(path));
}

bool FakeDisk::deleteFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::Delete, path)) return false;
    const std::string real = at(path);
    if (!below_.deleteFile(real)) return false;
    // Forgetting the entry means a file created later at this path starts with a fresh durable
    // state.
    written_.erase(real);
    return true;
}

bool FakeDisk::moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::Move, from, to, writeThrough)) return false;
    Move move{at(from), at(to), false, {}, std::nullopt};
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    // The target's content has to be read before the move destroys it; powerCut writes it back.
    if (below_.statFile(move.to, size, mtime)) move.replaced = readWhole(move.to, move.replacedContent);
    if (!below_.moveFileReplacing(move.from, move.to, writeThrough)) return false;
    // The tracking follows the files: the overwritten target's entry is stored in the move, then
    // the source's entry is filed under the new name. Unflushed content therefore stays unflushed
    // after a rename.
    auto replaced = written_.find(move.to);
    if (replaced != written_.end()) {
        move.replacedWritten = replaced->second;
        written_.erase(replaced);
    }
    auto moved = written_.find(move.from);
    if (moved != written_.end()) {
        written_[move.to] = moved->second;
        written_.erase(moved);
    }
    moves_.push_back(std::move(move));
    return true;
}

bool FakeDisk::flushToDisk(std::FILE* file) {
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* open = openOf(file);
    // A stream not opened through this object has no entry and is matched as an empty path.
    if (failing(DiskOp::FlushFile, open ? open->path : std::string())) return false;
    if (!below_.flushToDisk(file)) return false;
    if (open) {
        Written& entry = written_[open->real];
        // Durable becomes what the file holds once the flush below has succeeded; later writes
        // need another flush.
        readWhole(open->real, entry.durable);
        // An older staged copy must be dropped, or the next flushStagingFiles would put it over
        // this newer content.
        entry.staged = false;
    }
    return true;
}

bool FakeDisk::flushStagingFile(std::FILE* file) {
    std::lock_guard<std::mutex> guard(mutex_);
    OpenFile* open = openOf(file);
    if (failing(DiskOp::FlushStagingFile, open ? open->path : std::string())) return false;
    if (!below_.flushStagingFile(file)) return false;
    if (open) {
        Written& entry = written_[open->real];
        // Only a snapshot is taken here. Durable stays unchanged until flushStagingFiles promotes
        // it, so a power cut in between brings back the earlier content.
        entry.staged = readWhole(open->real, entry.stagedContent);
    }
    return true;
}

void FakeDisk::flushStagingFiles() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A refused call leaves the staged copies in place, so a later successful call can still
    // promote them.
    if (failing(DiskOp::FlushStagingFiles, std::string())) return;
    below_.flushStagingFiles();
    for (auto& [real, entry] : written_) {
        if (!entry.staged) continue;
        entry.durable = std::move(entry.stagedContent);
        entry.stagedContent.clear();
        entry.staged = false;
    }
}

void FakeDisk::flushPendingMoves() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::FlushPendingMoves, std::string())) return;
    below_.flushPendingMoves();
    // From here on powerCut no longer undoes these renames.
    moves_.clear();
}

void FakeDisk::clearReadOnly(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::ClearReadOnly, path)) return;
    below_.clearReadOnly(at(path));
}

void FakeDisk::keepPermissions(const std::string& replaced, const std::string& replacement) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A fault pattern is compared with the replaced path only; the replacement is just logged.
    if (failing(DiskOp::KeepPermissions, replaced, replacement)) return;
    below_.keepPermissions(at(replaced), at(replacement));
}

std::uint64_t FakeDisk::freeDiskBytes() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A failed query gives the largest value, so it does not look like a full disk.
    if (failing(DiskOp::FreeSpace, std::string())) return UINT64_MAX;
    return freeBytes_ ? *freeBytes_ : below_.freeDiskBytes();
}

FileLock::Outcome FakeDisk::takeLock(const std::string& path, std::intptr_t& handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing(DiskOp::Lock, path)) return FileLock::Outcome::Failed;
    return below_.takeLock(at(path), handle);
}

// Neither logged nor open to faults, so a lock can be released even after the dieAt point.
void FakeDisk::releaseLock(std::intptr_t handle) { below_.releaseLock(handle); }

// The injected text is kept per thread and lasts until that thread's next checked call, so it is
// still there when a write to a stream from a writesFail open fails.
std::string FakeDisk::lastErrorText() { return injectedError.empty() ? below_.lastErrorText() : injectedError; }

void FakeDisk::powerCut() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    // Renames are undone newest first. After a to b and then b to c, the file goes from c to b and
    // then from b to a; the other order would not find it at b.
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
        if (below_.statFile(move->to, size, mtime) && below_.moveFileReplacing(move->to, move->from, false)) {
            auto moved = written_.find(move->to);
            if (moved != written_.end()) {
                written_[move->from] = moved->second;
                written_.erase(moved);
            }
        }
        // This must come after the move back, which frees the name for the content that was
        // overwritten. The replaced file's own entry returns too, so the loop below can also roll
        // back its unflushed writes.
        if (move->replaced) {
            writeWhole(move->to, move->replacedContent);
            written_.erase(move->to);
            if (move->replacedWritten) written_[move->to] = *move->replacedWritten;
        }
    }
    // Runs after the renames are undone, because the entries are then filed under the restored
    // names. Files that no longer exist are not recreated, and those already equal to their
    // durable content are not rewritten.
    for (const auto& [real, entry] : written_) {
        std::string now;
        if (below_.statFile(real, size, mtime) && readWhole(real, now) && now != entry.durable)
            writeWhole(real, entry.durable);
    }
    moves_.clear();
    written_.clear();
    open_.clear();
}

}  // namespace orv::testing
