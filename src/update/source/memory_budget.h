// One bound on the buffers of a run, shared by the download workers, the build threads,
// the delta decodes, the pack frames and the rebuilt chunks kept for the builds: the
// memory a run needs follows the budget, not the release's size or the number of
// threads (the launcher is a 32-bit program, and chunks may be up to 64 MiB).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace orv {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Blocks until the bytes fit beside what the others hold, first come first served. A
    // request larger than the whole budget is granted once nobody holds anything, so the
    // largest chunk always gets through. Callers hold nothing of the budget while they
    // wait, and holders give back what they keep once someone waits, so every wait ends.
    void acquire(std::uint64_t bytes);
    // The same without waiting: false when the bytes do not fit now or someone waits
    // already (who then goes first). For a holder that must not wait while it holds.
    bool tryAcquire(std::uint64_t bytes);
    // For bytes that only a later grant's holder frees (chunks kept for the builds): taken
    // only while `leave` stays free beside them, never past the limit even when nothing
    // else is held, and never ahead of a waiter. With `leave` the largest grant the run
    // can ask, whoever waits gets through once the others give back, however much is
    // parked. `fromHeld` of the caller's own grant turns into the parked bytes (it gives
    // that much less back later).
    bool tryPark(std::uint64_t bytes, std::uint64_t leave, std::uint64_t fromHeld = 0);
    void release(std::uint64_t bytes);
    // Someone is waiting: holders give back what they keep between chunks.
    bool othersWaiting() const;
    std::uint64_t held() const;

private:
    mutable std::mutex lock_;
    std::condition_variable freed_;  // with lock_: held_ fell or serving_ moved on
    const std::uint64_t limit_;
    std::uint64_t held_ = 0;        // guarded by lock_
    std::uint64_t nextTicket_ = 0;  // guarded by lock_: the ticket the next acquire() draws
    std::uint64_t serving_ = 0;     // guarded by lock_: the ticket whose turn it is
};

// The budget of a run's buffers, all of them. Beside it the process needs about 20 MiB of
// its own natively (code, manifests, the chunk index, thread stacks, connections) and
// about 45 MiB under wine, wine's included, so that a run stays within 96 MiB at any
// number of workers. With the default chunking (1 MiB at most) every download worker and
// build thread keeps its buffers; decodes and large chunks take turns.
inline constexpr std::uint64_t runMemoryBudget = 48ull << 20;

// What a ChunkBuffers holds for a chunk of this plain size with that many compressed copies.
std::uint64_t chunkBuffersBytes(std::uint64_t plainSize, unsigned compressedCopies);

// One thread's buffers for the chunk it works on, counted against the budget: the plain
// bytes, and the compressed body (copies of it: the connection's receive buffer holds a
// second one while a download is read).
class ChunkBuffers {
public:
    ChunkBuffers(MemoryBudget& budget, unsigned compressedCopies) : budget_(budget), copies_(compressedCopies) {}
    ~ChunkBuffers() { drop(); }
    ChunkBuffers(const ChunkBuffers&) = delete;
    ChunkBuffers& operator=(const ChunkBuffers&) = delete;

    // Room for a chunk of this plain size, reserved in advance so that neither buffer
    // grows while it is filled. May wait for other threads to give memory back.
    void prepare(std::uint64_t plainSize);
    // After a chunk: small buffers stay for the next one, unless someone waits for
    // memory or they are large.
    void finishChunk();
    // Frees both buffers and gives their share back; before any wait that does not
    // depend on the budget, so that a waiting thread never holds memory others need.
    void drop();

    // The owning thread's alone, as is the whole object; only budget_ is shared.
    std::string plain;
    std::string compressed;

private:
    MemoryBudget& budget_;
    const unsigned copies_;
    std::uint64_t held_ = 0;
};

}  // namespace orv
