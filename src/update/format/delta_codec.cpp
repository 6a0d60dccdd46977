// The decoding half of the delta codec (the launcher's); the encoder is
// delta_encoder.cpp.
#include "update/format/delta_codec.h"

#define ZSTD_STATIC_LINKING_ONLY  // frame header inspection
#include <zstd.h>

#include <bit>

namespace orv {

namespace {

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace

unsigned deltaWindowLog(std::uint64_t baseSize, std::uint64_t targetSize) {
    const std::uint64_t span = baseSize + targetSize;
    const unsigned log = span <= 1 ? 0 : static_cast<unsigned>(std::bit_width(span - 1));
    return log < ZSTD_WINDOWLOG_MIN ? ZSTD_WINDOWLOG_MIN : log;
}

void DeltaDecoder::Free::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

DeltaDecoder::DeltaDecoder() : context_(ZSTD_createDCtx()) {}
DeltaDecoder::~DeltaDecoder() = default;

bool DeltaDecoder::decode(std::string_view delta, std::string_view base, std::uint64_t targetSize, std::string& target,
                          std::string& error) {
    target.clear();
    if (!deltaFits(base.size(), targetSize)) return fail(error, "delta grande demais para a memoria");
    // No frame of a target this size is longer than the bound, whatever its contents.
    // The macro, not ZSTD_compressBound: that function would link in the compressor.
    if (delta.size() > ZSTD_COMPRESSBOUND(static_cast<std::size_t>(targetSize))) {
        return fail(error, "delta invalido: maior que o limite do resultado");
    }
    if (!context_) return fail(error, "delta: sem memoria para o decodificador");

    // The header decides everything that costs memory, so it is read before any
    // decoding: one regular frame, no dictionary of its own, exactly the expected size,
    // a window within base plus target, and nothing after the frame (a second frame
    // would decode without the base).
    const unsigned windowLog = deltaWindowLog(base.size(), targetSize);
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, delta.data(), delta.size()) != 0 || header.frameType != ZSTD_frame) {
        return fail(error, "delta invalido: cabecalho");
    }
    if (header.frameContentSize != targetSize) return fail(error, "delta invalido: tamanho do resultado difere");
    if (header.windowSize > (std::uint64_t{1} << windowLog))
        return fail(error, "delta invalido: janela acima do limite");
    if (header.dictID != 0) return fail(error, "delta invalido: pede um dicionario");
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(delta.data(), delta.size());
    if (ZSTD_isError(frameSize)) return fail(error, std::string("delta invalido: ") + ZSTD_getErrorName(frameSize));
    if (frameSize != delta.size()) return fail(error, "delta invalido: dados depois do quadro");

    ZSTD_DCtx* const context = context_.get();
    // The window bound is enforced above for this one-shot decode; the parameter states
    // it for the library too, should the decode ever become streaming.
    std::size_t status = ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (!ZSTD_isError(status))
        status = ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, static_cast<int>(windowLog));
    if (!ZSTD_isError(status)) status = ZSTD_DCtx_refPrefix(context, base.data(), base.size());
    if (ZSTD_isError(status)) return fail(error, std::string("delta: ") + ZSTD_getErrorName(status));

    target.resize(static_cast<std::size_t>(targetSize));
    const std::size_t written = ZSTD_decompressDCtx(context, target.data(), target.size(), delta.data(), delta.size());
    if (ZSTD_isError(written) || written != target.size()) {
        target.clear();
        return fail(error, std::string("delta invalido: ") +
                               (ZSTD_isError(written) ? ZSTD_getErrorName(written) : "resultado curto"));
    }
    return true;
}

}  // namespace orv
