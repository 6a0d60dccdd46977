// The encoding half of the delta codec: the publisher's. Kept apart from the decoder so
// that the launcher, which never encodes, links none of libzstd's compressor.
#include <zstd.h>

#include <utility>

#include "update/format/delta_codec.h"

namespace orv {

void DeltaEncoder::Free::operator()(ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

DeltaEncoder::DeltaEncoder(int level) : context_(ZSTD_createCCtx()), level_(level) {}
DeltaEncoder::~DeltaEncoder() = default;

bool DeltaEncoder::encode(std::string_view base, std::string_view target, std::string& delta, std::string& error) {
    delta.clear();
    if (!deltaFits(base.size(), target.size())) {
        error = "delta base and target exceed " + std::to_string(maxDeltaSpan) + " bytes";
        return false;
    }
    if (!context_) {
        error = "cannot start zstd compression";
        return false;
    }
    ZSTD_CCtx* const context = context_.get();
    // A window over base and target, so the end of the target still reaches the start
    // of the base; long-distance matching finds what moved far in a large base. The
    // frame names its content size (the decoder refuses frames without it) and carries
    // a checksum, so most decodes against a wrong base fail inside the decoder already.
    const int windowLog = static_cast<int>(deltaWindowLog(base.size(), target.size()));
    std::size_t status = ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level_}, {ZSTD_c_windowLog, windowLog}, {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_contentSizeFlag, 1},       {ZSTD_c_checksumFlag, 1},      {ZSTD_c_dictIDFlag, 0},
    };
    for (const auto& [parameter, value] : parameters) {
        if (!ZSTD_isError(status)) status = ZSTD_CCtx_setParameter(context, parameter, value);
    }
    if (!ZSTD_isError(status)) status = ZSTD_CCtx_refPrefix(context, base.data(), base.size());
    if (!ZSTD_isError(status)) {
        delta.resize(ZSTD_compressBound(target.size()));
        status = ZSTD_compress2(context, delta.data(), delta.size(), target.data(), target.size());
    }
    if (ZSTD_isError(status)) {
        delta.clear();
        error = std::string("zstd compression failed: ") + ZSTD_getErrorName(status);
        return false;
    }
    delta.resize(status);
    return true;
}

}  // namespace orv
