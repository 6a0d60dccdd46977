// One-shot inflation with an exact expected size, judged against zlib's streaming
// inflate with a small output window (a different path through the library).
// Byte 0 picks where the expected size comes from:
//   even  bytes 1-2, little-endian (0 to 65535); the stream starts at byte 3
//   odd   the stream's real length, moved by byte 1 % 3 - 1; the stream starts at byte 2
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "update/format/objects.h"

namespace {

struct Reference {
    bool complete = false;  // one whole stream, nothing after it
    std::string content;
};

// Inflates at most `limit` bytes; stops early once the output passes it.
Reference referenceInflate(std::string_view compressed, std::size_t limit) {
    Reference result;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return result;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    unsigned char window[61];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = window;
        stream.avail_out = sizeof window;
        status = inflate(&stream, Z_NO_FLUSH);
        result.content.append(reinterpret_cast<char*>(window), sizeof window - stream.avail_out);
        if (result.content.size() > limit) break;
    }
    result.complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool fromStream = (data[0] & 1) != 0;
    const std::string_view compressed = orv::fuzzing::asText(data + (fromStream ? 2 : 3), size - (fromStream ? 2 : 3));

    std::uint64_t expected = 0;
    const Reference reference = referenceInflate(compressed, 1 << 17);
    if (fromStream) {
        const int shift = data[1] % 3 - 1;
        if (reference.content.size() == 0 && shift < 0) return 0;
        expected = reference.content.size() + shift;
    } else {
        expected = data[1] | (static_cast<std::uint64_t>(data[2]) << 8);
    }

    std::string content = "old";
    const bool ok = orv::inflateExact(compressed, expected, content);
    const bool shouldSucceed =
        reference.complete && reference.content.size() <= (1 << 17) && reference.content.size() == expected;
    ORV_FUZZ_CHECK(ok == shouldSucceed, ok ? "accepted a stream the reference refuses" : "refused a whole stream of the expected size");
    if (ok) ORV_FUZZ_CHECK(content == reference.content, "inflated bytes differ from the reference");
    return 0;
}
