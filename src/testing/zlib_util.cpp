/*
 * Compresses in one call: compressBound gives the worst-case size, compress2 fills the string and
 * writes back the real length, and the string is cut to it.
 */
#include "testing/zlib_util.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace orv::testing {

std::string zlibCompress(std::string_view plain, int level) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                  static_cast<uLong>(plain.size()), level) != Z_OK) {
        std::fprintf(stderr, "zlibCompress failed\n");
        std::abort();
    }
    out.resize(size);
    return out;
}

}  // namespace orv::testing
