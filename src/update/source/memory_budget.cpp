#include "update/source/memory_budget.h"
#include "update/format/objects.h"

namespace orv {

namespace {
// readFileLimited may append one read block beyond the limit before it refuses a file.
constexpr std::uint64_t readSlack = 65536;
// Buffers of up to this much stay with their thread between chunks (two of the default
// largest chunk with its compressed form).
constexpr std::uint64_t keptBetweenChunks = 5ull << 20;
}  // namespace

void MemoryBudget::acquire(std::uint64_t bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    const std::uint64_t ticket = nextTicket_++;
    freed_.wait(guard, [&] { return ticket == serving_ && (held_ == 0 || held_ + bytes <= limit_); });
    ++serving_;
    held_ += bytes;
    guard.unlock();
    // The next in line may fit as well.
    freed_.notify_all();
}

bool MemoryBudget::tryAcquire(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (nextTicket_ != serving_ || (held_ != 0 && held_ + bytes > limit_)) return false;
    held_ += bytes;
    return true;
}

bool MemoryBudget::tryPark(std::uint64_t bytes, std::uint64_t leave, std::uint64_t fromHeld) {
    // (Nobody waits when this succeeds, so a park that lowers what is held wakes nobody.)
    std::lock_guard<std::mutex> guard(lock_);
    if (nextTicket_ != serving_ || fromHeld > held_) return false;
    const std::uint64_t others = held_ - fromHeld;
    if (bytes > limit_ || leave > limit_ - bytes || others > limit_ - bytes - leave) return false;
    held_ = others + bytes;
    return true;
}

void MemoryBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

bool MemoryBudget::othersWaiting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nextTicket_ != serving_;
}

std::uint64_t MemoryBudget::held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

std::uint64_t chunkBuffersBytes(std::uint64_t plainSize, unsigned compressedCopies) {
    return plainSize + (compressedSizeLimit(plainSize) + readSlack) * compressedCopies;
}

void ChunkBuffers::prepare(std::uint64_t plainSize) {
    const std::uint64_t body = compressedSizeLimit(plainSize) + readSlack;
    const std::uint64_t need = chunkBuffersBytes(plainSize, copies_);
    if (need <= held_ && plain.capacity() >= plainSize && compressed.capacity() >= body) return;
    drop();
    budget_.acquire(need);
    held_ = need;
    plain.reserve(static_cast<std::size_t>(plainSize));
    compressed.reserve(static_cast<std::size_t>(body));
}

void ChunkBuffers::finishChunk() {
    if (held_ > keptBetweenChunks || (held_ != 0 && budget_.othersWaiting())) drop();
}

void ChunkBuffers::drop() {
    std::string().swap(plain);
    std::string().swap(compressed);
    if (held_ != 0) budget_.release(held_);
    held_ = 0;
}

}  // namespace orv
