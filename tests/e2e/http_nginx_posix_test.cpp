// The HTTP client against a real nginx: many objects over one kept-alive connection, one
// at a time and pipelined, byte ranges of a static file, nginx's own limit on requests per
// connection, and a missing object.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "net/http_connection.h"
#include "testing/nginx.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using testing::NginxServer;
using testing::TempDir;

// objects/0 .. objects/count-1 of sizes from empty to a little over two receive buffers.
std::vector<std::string> writeObjects(const TempDir& root, int count) {
    std::filesystem::create_directories(root.path() / "objects");
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
        contents.push_back(testing::randomBytes(static_cast<std::size_t>(i * 397 % 140000), i));
        testing::writeFile(root.file("objects/" + std::to_string(i)), contents.back());
    }
    return contents;
}

HttpRequest objectRequest(int i, const std::vector<std::string>& contents) {
    HttpRequest request;
    request.path = "objects/" + std::to_string(i);
    request.maxBytes = 1 << 20;
    request.expectedLength = contents[static_cast<std::size_t>(i)].size();
    request.id = static_cast<std::uint64_t>(i);
    return request;
}

TEST(HttpAgainstNginx, PipelinedObjectsOverOneConnection) {
    TempDir root;
    const int count = 400;
    const std::vector<std::string> contents = writeObjects(root, count);
    NginxServer nginx(root.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));

    HttpConnection connection(base);
    connection.setPipelineWindow({32, 0});
    std::string error;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(connection.queue(objectRequest(i, contents), error)) << error;
    HttpAnswer answer;
    int next = 0;
    while (connection.next(answer)) {
        ASSERT_TRUE(answer.answered) << next;
        ASSERT_TRUE(answer.ok) << next << ": " << answer.error;
        ASSERT_EQ(answer.request.id, static_cast<std::uint64_t>(next));
        ASSERT_TRUE(answer.body == contents[static_cast<std::size_t>(next)]) << "object " << next << " differs";
        ++next;
    }
    EXPECT_EQ(next, count);
    EXPECT_TRUE(connection.isOpen());
    EXPECT_TRUE(connection.pending.empty());

    const auto log = nginx.accessLog(count);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].uri, "/objects/" + std::to_string(i));
        EXPECT_EQ(log[i].connection, log[0].connection);
        EXPECT_EQ(log[i].connectionRequests, i + 1);
    }
}

TEST(HttpAgainstNginx, RangesOfAStaticFile) {
    TempDir root;
    const std::string file = testing::randomBytes(200000, 11);
    testing::writeFile(root.file("pack"), file);
    NginxServer nginx(root.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));

    const struct {
        ByteRange range;
        bool ok;
        std::string error;
    } rows[] = {
        {{0, 0}, true, ""},
        {{1000, 70999}, true, ""},
        {{150000, 199999}, true, ""},
        {{199999, 199999}, true, ""},
        // nginx shortens a range that runs past the end: not the bytes asked for.
        {{199990, 250000}, false, "intervalo diferente do pedido na resposta para pack"},
        {{300000, 300010}, false, "o servidor respondeu 416 para pack"},
    };
    HttpConnection connection(base);
    connection.setPipelineWindow({8, 0});
    std::string error;
    for (const auto& row : rows) {
        HttpRequest request;
        request.path = "pack";
        request.maxBytes = 1 << 20;
        request.range = row.range;
        ASSERT_TRUE(connection.queue(request, error)) << error;
    }
    HttpAnswer answer;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.range.first) + "-" + std::to_string(row.range.last));
        ASSERT_TRUE(connection.next(answer));
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.ok, row.ok) << answer.error;
        EXPECT_FALSE(answer.wholeBody);
        if (row.ok) {
            EXPECT_EQ(answer.status, 206);
            EXPECT_TRUE(answer.body == file.substr(row.range.first, row.range.size()));
        } else {
            EXPECT_EQ(answer.error, row.error);
        }
        // The shortened range drops the connection: the rest go again on a new one.
        if (!answer.ok && connection.pipelined() != 0) {
            std::vector<HttpRequest> again;
            while (connection.next(answer)) {
                ASSERT_FALSE(answer.answered);
                again.push_back(answer.request);
            }
            for (HttpRequest& request : again) ASSERT_TRUE(connection.queue(request, error)) << error;
        }
    }
    EXPECT_FALSE(connection.next(answer));
}

