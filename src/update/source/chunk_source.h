// Where a chunk's plain bytes can come from: a file already in the game folder, the copy a
// download staged in the private folder, a binary delta against base chunks on disk, or the
// release tree's mirrors. Every source answers the same question the same way; the order in which they are
// asked is written once, in SourceChain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/manifest.h"
#include "update/source/memory_budget.h"
#include "update/source/retry_policy.h"
#include "update/local/chunk_index.h"

namespace orv {

class RebuiltChunks;

// In the order a chunk is looked for: the cheapest first. A plan names for each chunk the
// kind to start from; the kinds after it stand in when it fails.
enum class SourceKind : std::uint8_t { Local = 0, Staged = 1, Delta = 2, Remote = 3 };

// One try of a source that may say "not now": got it; failed for a reason that may pass
// (ask again at retry.notBefore); failed for good; not there at all (404 on every mirror).
enum class Attempt : std::uint8_t { Got, Later, Failed, Missing };

// A chunk asked for in a pipeline, with the caller's own number for it.
struct PipelinedChunk {
    ChunkRef chunk;
    std::size_t id = 0;
};

// What a pipelined session asks of the one who feeds it, and what it tells.
struct PipelineFeed {
    // The next chunk to ask for; false when there is none to ask now (the session then
    // drains what is outstanding and ends).
    std::function<bool(PipelinedChunk& next)> take;
    // A verified chunk: its plain bytes and the object as received (both may be taken).
    // False ends the session; what is outstanding comes back through `again`.
    std::function<bool(std::size_t id, std::string& plain, std::string& compressed)> got;
    // A chunk to ask again: unanswered (`retry` as new), or failed in the session with the
    // failure booked in `retry` (then asked object by object, with the mirror order and the
    // retry budget that holds there).
    std::function<void(std::size_t id, ObjectRetry& retry)> again;
    // True when nothing more should be asked (a cancel, a stopped phase): the session ends
    // at once and what is outstanding comes back.
    std::function<bool()> stop;
    // The expected bytes outstanding are held against it (none: not bounded).
    MemoryBudget* budget = nullptr;
};

// A byte range of an object of the tree (a run of pack frames), streamed to `sink` as it
// arrives. `from` gives the first byte to ask now (a run cut short goes on from its first
// frame not yet taken) and drops what the sink holds of a frame not complete; the range
// ends at `last`. A mirror that answers with the whole object (a 200) is read only with
// `wholeAllowed`, its bytes before the range skipped; otherwise it is asked for no more
// ranges in this run.
struct RangeAsk {
    std::string path;
    std::uint64_t last = 0;
    std::uint64_t objectSize = 0;
    bool wholeAllowed = false;
    std::function<std::uint64_t()> from;
    std::function<bool(std::string_view bytes, std::string& error)> sink;
    // Set when the sink refused bytes (not what the index says): no mirror is asked again.
    bool refused = false;
    // Bytes of whole answers before the range: received and dropped.
    std::uint64_t skipped = 0;
    std::string error;
};

class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // The chunk's plain bytes into buffers.plain (prepared for its size by the caller);
    // buffers.compressed may be used, and holds the object as received for a remote source.
    // With checkDigest false a source may leave the digest to a check that covers these
    // bytes (the whole file's); a remote source always checks. False when this source
    // cannot give the chunk; `error` is set only where the failure has a reason worth
    // reporting (a transport error, a corrupt object).
    virtual bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) = 0;
    // One try that does not wait: a source that can tell a passing failure from a lasting
    // one (the mirrors) books it in `retry` and answers Later. The others answer obtain's.
    virtual Attempt attempt(const ChunkRef& chunk, ChunkBuffers& buffers, ObjectRetry& retry, std::string& error) {
        (void)retry;
        return obtain(chunk, buffers, true, error) ? Attempt::Got : Attempt::Failed;
    }

    // Another object of the release tree (a delta object) at `path`, at most `limit` bytes,
    // that `accept` takes (it may refuse a body and set the error). Only a source that reaches
    // the tree has one.
    using Acceptor = std::function<bool(const std::string& body, std::string& error)>;
    virtual bool fetchObject(const std::string& path, std::uint64_t limit, const Acceptor& accept, std::string& body,
                             std::string& error) {
        (void)path, (void)limit, (void)accept, (void)body;
        error.clear();
        return false;
    }

    // Many chunks over one connection, their requests pipelined, as the feed gives them.
    // False (before anything is taken) when this source cannot: the caller asks chunk by
    // chunk. Only the mirrors can.
    virtual bool pipeline(const PipelineFeed& feed) {
        (void)feed;
        return false;
    }

    // One round of the mirrors for a range, without waiting: Got once the sink has taken
    // all of it; Later with the failure booked in `retry` (ask again from ask.from() at
    // retry.notBefore); Failed or Missing when no mirror can give it. Only the mirrors can.
    virtual Attempt fetchRange(RangeAsk& ask, ObjectRetry& retry) {
        (void)retry;
        ask.error = "sem espelhos";
        return Attempt::Failed;
    }
};

// Makes the remote source of one thread (each has its own connections). Called from the
// threads that use them, so it must be safe to call from several at once.
using RemoteSourceMaker = std::function<std::unique_ptr<ChunkSource>()>;

// The chunk's bytes where the chunk index found them in a local file. A hint: the bytes are
// read again and, when asked, checked again.
class LocalCopySource final : public ChunkSource {
public:
    explicit LocalCopySource(const LocalChunkIndex& index) : index_(index) {}
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) override;

private:
    const LocalChunkIndex& index_;
};

// The compressed object a download staged in "launcher-data/tmp". Without a digest check
// only its length and the stream's own check (Adler-32) are tested. With `rebuilt`, a
// chunk a delta rebuilt in this run and kept in memory is taken from there first.
class StagedCopySource final : public ChunkSource {
public:
    explicit StagedCopySource(const RebuiltChunks* rebuilt = nullptr) : rebuilt_(rebuilt) {}
    bool obtain(const ChunkRef& chunk, ChunkBuffers& buffers, bool checkDigest, std::string& error) override;

private:
    const RebuiltChunks* rebuilt_;
};

// One chunk asked of a chain: which, into which buffers (prepared for its size), from
// which kind on; the chain tells which kind gave it, or why none did.
struct ChainAsk {
    ChainAsk(const ChunkRef& asked, ChunkBuffers& into, SourceKind start, bool check = true)
        : chunk(asked), buffers(into), first(start), checkDigest(check) {}
    const ChunkRef& chunk;
    ChunkBuffers& buffers;
    SourceKind first = SourceKind::Local;
    bool checkDigest = true;
    SourceKind from = SourceKind::Local;
    std::string error;
};

// The failover order: the sources are asked in the order of their kinds, from the kind a
// caller starts at; the first that gives the chunk wins. A chain does not own its sources.
class SourceChain {
public:
    // At most one source per kind; a kind without a source is passed over.
    void set(SourceKind kind, ChunkSource* source);

    // False when no source from `first` on gave the chunk; `error` then holds the first
    // reason a source gave (empty when none did). `from` tells which kind gave it.
    bool obtain(ChainAsk& ask);
    // The same order, without waiting (checkDigest is always on): the last source is
    // given one attempt, and the ones before it are asked only while the object has not
    // yet failed (a put-back object missed them already).
    Attempt attempt(ChainAsk& ask, ObjectRetry& retry);

private:
    static constexpr std::size_t kinds = 4;
    ChunkSource* sources_[kinds] = {};
};

}  // namespace orv
