// The pack frame decoder on hostile frames against the chunks an index names: it must
// fail cleanly or give exactly those chunks' bytes, without reading outside the frame and
// without allocating more than their size. Byte 0 picks the chunk list from the small
// fuzzing release (pack_fuzz_chunks.h): bit 0-1 the first chunk, bit 2-3 the count less
// one (cut at the release's end). The frame starts at byte 1.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_common.h"
#include "pack_fuzz_chunks.h"
#include "update/format/pack_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const orv::fuzzing::PackFuzzRelease& release = orv::fuzzing::packFuzzRelease(0);
    const std::size_t first = data[0] & 3;
    std::size_t count = ((data[0] >> 2) & 3) + 1;
    if (count > release.distinct.size() - first) count = release.distinct.size() - first;
    const std::span<const orv::ChunkRef> chunks =
        std::span<const orv::ChunkRef>(release.distinct).subspan(first, count);
    std::string expected;
    for (std::size_t i = first; i < first + count; ++i) expected += release.bytes[i];

    static orv::PackFrameDecoder decoder;  // reused, as a download worker reuses its own
    std::string out = "old", error;
    if (decoder.decode(orv::fuzzing::asText(data + 1, size - 1), chunks, out, error)) {
        ORV_FUZZ_CHECK(out == expected, "decoded other bytes than the chunks'");
    } else {
        ORV_FUZZ_CHECK(out.empty(), "a failed decode left bytes behind");
        ORV_FUZZ_CHECK(error.rfind("quadro de pacote", 0) == 0, "unknown message " + orv::fuzzing::quoted(error));
    }
    return 0;
}