// nginx closes a connection after keepalive_requests answers, the last with
// "Connection: close": the requests behind it come back unanswered, none as a failure,
// and go again on a new connection until every object has come.
TEST(HttpAgainstNginx, KeepAliveLimitEndsThePipelineAndTheRestGoAgain) {
    TempDir root;
    const int count = 45;
    const std::vector<std::string> contents = writeObjects(root, count);
    testing::NginxOptions options;
    options.keepaliveRequests = 10;
    NginxServer nginx(root.str(), options);
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));

    HttpConnection connection(base);
    connection.setPipelineWindow({32, 0});
    std::vector<int> left;
    for (int i = 0; i < count; ++i) left.push_back(i);
    std::vector<int> got;
    int rounds = 0;
    std::string error;
    while (!left.empty() && rounds < 20) {
        ++rounds;
        for (int i : left) ASSERT_TRUE(connection.queue(objectRequest(i, contents), error)) << error;
        left.clear();
        HttpAnswer answer;
        while (connection.next(answer)) {
            const int i = static_cast<int>(answer.request.id);
            if (!answer.answered) {
                left.push_back(i);
                continue;
            }
            ASSERT_TRUE(answer.ok) << i << ": " << answer.error;
            ASSERT_FALSE(answer.brokePipelining) << i;
            ASSERT_TRUE(answer.body == contents[static_cast<std::size_t>(i)]) << "object " << i << " differs";
            got.push_back(i);
        }
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(rounds, 5);

    const auto log = nginx.accessLog(count);
    std::set<std::uint64_t> connections;
    for (const auto& record : log) {
        connections.insert(record.connection);
        EXPECT_LE(record.connectionRequests, 10u);
    }
    EXPECT_EQ(connections.size(), 5u);
}

TEST(HttpAgainstNginx, FiveHundredObjectsOverOneConnection) {
    TempDir root;
    const int count = 500;
    const std::vector<std::string> contents = writeObjects(root, count);
    NginxServer nginx(root.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));

    HttpConnection connection(base);
    for (int i = 0; i < count; ++i) {
        std::string body;
        std::string error;
        ASSERT_TRUE(connection.fetch("objects/" + std::to_string(i), body, 1 << 20, error)) << i << ": " << error;
        ASSERT_TRUE(body == contents[i]) << "object " << i << " differs";
    }
    EXPECT_TRUE(connection.isOpen());
    EXPECT_TRUE(connection.pending.empty());

    const auto log = nginx.accessLog(count);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(count));
    std::set<std::uint64_t> connections;
    for (std::size_t i = 0; i < log.size(); ++i) {
        connections.insert(log[i].connection);
        EXPECT_EQ(log[i].status, 200);
        EXPECT_EQ(log[i].uri, "/objects/" + std::to_string(i));
        EXPECT_EQ(log[i].connectionRequests, i + 1);
        EXPECT_EQ(log[i].bodyBytes, contents[i].size());
    }
    EXPECT_EQ(connections.size(), 1u) << "requests were spread over several connections";
}

TEST(HttpAgainstNginx, MissingObjectIs404AndNotRetried) {
    TempDir root;
    testing::writeFile(root.file("latest"), "present");
    NginxServer nginx(root.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));

    HttpConnection connection(base);
    std::string body;
    std::string error;
    EXPECT_FALSE(connection.fetch("objects/ab/missing", body, 65536, error));
    EXPECT_EQ(error, "o servidor respondeu 404 para objects/ab/missing");
    // nginx's error page has a length, so the connection serves the next request.
    EXPECT_TRUE(connection.isOpen());
    // body is reused, so the equality check below also fails if anything from the 404 remains in
    // it.
    EXPECT_TRUE(connection.fetch("latest", body, 65536, error)) << error;
    EXPECT_EQ(body, "present");

    const auto log = nginx.accessLog(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].uri, "/objects/ab/missing");
    EXPECT_EQ(log[0].status, 404);
    // A retry of the missing object would put a second 404 in this position.
    EXPECT_EQ(log[1].status, 200);
    EXPECT_EQ(log[0].connection, log[1].connection);
}

}  // namespace
}  // namespace orv
