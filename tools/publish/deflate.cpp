/*
 * Compresses a block into one complete zlib stream in a single call. deflateZlib wraps a Deflater
 * for one use; a longer-lived Deflater resets its stream at the start of each compress, so a
 * failed block does not carry over into the next.
 */
#include "publish/deflate.h"

#include <zlib.h>

#include <limits>

namespace orv::publish {

Deflater::Deflater(int level) : stream_(new z_stream{}) {
    ready_ = deflateInit(stream_, level) == Z_OK;
}

Deflater::~Deflater() {
    if (ready_) deflateEnd(stream_);
    delete stream_;
}

bool Deflater::compress(std::string_view plain, std::string& out, std::string& error) {
    if (!ready_) {
        error = "cannot start zlib compression";
        return false;
    }
    // Chunks are at most 64 MiB, far inside zlib's 32-bit counters.
    if (plain.size() > std::numeric_limits<uInt>::max() / 2) {
        error = "block too large to compress";
        return false;
    }
    if (deflateReset(stream_) != Z_OK) {
        error = "cannot reset zlib compression";
        return false;
    }
    // deflateBound gives the worst case for this input size, so one deflate call with Z_FINISH has
    // room to reach Z_STREAM_END.
    out.resize(deflateBound(stream_, static_cast<uLong>(plain.size())));
    stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream_->avail_in = static_cast<uInt>(plain.size());
    stream_->next_out = reinterpret_cast<Bytef*>(out.data());
    stream_->avail_out = static_cast<uInt>(out.size());
    int status = deflate(stream_, Z_FINISH);
    if (status != Z_STREAM_END) {
        out.clear();
        error = "zlib compression failed";
        return false;
    }
    // avail_out is what was left unused: a bound of 120 with 50 left gives 70 bytes.
    out.resize(out.size() - stream_->avail_out);
    return true;
}

bool deflateZlib(std::string_view plain, int level, std::string& out, std::string& error) {
    Deflater deflater(level);
    return deflater.compress(plain, out, error);
}

}  // namespace orv::publish
