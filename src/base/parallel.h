// A bounded pool for independent pieces of work: the examination of local files and
// anything else that runs once per item and shares nothing but atomics.
#pragma once

#include <cstddef>
#include <functional>

namespace orv {

// Threads for work that reads and hashes files: the machine's cores, at most 8 (more
// only add seeks and memory on a game folder's disk), at least 1.
unsigned examineThreadCount();

// Threads that fit a memory budget when each needs perThread bytes: at most `wanted`,
// at least 1 (one thread always runs, whatever it needs).
unsigned threadsWithinBudget(unsigned wanted, std::size_t perThread, std::size_t budget);

// Calls body(i) once for every i in [0, count) on up to `threads` threads, the calling
// thread among them, and returns when all calls have returned. Items are taken in index
// order, one at a time. A thread that cannot be started only leaves more items to the
// others. body must not throw.
void forEachParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

}  // namespace orv
