// One update run at a time on a game folder. Two runs on one folder (two scheduled
// orv-update runs, or orv-update beside the launcher) build, check and move each other's
// staging files, and one of them commits a folder the other has changed under it. So a
// run holds an exclusive lock on a file of the private folder from its start to its end;
// the launcher and orv-update take the same one. The system lets go of it when the run's
// process ends, however it ends: a killed run never keeps a folder locked.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "base/fs.h"

namespace orv {

// The lock file, in the private folder. It is never deleted: a run that removed it could
// let a third run lock a new file of the name while a second still waits on the old one.
inline constexpr const char* folderLockName = "run.lock";

// The outcome text when another run holds the folder.
inline constexpr const char* folderBusyMessage = "Outra atualizacao esta em andamento nesta pasta.";

enum class FolderLockOutcome {
    Held,       // this run holds the folder until the lock is released or destroyed
    Busy,       // another run holds it (and the caller did not ask to wait)
    Cancelled,  // cancel was set while waiting
    Failed,     // the private folder or its lock file cannot be made or opened
};

class FolderLock {
public:
    // How often a waiting run looks again (tests shrink it).
    explicit FolderLock(std::chrono::milliseconds retry = std::chrono::milliseconds(200)) : retry_(retry) {}

    // Makes the private folder when it is missing and takes the lock. With `wait`, a run
    // held by another waits for it to end, looking at `cancel` between tries.
    FolderLockOutcome take(bool wait, const std::atomic<bool>& cancel);
    void release() { file_.release(); }
    bool held() const { return file_.held(); }

private:
    std::chrono::milliseconds retry_;
    FileLock file_;
};

// The run's outcome text for a lock that was not taken: folderBusyMessage or "Cancelado.";
// empty for Held and Failed (a private folder that cannot be written has the run's own
// message).
std::string folderLockMessage(FolderLockOutcome outcome);

}  // namespace orv
