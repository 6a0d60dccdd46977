// zlib-format compression for test fixtures (chunk objects, served manifests).
#pragma once

#include <string>
#include <string_view>

namespace orv::testing {

// One complete zlib stream (RFC 1950) of the input; aborts the test program on failure.
std::string zlibCompress(std::string_view plain, int level = 6);

}  // namespace orv::testing
