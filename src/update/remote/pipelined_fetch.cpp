/*
 * Queues a request for the whole list first, then collects the answers, sorting each chunk into
 * handed on, failed or unanswered. The list index travels as the request id, so an answer finds
 * its chunk without counting.
 */
#include "update/remote/pipelined_fetch.h"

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
        // Tested before ok: a request without an answer says nothing against the chunk, so only
        // its index goes back.
        if (!answer.answered) {
            outcome.unanswered.push_back(index);
            continue;
        }
        // Noted ahead of the ok test, so even an answer that verifies can set it.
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
        // On a mismatch retryable stays false: the transport succeeded and only the content is
        // wrong.
        if (!checkChunk(chunks[index], answer.body, plain, failure.error)) {
            failure.status = answer.status;
            outcome.failed.push_back(std::move(failure));
            // With one request at a time nothing can be out of order: the object is just wrong.
            if (window.requests > 1) outcome.pipelineBroken = true;
            continue;
        }
        // Counted before the sink decides: if it refuses the second of three good chunks, got is 2
        // and unanswered holds index 2.
        ++outcome.got;
        // The requests still out come back unanswered.
        if (!sink(index, plain, answer.body)) connection.close();
    }
}

}  // namespace orv
