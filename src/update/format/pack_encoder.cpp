// The encoding half of the pack codec: the publisher's. Kept apart from the decoder so
// that the launcher, which never encodes, links none of libzstd's compressor.
#include <zstd.h>

#include <utility>

#include "update/format/pack_codec.h"

namespace orv {

void PackFrameEncoder::Free::operator()(ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

PackFrameEncoder::PackFrameEncoder(PackFrameSettings settings) : context_(ZSTD_createCCtx()), settings_(settings) {}
PackFrameEncoder::~PackFrameEncoder() = default;

bool PackFrameEncoder::encode(std::string_view plain, std::string& frame, std::string& error) {
    frame.clear();
    if (settings_.windowLog > maxPackWindowLog) {
        error =
            "pack window log " + std::to_string(settings_.windowLog) + " is above " + std::to_string(maxPackWindowLog);
        return false;
    }
    if (!context_) {
        error = "cannot start zstd compression";
        return false;
    }
    ZSTD_CCtx* const context = context_.get();
    // The frame names its content size (the decoder refuses frames without it) and no
    // dictionary; the checksum costs 4 bytes a frame and tells damage from a wrong chunk
    // list. The window covers the whole frame, up to the bound, so a repeat anywhere in it
    // is reached.
    const int windowLog =
        static_cast<int>(settings_.windowLog != 0 ? settings_.windowLog : packWindowLog(plain.size()));
    std::size_t status = ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, settings_.level},
        {ZSTD_c_windowLog, windowLog},
        {ZSTD_c_enableLongDistanceMatching, settings_.longDistance ? 1 : 0},
        {ZSTD_c_contentSizeFlag, 1},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_dictIDFlag, 0},
    };
    for (const auto& [parameter, value] : parameters) {
        if (!ZSTD_isError(status)) status = ZSTD_CCtx_setParameter(context, parameter, value);
    }
    if (!ZSTD_isError(status)) {
        frame.resize(ZSTD_compressBound(plain.size()));
        status = ZSTD_compress2(context, frame.data(), frame.size(), plain.data(), plain.size());
    }
    if (ZSTD_isError(status)) {
        frame.clear();
        error = std::string("zstd compression failed: ") + ZSTD_getErrorName(status);
        return false;
    }
    frame.resize(status);
    return true;
}

bool encodePackFrame(std::string_view plain, const PackFrameSettings& settings, std::string& frame,
                     std::string& error) {
    PackFrameEncoder encoder(settings);
    return encoder.encode(plain, frame, error);
}

}  // namespace orv
