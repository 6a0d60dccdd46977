/*
 * Shares independent items among a few threads through one atomic counter, and works out how many
 * threads the cores or a memory budget allow.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orv {

unsigned examineThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 8u);
}

unsigned threadsWithinBudget(unsigned wanted, std::size_t perThread, std::size_t budget) {
    if (wanted < 1) wanted = 1;
    if (perThread == 0) return wanted;
    const std::size_t fit = budget / perThread;
    return static_cast<unsigned>(std::clamp<std::size_t>(fit, 1, wanted));
}

void forEachParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
    };
    // The caller is one of the threads, so 5 items on 16 threads start min(15, 4) = 4 helpers.
    const std::size_t helpers = std::min<std::size_t>(threads > 1 ? threads - 1 : 0, count > 1 ? count - 1 : 0);
    std::vector<std::thread> started;
    started.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i) started.emplace_back(work);
    } catch (const std::system_error&) {
        // Out of threads: the ones that started and this one share the items.
    }
    work();
    // The helpers use next and body by reference, so they must end before this call returns.
    for (auto& thread : started) thread.join();
}

}  // namespace orv
