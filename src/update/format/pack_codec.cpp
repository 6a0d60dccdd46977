// The decoding half of the pack codec (the launcher's); the encoder is pack_encoder.cpp
// and the writer pack_writer.cpp.
#include "update/format/pack_codec.h"

#define ZSTD_STATIC_LINKING_ONLY  // frame header inspection
#include <zstd.h>

#include <bit>

#include "base/digest.h"

namespace orv {

namespace {

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace

std::uint64_t packFrameLengthLimit(std::uint64_t plainSize) {
    // The macro, not ZSTD_compressBound: that function would link in the compressor.
    return ZSTD_COMPRESSBOUND(plainSize);
}

unsigned packWindowLog(std::uint64_t plainSize) {
    const unsigned log = plainSize <= 1 ? 0 : static_cast<unsigned>(std::bit_width(plainSize - 1));
    if (log < ZSTD_WINDOWLOG_MIN) return ZSTD_WINDOWLOG_MIN;
    return log > maxPackWindowLog ? maxPackWindowLog : log;
}

void PackFrameDecoder::Free::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

PackFrameDecoder::PackFrameDecoder() : context_(ZSTD_createDCtx()) {}
PackFrameDecoder::~PackFrameDecoder() = default;

bool PackFrameDecoder::decode(std::string_view frame, std::span<const ChunkRef> chunks, std::string& plain,
                              std::string& error) {
    plain.clear();
    if (chunks.empty()) return fail(error, "quadro de pacote sem chunks");
    std::uint64_t expected = 0;
    for (const ChunkRef& chunk : chunks) {
        if (chunk.size == 0 || chunk.size > maxChunkSize) return fail(error, "quadro de pacote: chunk invalido");
        expected += chunk.size;
        // Checked on the way, so neither the sum nor the 32-bit buffer below can wrap.
        if (expected > maxPackFramePlainSize && chunks.size() > 1)
            return fail(error, "quadro de pacote acima do limite");
    }
    if (frame.size() > packFrameLengthLimit(expected))
        return fail(error, "quadro de pacote invalido: maior que o limite do conteudo");
    if (!context_) return fail(error, "quadro de pacote: sem memoria para o decodificador");

    // The header decides everything that costs memory, so it is read before any
    // decoding: one regular frame, no dictionary, exactly the chunks' size, a window
    // within the bound, and nothing after the frame.
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0 || header.frameType != ZSTD_frame)
        return fail(error, "quadro de pacote invalido: cabecalho");
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
        return fail(error, "quadro de pacote invalido: sem tamanho do conteudo");
    if (header.frameContentSize > packFramePlainLimit(chunks))
        return fail(error, "quadro de pacote invalido: conteudo acima do limite");
    if (header.frameContentSize != expected)
        return fail(error, "quadro de pacote invalido: tamanho do conteudo difere");
    if (header.windowSize > (std::uint64_t{1} << maxPackWindowLog))
        return fail(error, "quadro de pacote invalido: janela acima do limite");
    if (header.dictID != 0) return fail(error, "quadro de pacote invalido: pede um dicionario");
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(frameSize))
        return fail(error, std::string("quadro de pacote invalido: ") + ZSTD_getErrorName(frameSize));
    if (frameSize != frame.size()) return fail(error, "quadro de pacote invalido: dados depois do quadro");

    ZSTD_DCtx* const context = context_.get();
    // The window bound is enforced above for this one-shot decode; the parameter states
    // it for the library too, should the decode ever become streaming.
    std::size_t status = ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (!ZSTD_isError(status))
        status = ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, static_cast<int>(maxPackWindowLog));
    if (ZSTD_isError(status)) return fail(error, std::string("quadro de pacote: ") + ZSTD_getErrorName(status));

    plain.resize(static_cast<std::size_t>(expected));
    const std::size_t written = ZSTD_decompressDCtx(context, plain.data(), plain.size(), frame.data(), frame.size());
    if (ZSTD_isError(written) || written != plain.size()) {
        plain.clear();
        return fail(error, std::string("quadro de pacote invalido: ") +
                               (ZSTD_isError(written) ? ZSTD_getErrorName(written) : "conteudo curto"));
    }
    std::size_t at = 0;
    for (const ChunkRef& chunk : chunks) {
        const std::size_t size = static_cast<std::size_t>(chunk.size);
        if (sha256Hex(plain.data() + at, size) != chunk.digest) {
            plain.clear();
            return fail(error, "quadro de pacote: chunk com resumo diferente: " + chunk.digest);
        }
        at += size;
    }
    return true;
}

bool decodePackFrame(std::string_view frame, std::span<const ChunkRef> chunks, std::string& plain, std::string& error) {
    PackFrameDecoder decoder;
    return decoder.decode(frame, chunks, plain, error);
}

}  // namespace orv
