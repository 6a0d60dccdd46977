/*
 * Takes the folder's lock by polling: each try returns at once, and a waiting run sleeps between
 * tries until the lock is held, fails or is cancelled.
 */
#include "update/local/folder_lock.h"
#include "update/format/private_folder.h"

#include <thread>

namespace orv {

FolderLockOutcome FolderLock::take(bool wait, const std::atomic<bool>& cancel) {
    if (!makeDir(privateFolder)) return FolderLockOutcome::Failed;
    const std::string path = dataPath(folderLockName);
    for (;;) {
        switch (file_.tryTake(path)) {
            case FileLock::Outcome::Taken:
                return FolderLockOutcome::Held;
            case FileLock::Outcome::Failed:
                return FolderLockOutcome::Failed;
            case FileLock::Outcome::Busy:
                break;
        }
        // The try comes first, so a free lock is taken even when cancel is already set.
        if (!wait) return FolderLockOutcome::Busy;
        if (cancel.load()) return FolderLockOutcome::Cancelled;
        std::this_thread::sleep_for(retry_);
        // Without this second look, a cancel during the sleep could still end in Held.
        if (cancel.load()) return FolderLockOutcome::Cancelled;
    }
}

std::string folderLockMessage(FolderLockOutcome outcome) {
    switch (outcome) {
        case FolderLockOutcome::Busy:
            return folderBusyMessage;
        case FolderLockOutcome::Cancelled:
            return "Cancelado.";
        case FolderLockOutcome::Held:
        case FolderLockOutcome::Failed:
            break;
    }
    return std::string();
}

}  // namespace orv
