// zlib-format compression of chunk objects and manifests (RFC 1950, as the launcher's
// inflateExact expects).
#pragma once

#include <string>
#include <string_view>

typedef struct z_stream_s z_stream;

namespace orv::publish {

// One compressor per thread, reused for every chunk so its tables are set up once.
class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // One complete zlib stream of the input.
    bool compress(std::string_view plain, std::string& out, std::string& error);

private:
    z_stream* stream_;
    bool ready_ = false;
};

// One-shot form for single documents.
bool deflateZlib(std::string_view plain, int level, std::string& out, std::string& error);

}  // namespace orv::publish
