// Shared pieces of the fuzz targets and of the seed writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testing/keys.h"

namespace orv::fuzzing {

// Stops the run with a message; libFuzzer keeps the input as a reproducer.
[[noreturn]] void violated(const char* target, const std::string& what);

#define ORV_FUZZ_CHECK(condition, what)                                          \
    do {                                                                         \
        if (!(condition)) ::orv::fuzzing::violated(__FILE__, std::string(what)); \
    } while (0)

// The release pointer targets and the seed writer sign with these keys. They are made
// from fixed seeds, so seeds written once stay valid for every later run; they are
// fuzzing keys only and no launcher ever trusts them.
const orv::testing::TestKeyPair& fuzzKey();
const orv::testing::TestKeyPair& otherFuzzKey();

// The base the delta decoder target decodes against; the seed writer encodes its frames
// against the same bytes.
const std::string& deltaFuzzBase();

// Input bytes as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The text is printable when the report quotes it.
std::string quoted(std::string_view text);

}  // namespace orv::fuzzing
