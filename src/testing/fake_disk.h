// A disk for tests of the engine's file rules, installed with orv::ScopedDisk. It passes
// every call to the disk below it (the system's), with relative paths led into a root
// folder, so a test needs no change of the current folder; and it can
//  - fail any call: by operation, by path pattern, on the n-th matching call, with a
//    chosen error text (what lastErrorText then tells);
//  - stop the process at the n-th call: that call and every later one fail, as though
//    the process had died there;
//  - record every call in order;
//  - cut the power: what was not flushed is lost (see powerCut).
// Its rule of what a flush makes durable is the one both systems keep: a file's content
// after flushToDisk, or after flushStagingFile followed by flushStagingFiles; a move
// once a flushPendingMoves has followed it (with or without write-through). Deletions
// and new folders count as durable at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/disk.h"

namespace orv::testing {

enum class DiskOp {
    Open,
    Stat,
    Probe,
    InUse,
    Identity,
    FolderExists,
    ListFiles,
    ListSubfolders,
    MakeDir,
    RemoveFolder,
    Delete,
    Move,
    FlushFile,          // flushToDisk
    FlushStagingFile,   // flushStagingFile
    FlushStagingFiles,  // flushStagingFiles
    FlushPendingMoves,
    ClearReadOnly,
    KeepPermissions,
    FreeSpace,
    Lock,
};

const char* diskOpName(DiskOp op);

struct DiskCall {
    DiskOp op = DiskOp::Stat;
    // As the engine named it; for a flush of an open file, the path it was opened under.
    std::string path;
    std::string to;  // Move: the target; Open: the mode
    bool writeThrough = false;
    bool failed = false;  // failed by the fake
};

struct DiskFault {
    DiskOp op = DiskOp::Open;
    // Over the path as the engine names it ('*' stands for any run of characters); a move
    // matches by its source or its target.
    std::string pattern = "*";
    int nth = 1;          // the n-th matching call fails
    bool onward = false;  // and every matching call after it
    std::string error = "Input/output error (5)";
    // Open only: the open succeeds, but every write to the file fails.
    bool writesFail = false;
};

class FakeDisk final : public Disk {
public:
    explicit FakeDisk(std::string root, Disk& below = systemDisk());

    void fail(DiskFault fault);
    // Call n (counted from 1 over all calls since the last forgetCalls) and all later ones
    // fail: a void flush then does nothing.
    void dieAt(std::size_t n);
    void clearFaults();
    // statFile reports this time for the path (its size stays the real one).
    void reportTime(const std::string& path, std::int64_t mtime);
    void setFreeBytes(std::uint64_t bytes);

    std::vector<DiskCall> calls() const;
    std::size_t callCount() const;
    void forgetCalls();

    // Undoes the moves no flushPendingMoves has followed, latest first, and puts back in
    // every file written since its last flush the content that flush left (a file never
    // flushed since it was opened for writing: what it held before, empty when it is new).
    // Afterwards everything on disk counts as durable.
    void powerCut();

    // Where a path of the engine lies on the disk below.
    std::string at(const std::string& path) const;

    std::FILE* openFile(const std::string& path, const char* mode) override;
    bool statFile(const std::string& path, std::uint64_t& size, std::int64_t& mtime) override;
    PathState probePath(const std::string& path) override;
    bool isInUse(const std::string& path) override;
    bool fileIdentity(const std::string& path, FileIdentity& identity) override;
    bool folderExists(const std::string& path) override;
    bool listFiles(const std::string& folder, std::vector<std::string>& names) override;
    bool listSubfolders(const std::string& path, std::vector<std::string>& folders) override;
    bool makeDir(const std::string& path, bool& created) override;
    bool removeEmptyFolder(const std::string& path) override;
    bool deleteFile(const std::string& path) override;
    bool moveFileReplacing(const std::string& from, const std::string& to, bool writeThrough) override;
    bool flushToDisk(std::FILE* file) override;
    bool flushStagingFile(std::FILE* file) override;
    void flushStagingFiles() override;
    void flushPendingMoves() override;
    void clearReadOnly(const std::string& path) override;
    void keepPermissions(const std::string& replaced, const std::string& replacement) override;
    std::uint64_t freeDiskBytes() override;
    FileLock::Outcome takeLock(const std::string& path, std::intptr_t& handle) override;
    void releaseLock(std::intptr_t handle) override;
    std::string lastErrorText() override;

private:
    // What a cut leaves of a file written since it was last durable.
    struct Written {
        std::string durable;
        bool staged = false;  // flushStagingFile'd: durable at the next flushStagingFiles
        std::string stagedContent;
    };
    struct Move {
        std::string from;
        std::string to;
        bool replaced = false;  // a file stood at `to`
        std::string replacedContent;
        std::optional<Written> replacedWritten;
    };
    struct OpenFile {
        std::string path;
        std::string real;
    };

    // Records the call; the fault that fails it (then this thread's error is set), or null.
    const DiskFault* faultFor(DiskOp op, const std::string& path, const std::string& to = std::string(),
                              bool writeThrough = false);
    bool failing(DiskOp op, const std::string& path, const std::string& to = std::string(), bool writeThrough = false) {
        return faultFor(op, path, to, writeThrough) != nullptr;
    }
    bool readWhole(const std::string& real, std::string& content);
    void writeWhole(const std::string& real, const std::string& content);
    OpenFile* openOf(std::FILE* file);

    const std::string root_;
    Disk& below_;
    mutable std::mutex mutex_;
    std::vector<DiskFault> faults_;
    std::vector<int> matched_;  // per fault
    std::size_t dieAt_ = 0;
    std::map<std::string, std::int64_t> times_;
    std::optional<std::uint64_t> freeBytes_;
    std::vector<DiskCall> calls_;
    std::map<std::string, Written> written_;  // by real path
    std::vector<Move> moves_;
    std::map<std::FILE*, OpenFile> open_;
};

// '*' matches any run of characters, everything else itself.
bool globMatch(const std::string& pattern, const std::string& text);

}  // namespace orv::testing
