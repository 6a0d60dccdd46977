
/*
 * Tests the staged copy of a chunk and its download against the same rule: only a zlib stream that
 * inflates to exactly the chunk's size and digest is accepted. The fixture stages bodies through
 * writeStagedObject and reads them back with loadStagedChunk, while the fetch tests let a scripted
 * server answer fetchChunk with good, wrong or oversized bodies. Both sides share refFor, which
 * derives the expected digest and size from the plain bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "base/digest.h"
#include "base/fs.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/local/staging_layout.h"
#include "update/format/objects.h"
#include "update/format/private_folder.h"
#include "update/local/staged_chunks.h"
#include "update/remote/chunk_fetch.h"

namespace orv {
namespace {

using testing::httpResponse;
using testing::randomBytes;
using testing::receiveHead;
using testing::ScriptedServer;
using testing::sendBytes;
using testing::TempGameDir;
using testing::writeFile;
using testing::zlibCompress;

// Raw deflate (windowBits -15) or gzip (31) framing of the same data, which a chunk
// object must not use.
std::string deflateWith(std::string_view plain, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // The bound plus some spare room lets a single deflate call with Z_FINISH write the whole
    // stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // An empty string stands for failure, so a caller has to rule it out before using the result
    // as a test body.
    return status == Z_STREAM_END ? out : std::string();
}

ChunkRef refFor(const std::string& plain) { return ChunkRef{sha256Hex(plain), plain.size()}; }

constexpr HttpTimings fast{2000, 2000, 10};

TEST(ChunkStore, SizeLimitAllowsForZlibOverhead) {
    // The three expected values fit size + size / 512 + 4096: for 1024 that is 1024 + 2 + 4096 =
    // 5122, and for 1 the middle part rounds down to nothing, which leaves 4097.
    EXPECT_EQ(compressedSizeLimit(1), 4097u);
    EXPECT_EQ(compressedSizeLimit(1024), 5122u);
    EXPECT_EQ(compressedSizeLimit(67108864), 67108864u + 131072u + 4096u);
    // Incompressible data at the largest chunk size still fits.
    const std::string noise = randomBytes(1 << 20, 5);
    EXPECT_LE(zlibCompress(noise, 9).size(), compressedSizeLimit(noise.size()));
}

TEST(ChunkStore, ObjectAndStagingPaths) {
    const ChunkRef chunk{"3f" + std::string(62, 'a'), 10};
    EXPECT_EQ(chunkObjectPath(chunk), "objects/3f/3f" + std::string(62, 'a'));
    EXPECT_EQ(stagedChunkPath(chunk), "launcher-data/tmp/3f/3f" + std::string(62, 'a'));
}

// The plain chunk is 8000 bytes, 5000 random and 3000 repeated, so its compressed body is clearly
// shorter than the plain bytes and the two forms cannot be confused.
struct StagedFixture : ::testing::Test {
    TempGameDir game;
    const std::string plain = randomBytes(5000, 9) + std::string(3000, 'x');
    const ChunkRef chunk = refFor(plain);

    // writeStagedObject makes only the object's own two-character subfolder, so both levels above
    // it are made here, the parent first.
    void SetUp() override {
        ASSERT_TRUE(makeDir("launcher-data"));
        ASSERT_TRUE(makeDir(dataPath("tmp")));
    }
    void stage(const std::string& content) { ASSERT_TRUE(writeStagedObject(stagedChunkPath(chunk), content)); }
};

TEST_F(StagedFixture, LoadsAVerifiedCopy) {
    stage(zlibCompress(plain));
    std::string out;
    ASSERT_TRUE(loadStagedChunk(chunk, out));
    EXPECT_EQ(out, plain);
}

TEST_F(StagedFixture, RefusesAnythingButTheExactCompressedChunk) {
    const std::string good = zlibCompress(plain);
    // Only the last byte differs, so the length and the stream's own check both pass and the
    // digest alone can refuse it.
    const std::string other = plain.substr(0, plain.size() - 1) + "y";
    // One byte more than the read limit, so the load fails before anything is inflated.
    const std::string padded(compressedSizeLimit(plain.size()) + 1, '\0');
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"truncated by one byte", good.substr(0, good.size() - 1)},
        {"one byte appended", good + "z"},
        {"plain bytes instead of the compressed body", plain},
        {"another chunk of the same size", zlibCompress(other)},
        {"raw deflate", deflateWith(plain, -15)},
        {"longer than the limit", padded},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the copy of the one before, under the same path.
        stage(c.content);
        std::string out;
        EXPECT_FALSE(loadStagedChunk(chunk, out));
    }
    // The last case is a copy that does not exist at all, which must fail just like a damaged one.
    deleteFile(stagedChunkPath(chunk));
    std::string out;
    EXPECT_FALSE(loadStagedChunk(chunk, out));
}

TEST_F(StagedFixture, BadCopyIsReplacedByAFreshDownload) {
    const std::string body = zlibCompress(plain);
    stage(body.substr(0, body.size() - 1));
    std::string out;
    ASSERT_FALSE(loadStagedChunk(chunk, out));

    ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, body))}});
    HttpConnection connection(server.baseUrl(), fast);
    std::string compressed, error;
    ASSERT_TRUE(fetchChunk(connection, chunk, out, compressed, error)) << error;
    ASSERT_TRUE(writeStagedObject(stagedChunkPath(chunk), compressed));
    // Cleared because fetchChunk has already filled it: otherwise the comparison below could pass
    // on the downloaded bytes.
    out.clear();
    ASSERT_TRUE(loadStagedChunk(chunk, out));
    EXPECT_EQ(out, plain);
}

TEST(FetchChunk, RequestsTheObjectAndReturnsBothForms) {
    const std::string plain = randomBytes(70000, 11);
    const ChunkRef chunk = refFor(plain);
    const std::string body = zlibCompress(plain);
    ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, body))}});
    HttpConnection connection(server.baseUrl("/game/"), fast);
    // The preset text shows that a successful fetch leaves the error string alone.
    std::string out, compressed, error = "untouched";
    ASSERT_TRUE(fetchChunk(connection, chunk, out, compressed, error)) << error;
    EXPECT_EQ(out, plain);
    EXPECT_EQ(compressed, body);
    EXPECT_EQ(error, "untouched");
    // rfind with position 0 tests for a prefix: the request must begin with the base URL's folder
    // followed by the object path.
    EXPECT_EQ(server.received(0).rfind("GET /game/" + chunkObjectPath(chunk) + " HTTP/1.1\r\n", 0), 0u);
}

TEST(FetchChunk, WrongBodiesGiveTheCorruptChunkMessage) {
    const std::string plain = randomBytes(4000, 12) + std::string(4000, 'q');
    const ChunkRef chunk = refFor(plain);
    // Also 8000 bytes, so its valid zlib object passes the size check and is refused by the
    // digest.
    const std::string sameSize = std::string(4000, 'q') + randomBytes(4000, 13);
    ASSERT_EQ(sameSize.size(), plain.size());
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"inflates one byte more", zlibCompress(plain + "!")},
        {"inflates one byte less", zlibCompress(plain.substr(1))},
        {"raw deflate", deflateWith(plain, -15)},
        {"gzip", deflateWith(plain, 31)},
        {"valid zlib and one extra byte", zlibCompress(plain) + "\x01"},
        {"the valid object of another chunk of the same size", zlibCompress(sameSize)},
        {"not compressed at all", plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // deflateWith answers a zlib failure with an empty string, which would also be refused and
        // so would hide that the case was never built.
        ASSERT_FALSE(c.body.empty());
        ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, c.body))}});
        HttpConnection connection(server.baseUrl(), fast);
        std::string out, compressed, error;
        EXPECT_FALSE(fetchChunk(connection, chunk, out, compressed, error));
        EXPECT_EQ(error, "chunk corrompido recebido do servidor: " + chunk.digest.substr(0, 12));
        // A wrong object is not asked for again.
        EXPECT_EQ(server.connectionsAccepted(), 1u);
        // The search starts past the first request's own GET, so it finds a repeat on the same
        // connection; a repeat on a new one would raise the connection count.
        EXPECT_EQ(server.received(0).find("GET ", 1), std::string::npos);
    }
}

// Failures of the exchange itself must keep their own text, naming the status or the excess length
// and the object path, and not turn into the corrupt chunk message. For the 1024-byte chunk the
// limit is 5122, so the second body has 5123 bytes.
TEST(FetchChunk, TransportFailuresKeepTheExchangeMessage) {
    const std::string plain = randomBytes(1024, 14);
    const ChunkRef chunk = refFor(plain);
    {
        ScriptedServer server({{receiveHead(), sendBytes(httpResponse(404, "not here"))}});
        HttpConnection connection(server.baseUrl(), fast);
        std::string out, compressed, error;
        EXPECT_FALSE(fetchChunk(connection, chunk, out, compressed, error));
        EXPECT_EQ(error, "o servidor respondeu 404 para " + chunkObjectPath(chunk));
    }
    {
        // One byte over the limit is refused by the exchange before inflating.
        const std::string tooLong(compressedSizeLimit(chunk.size) + 1, 'z');
        ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, tooLong))}});
        HttpConnection connection(server.baseUrl(), fast);
        std::string out, compressed, error;
        EXPECT_FALSE(fetchChunk(connection, chunk, out, compressed, error));
        EXPECT_EQ(error, "resposta maior que o esperado em " + chunkObjectPath(chunk));
    }
}

}  // namespace
}  // namespace orv
