/*
 * Routes SIGINT and SIGTERM to a handler that does no more than set the caller's atomic flag,
 * which must outlive the handler because nothing here resets the pointer.
 */
#include <csignal>

#include "interrupt.h"

namespace orv::cli {

namespace {
std::atomic<bool>* cancelFlag = nullptr;
extern "C" void onInterrupt(int) {
    if (cancelFlag) cancelFlag->store(true);
}
}  // namespace

void installInterruptHandler(std::atomic<bool>& cancel) {
    static_assert(std::atomic<bool>::is_always_lock_free, "signal handler needs a lock-free flag");
    cancelFlag = &cancel;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace orv::cli
