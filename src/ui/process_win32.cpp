/*
 * Starts programs without waiting for them and keeps one mutex handle for the running instance.
 * The handle is null while nothing is held, so a second release does nothing.
 */
#include "ui/process_win32.h"

namespace orv {

namespace {

HANDLE instanceMutex = nullptr;

}  // namespace

bool startProcess(const std::wstring& executable, const std::wstring& workingFolder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void holdInstanceMutex(HANDLE mutex) {
    instanceMutex = mutex;
}

void releaseInstanceMutex() {
    if (!instanceMutex) return;
    // Works only on the thread that owns the mutex.
    ReleaseMutex(instanceMutex);
    CloseHandle(instanceMutex);
    instanceMutex = nullptr;
}

}  // namespace orv
