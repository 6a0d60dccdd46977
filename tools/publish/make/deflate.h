// zlib-format compression of chunk objects and manifests (RFC 1950, as the launcher's
// inflateExact expects; plain zlib reads them too).
#pragma once

#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace orv::publish {

// The compressor's level for a zlib level 0 to 9: the fastest level of libdeflate whose
// objects came out at least as small as zlib's at that level on a mixed game folder
// (level 9 of zlib takes level 7, at about 1.6 times the speed).
int compressorLevel(int zlibLevel);

// One compressor per thread, reused for every chunk so its tables are set up once.
class Deflater {
public:
    // zlibLevel 0 (stored) to 9 (smallest).
    explicit Deflater(int zlibLevel);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // One complete zlib stream of the input.
    bool compress(std::string_view plain, std::string& out, std::string& error);

private:
    libdeflate_compressor* compressor_;
};

// One-shot form for single documents.
bool deflateZlib(std::string_view plain, int level, std::string& out, std::string& error);

}  // namespace orv::publish
