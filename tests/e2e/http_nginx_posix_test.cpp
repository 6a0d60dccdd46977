// The HTTP client against a real nginx: many objects over one kept-alive connection,
// and a missing object.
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

// Fetches objects one after another and checks each body at the client, then reads the server's
// access log to prove that a single connection carried all the requests in order.
TEST(HttpAgainstNginx, FiveHundredObjectsOverOneConnection) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "objects");
    const int count = 500;
    std::vector<std::string> contents;
    // The size wraps once: object 0 is empty, object 352 has 139744 bytes and object 353 drops to
    // 141.
    for (int i = 0; i < count; ++i) {
        // Sizes from empty to a little over two receive buffers.
        contents.push_back(testing::randomBytes(static_cast<std::size_t>(i * 397 % 140000), i));
        testing::writeFile(root.file("objects/" + std::to_string(i)), contents.back());
    }
    // Declared after root, so it is destroyed first and the directory outlives the server.
    NginxServer nginx(root.str());
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    BaseUrl base;
    ASSERT_TRUE(parseBaseUrl(nginx.baseUrl(), base));

    HttpConnection connection(base);
    for (int i = 0; i < count; ++i) {
        std::string body;
        std::string error;
        ASSERT_TRUE(connection.fetch("objects/" + std::to_string(i), body, 1 << 20, error)) << i << ": " << error;
        // A plain comparison keeps a mismatch from printing up to 139744 random bytes.
        ASSERT_TRUE(body == contents[i]) << "object " << i << " differs";
    }
    EXPECT_TRUE(connection.isOpen());
    EXPECT_TRUE(connection.pending.empty());

    const auto log = nginx.accessLog(count);
    // Fatal because the loop below uses log positions to index contents.
    ASSERT_EQ(log.size(), static_cast<std::size_t>(count));
    std::set<std::uint64_t> connections;
    for (std::size_t i = 0; i < log.size(); ++i) {
        connections.insert(log[i].connection);
        EXPECT_EQ(log[i].status, 200);
        EXPECT_EQ(log[i].uri, "/objects/" + std::to_string(i));
        // nginx counts requests per connection from 1, so a reconnect would restart the count and
        // fail here.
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
