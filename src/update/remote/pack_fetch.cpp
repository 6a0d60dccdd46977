#include "update/remote/pack_fetch.h"

#include <algorithm>

namespace orv {

RangeOutcome fetchRange(HttpConnection& connection, const RangeFetch& fetch, const RangeSink& sink, RangeReply& reply,
                        std::string& error) {
    reply = RangeReply();
    // The range's bytes go on; a 200's bytes before the range are skipped, and once the
    // range is through the rest of the pack is not read (the sink stops the read there).
    std::uint64_t skip = 0;
    std::uint64_t wanted = fetch.range.size();
    bool through = false;
    bool refused = false;
    HttpRequest request;
    request.path = fetch.path;
    request.maxBytes = fetch.wholeAllowed ? fetch.objectSize : fetch.range.size();
    request.range = fetch.range;
    request.acceptWhole = fetch.wholeAllowed;
    request.objectSize = fetch.objectSize;
    bool whole = false;  // a 200: the pack from its first byte
    request.sink = [&](std::string_view piece, std::string& why) {
        if (reply.received == 0) {
            // The head has been read by now: its status tells what the body is.
            whole = connection.lastStatus() == 200;
            if (whole) skip = fetch.range.first;
        }
        reply.received += piece.size();
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece.size()));
        skip -= skipped;
        reply.skipped += skipped;
        piece.remove_prefix(skipped);
        piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, piece.size())));
        wanted -= piece.size();
        if (!piece.empty() && !sink(piece, why)) {
            refused = true;
            return false;
        }
        if (whole && wanted == 0 && reply.received < fetch.objectSize) {
            through = true;
            return false;
        }
        return true;
    };

    // A kept-alive connection the server closed meanwhile gives the request back
    // unanswered: once more, on a fresh one.
    HttpAnswer answer;
    for (int tries = 0; tries < 2 && !answer.answered; ++tries) {
        std::string queued;
        if (!connection.queue(request, queued)) {
            error = queued;
            return RangeOutcome::Failed;
        }
        connection.next(answer);
    }
    reply.status = answer.status;
    reply.retryAfter = answer.retryAfter;
    reply.silent = answer.silent;
    // The rest of a whole pack is not read: the connection went instead.
    if (through) return RangeOutcome::Done;
    if (!answer.answered) {
        error = "resposta interrompida";
        reply.retryable = true;
        return RangeOutcome::Failed;
    }
    error = answer.error;
    if (refused) return RangeOutcome::Stopped;
    if (answer.ok) {
        if (wanted == 0) return RangeOutcome::Done;
        error = "intervalo diferente do pedido na resposta para " + fetch.path;
        return RangeOutcome::Failed;
    }
    if (answer.status == 404 || answer.status == 410) return RangeOutcome::Missing;
    if (answer.status == 200 && !fetch.wholeAllowed) return RangeOutcome::Whole;
    reply.retryable = answer.retryable;
    return RangeOutcome::Failed;
}

}  // namespace orv
