/*
 * Turns Ctrl-C and Ctrl-Break into a store to the caller's flag and reports them handled, so
 * Windows does not end the process.
 */
#include <windows.h>

#include "interrupt.h"

namespace orv::cli {

namespace {
std::atomic<bool>* cancelFlag = nullptr;
BOOL WINAPI onControl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        if (cancelFlag) cancelFlag->store(true);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void installInterruptHandler(std::atomic<bool>& cancel) {
    cancelFlag = &cancel;
    SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace orv::cli
