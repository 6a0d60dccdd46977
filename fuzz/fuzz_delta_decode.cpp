// The delta decoder on hostile frames against a fixed base: it must fail cleanly or give
// exactly the expected number of bytes, without reading outside the base or the frame and
// without allocating more than the expected size. Byte 0 picks the expected size:
//   even  bytes 1-2, little-endian (0 to 65535); the frame starts at byte 3
//   odd   the frame's own content size when it names one (else 0), moved by byte 1 % 3 - 1;
//         the frame starts at byte 2
// Byte 0 / 2 % 3 picks the base: none, the fixed 4 KiB one, or its first half.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "update/format/delta_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool fromFrame = (data[0] & 1) != 0;
    const std::size_t start = fromFrame ? 2 : 3;
    const std::string_view frame = orv::fuzzing::asText(data + start, size - start);
    std::uint64_t expected = 0;
    if (fromFrame) {
        const unsigned long long named = ZSTD_getFrameContentSize(frame.data(), frame.size());
        const std::uint64_t own = named > (1u << 20) ? 0 : named;  // errors and unknown sizes too
        const int shift = data[1] % 3 - 1;
        if (own == 0 && shift < 0) return 0;
        expected = own + shift;
    } else {
        expected = data[1] | (static_cast<std::uint64_t>(data[2]) << 8);
    }
    const std::string& full = orv::fuzzing::deltaFuzzBase();
    const int pick = (data[0] >> 1) % 3;
    const std::string_view base = pick == 0   ? std::string_view()
                                  : pick == 1 ? full
                                              : std::string_view(full).substr(0, 2048);

    static orv::DeltaDecoder decoder;  // reused, as a download worker reuses its own
    std::string out = "old", error;
    if (decoder.decode(frame, base, expected, out, error)) {
        ORV_FUZZ_CHECK(out.size() == expected, "decoded another size than expected");
    } else {
        ORV_FUZZ_CHECK(out.empty(), "a failed decode left bytes behind");
        ORV_FUZZ_CHECK(error.rfind("delta", 0) == 0, "unknown message " + orv::fuzzing::quoted(error));
    }
    return 0;
}
