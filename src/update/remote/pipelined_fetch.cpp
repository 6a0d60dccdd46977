#include "update/remote/pipelined_fetch.h"

#include <algorithm>

#include "update/format/objects.h"
#include "update/remote/chunk_fetch.h"

namespace orv {

void fetchChunksPipelined(HttpConnection& connection, const std::vector<ChunkRef>& chunks, PipelineWindow window,
                          const ChunkSink& sink, PipelinedChunks& outcome) {
    outcome = PipelinedChunks();
    connection.setPipelineWindow(window);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        HttpRequest request;
        request.path = chunkObjectPath(chunks[i]);
        request.maxBytes = compressedSizeLimit(chunks[i].size);
        request.id = i;
        std::string error;
        // Only a range can be refused, and none is asked.
        connection.queue(std::move(request), error);
    }

    HttpAnswer answer;
    std::string plain;
    while (connection.next(answer)) {
        const std::size_t index = static_cast<std::size_t>(answer.request.id);
        if (!answer.answered) {
            outcome.unanswered.push_back(index);
            continue;
        }
        if (answer.brokePipelining) outcome.pipelineBroken = true;
        PipelinedChunkFailure failure;
        failure.index = index;
        if (!answer.ok) {
            failure.error = answer.error;
            failure.retryable = answer.retryable;
            failure.status = answer.status;
            failure.retryAfter = answer.retryAfter;
            failure.silent = answer.silent;
            outcome.failed.push_back(std::move(failure));
            continue;
        }
        if (!checkChunk(chunks[index], answer.body, plain, failure.error)) {
            failure.status = answer.status;
            outcome.failed.push_back(std::move(failure));
            // With one request at a time nothing can be out of order: the object is just wrong.
            if (window.requests > 1) outcome.pipelineBroken = true;
            continue;
        }
        ++outcome.got;
        // The requests still out come back unanswered.
        if (!sink(index, plain, answer.body)) connection.close();
    }
}

std::uint64_t PipelinePace::expected(std::uint64_t plainSize) const {
    // Until something came every object counts whole: a small window, never an overdraft.
    if (plainSeen_ == 0) return std::max<std::uint64_t>(plainSize, 1);
    const double ratio = static_cast<double>(compressedSeen_) / static_cast<double>(plainSeen_);
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(static_cast<double>(plainSize) * ratio), 1);
}

void PipelinePace::answered(Clock::time_point sent, Clock::time_point at, std::uint64_t plain,
                            std::uint64_t compressed) {
    plainSeen_ += plain;
    compressedSeen_ += compressed;
    rtt_ = std::min<std::chrono::nanoseconds>(
        rtt_, std::max<std::chrono::nanoseconds>(at - sent, std::chrono::microseconds(50)));
    if (intervalStart_ == Clock::time_point{} || at < intervalStart_) {
        intervalStart_ = at;
        intervalBytes_ = 0;
        return;
    }
    intervalBytes_ += compressed;
    const auto interval = at - intervalStart_;
    if (interval < rtt_) return;
    const double rate = static_cast<double>(intervalBytes_) / std::chrono::duration<double>(interval).count();
    const double product = rate * std::chrono::duration<double>(rtt_).count();
    const auto target = static_cast<std::uint64_t>(2 * product);
    window_ = std::clamp<std::uint64_t>(target, startBytes, std::min(2 * window_, mostBytes));
    intervalStart_ = at;
    intervalBytes_ = 0;
}

}  // namespace orv
