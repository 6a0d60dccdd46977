// The records that connect the window and the update engine: the job's inputs, its live
// progress (shared through atomics only) and its outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "update/format/latest.h"
#include "update/format/manifest.h"
#include "update/source/progress.h"

namespace orv {

struct Options {
    std::string updateUrl;
    // The update channel to follow (validChannelName, latest.h); empty: the default one.
    std::string channel;
    std::vector<Ed25519PublicKey> publicKeys;
    std::int32_t workerCount = 8;
    bool fullCheck = false;
    // Threads that build the changed files: 0 one per core (at most 8), building while
    // the download runs; 1 the serial engine, every file built after the download on
    // the update thread. The window always leaves it at 0.
    std::int32_t buildThreads = 0;
    // Mirrors of the same release tree, tried in this order after updateUrl: for the
    // pointer when the ones before fail or offer a refused one, and for an object that
    // fails on the mirror in use.
    std::vector<std::string> mirrorUrls;
    // Bytes per second for all of the run's connections together; 0 means no limit.
    std::uint64_t limitBytesPerSecond = 0;
    // When set, the limit is read from here at every receive instead (0: no limit), so the
    // window's setting changes a running download; the window's job owns the value.
    const std::atomic<std::uint64_t>* liveLimitBytesPerSecond = nullptr;
    // The time a pointer's expiry is compared with (Unix seconds; nullptr: the system
    // clock); tests set their own.
    std::int64_t (*wallClock)() = &systemUnixSeconds;
    // While another run holds the game folder, wait for it to end (until cancel) rather
    // than fail at once with the folder-busy outcome. The window never waits.
    bool waitForOtherRun = false;
    // How long one object (the pointer, the manifest, a chunk) may keep failing for a reason
    // that may pass before the run gives up on it, in milliseconds; 0: two minutes. The
    // window leaves it at 0; orv-update and tests may shorten it.
    std::int32_t retryBudgetMs = 0;
    // Bytes of chunks rebuilt from deltas that the builds may take from memory at once
    // instead of from the staging folder (rebuilt_chunks.h), within the run's memory
    // budget; 0: every rebuilt chunk is staged. Tests lower it.
    std::uint64_t rebuiltMemoryBytes = 24ull << 20;
};

struct UpdateResult {
    bool ok = false;
    bool upToDate = false;
    bool relaunch = false;
    bool fileInUse = false;
    // With fileInUse: the game-folder path of the file the game holds.
    std::string inUsePath;
    std::int32_t version = 0;
    // The update channel of that release (Options::channel; empty: the default one).
    std::string channel;
    std::uint32_t filesUpdated = 0;
    std::uint32_t filesDeleted = 0;
    std::uint64_t downloadedBytes = 0;
    std::uint64_t reusedBytes = 0;
    std::string message;
    // The failing system call's text behind the message, when one failed ("No space left
    // on device (28)"): the window shows the message alone, orv-update both.
    std::string detail;
    Manifest manifest;
    // Obsolete files whose deletion failed: they stay until a later run manages it.
    std::vector<std::string> notDeleted;
};

// The whole update of the game folder (the current directory), on the calling thread.
UpdateResult runUpdate(const Options& options, Progress& progress);

}  // namespace orv
