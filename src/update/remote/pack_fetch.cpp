#include "update/remote/pack_fetch.h"

#include <algorithm>

#include "base/text.h"

namespace orv {

namespace {

constexpr std::size_t maxHeadBytes = 64u << 10;

struct Head {
    std::int32_t status = 0;
    std::optional<std::uint64_t> length;
    std::string contentRange;
    bool chunked = false;
    bool close = false;
};

bool parseHead(std::string_view text, Head& head) {
    std::size_t end = text.find("\r\n");
    const std::string_view statusLine = text.substr(0, end);
    if (statusLine.size() < 12 || statusLine.compare(0, 7, "HTTP/1.") != 0 || statusLine[8] != ' ') return false;
    std::uint64_t status = 0;
    if (!parseDecimal(statusLine.substr(9, 3), status)) return false;
    head.status = static_cast<std::int32_t>(status);
    while (end != std::string_view::npos && end + 2 < text.size()) {
        const std::size_t start = end + 2;
        end = text.find("\r\n", start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lowerAscii(line.substr(0, colon));
        const std::string value = trimSpace(line.substr(colon + 1));
        if (name == "content-length") {
            std::uint64_t length = 0;
            if (!parseDecimal(value, length)) return false;
            head.length = length;
        } else if (name == "content-range") {
            head.contentRange = value;
        } else if (name == "transfer-encoding") {
            head.chunked = lowerAscii(value) != "identity";
        } else if (name == "connection") {
            head.close = lowerAscii(value).find("close") != std::string::npos;
        }
    }
    return true;
}

RangeOutcome failed(HttpConnection& connection, RangeReply& reply, bool retryable, std::string& error,
                    std::string message) {
    connection.close();
    reply.retryable = retryable;
    error = std::move(message);
    return RangeOutcome::Failed;
}

}  // namespace

RangeOutcome fetchRange(HttpConnection& connection, const RangeFetch& fetch, const RangeSink& sink, RangeReply& reply,
                        std::string& error) {
    reply = RangeReply();
    const std::string where = connection.host + ":" + std::to_string(connection.port);
    // A kept-alive socket the server has closed meanwhile fails at once: one fresh try.
    const bool reused = connection.isOpen();
    if (!reused && !connection.open(error)) {
        reply.retryable = true;
        return RangeOutcome::Failed;
    }
    connection.pending.clear();
    const std::string request = "GET " + connection.basePath + fetch.path + " HTTP/1.1\r\nHost: " + where +
                                "\r\nUser-Agent: orv-launcher/1\r\nAccept-Encoding: identity\r\nRange: bytes=" +
                                std::to_string(fetch.range.first) + "-" + std::to_string(fetch.range.last) +
                                "\r\nConnection: keep-alive\r\n\r\n";
    bool sent = connection.sendAll(request);
    std::size_t headEnd = std::string::npos;
    while (sent && (headEnd = connection.pending.find("\r\n\r\n")) == std::string::npos) {
        if (connection.pending.size() > maxHeadBytes || !connection.receiveMore()) break;
    }
    if (headEnd == std::string::npos) {
        if (reused && connection.pending.empty()) {
            connection.close();
            return fetchRange(connection, fetch, sink, reply, error);
        }
        return failed(connection, reply, true, error, "resposta interrompida de " + where);
    }
    Head head;
    if (!parseHead(std::string_view(connection.pending).substr(0, headEnd + 2), head))
        return failed(connection, reply, false, error, "resposta invalida de " + where);
    connection.pending.erase(0, headEnd + 4);
    reply.status = head.status;
    const std::string answered = "o servidor respondeu " + std::to_string(head.status) + " para " + fetch.path;
    if (head.status == 404 || head.status == 410) {
        connection.close();
        error = answered;
        return RangeOutcome::Missing;
    }
    std::uint64_t skip = 0;
    if (head.status == 200) {
        if (!fetch.wholeAllowed) {
            connection.close();
            error = answered + " sem intervalo";
            return RangeOutcome::Whole;
        }
        if (!head.length || *head.length != fetch.objectSize || head.chunked)
            return failed(connection, reply, false, error, answered + " com tamanho inesperado");
        skip = fetch.range.first;
    } else if (head.status == 206) {
        const std::string expected = "bytes " + std::to_string(fetch.range.first) + "-" +
                                     std::to_string(fetch.range.last) + "/" + std::to_string(fetch.objectSize);
        if (head.contentRange != expected || !head.length || *head.length != fetch.range.size() || head.chunked)
            return failed(connection, reply, false, error, answered + " com intervalo inesperado");
    } else {
        const bool passing = head.status == 429 || head.status >= 500;
        return failed(connection, reply, passing, error, answered);
    }
    std::uint64_t wanted = fetch.range.size();
    while (wanted > 0) {
        if (connection.pending.empty() && !connection.receiveMore())
            return failed(connection, reply, true, error, "resposta interrompida de " + where);
        std::string_view piece(connection.pending);
        if (skip > 0) {
            const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece.size()));
            skip -= skipped;
            reply.received += skipped;
            connection.pending.erase(0, skipped);
            continue;
        }
        piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, piece.size())));
        reply.received += piece.size();
        wanted -= piece.size();
        if (!sink(piece, error)) {
            connection.close();
            return RangeOutcome::Stopped;
        }
        connection.pending.erase(0, piece.size());
    }
    // The rest of a whole pack is not read: the socket goes instead.
    if (head.status == 200 || head.close || !connection.pending.empty()) connection.close();
    return RangeOutcome::Done;
}

}  // namespace orv
