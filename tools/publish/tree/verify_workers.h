// The fan-out of verify's checks (objects, deltas): items taken from one shared list by
// up to `jobs` threads, each reading through its own source.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "publish/tree/verify.h"

namespace orv::publish {

// Calls check(mine, i) once for every i in [0, count), on at most `jobs` threads (and
// never more than there are items). Each thread reads through its own source: the
// caller's on this thread, a clone (its own connection) on the others. A thread first
// makes its check with makeCheck(), so a check may hold state of its own (a decoder).
// Every item is checked: each writes its own outcome, and the caller reads them in
// order once all threads are done.
template <class MakeCheck>
void checkOnWorkers(ReleaseSource& source, std::size_t count, unsigned jobs, const MakeCheck& makeCheck) {
    std::atomic<std::size_t> next{0};
    auto work = [&](ReleaseSource& mine) {
        auto check = makeCheck();
        for (std::size_t i; (i = next.fetch_add(1)) < count;) check(mine, i);
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count)));
    std::vector<std::unique_ptr<ReleaseSource>> sources;
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) sources.push_back(source.clone());
    for (auto& other : sources) workers.emplace_back([&work, &other] { work(*other); });
    work(source);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace orv::publish
