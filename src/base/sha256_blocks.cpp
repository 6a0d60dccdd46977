#include "base/sha256_blocks.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#define ORV_SHA_EXTENSIONS 1
#endif

namespace orv {

namespace {

std::atomic<bool> extensionsAllowed{true};

}  // namespace

void allowSha256Extensions(bool allowed) { extensionsAllowed.store(allowed, std::memory_order_relaxed); }

#if defined(ORV_SHA_EXTENSIONS)

// Everything that touches the SHA registers is compiled for the extensions; nothing of it
// runs before cpuHasExtensions() said yes.
#define ORV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define ORV_SHA_INLINE inline __attribute__((always_inline, target("sha,sse4.1,ssse3")))
// 32-bit Windows does not promise a 16-byte aligned stack to a thread's code, and the
// compiler keeps SSE values on it.
#if defined(__i386__)
#define ORV_SHA_ENTRY ORV_SHA_TARGET __attribute__((force_align_arg_pointer))
#else
#define ORV_SHA_ENTRY ORV_SHA_TARGET
#endif

namespace {

bool cpuHasExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

bool extensionsUsable() {
    static const bool present = cpuHasExtensions();
    return present && extensionsAllowed.load(std::memory_order_relaxed);
}

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The eight working words as the round instruction takes them: A, B, E, F in one
// register and C, D, G, H in the other, the first-named word in the highest lane.
struct State {
    __m128i abef;
    __m128i cdgh;
};

ORV_SHA_INLINE __m128i lanes(std::uint32_t high, std::uint32_t second, std::uint32_t third, std::uint32_t low) {
    return _mm_set_epi32(static_cast<int>(high), static_cast<int>(second), static_cast<int>(third),
                         static_cast<int>(low));
}

// The square roots' fractions of the first eight primes, H0 to H7 being A to H.
ORV_SHA_INLINE State initialState() {
    return {lanes(0x6a09e667, 0xbb67ae85, 0x510e527f, 0x9b05688c), lanes(0x3c6ef372, 0xa54ff53a, 0x1f83d9ab, 0x5be0cd19)};
}

// Four big-endian message words, word i in lane i.
ORV_SHA_INLINE __m128i loadWords(const unsigned char* bytes) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), byteSwap);
}

// Rounds 4g to 4g + 3. m holds the message words W[4g-16 .. 4g-1] in four registers,
// W[4i .. 4i+3] in m[i % 4]; from g = 4 on, m[g % 4] is replaced by the next four words:
// W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
template <int g>
ORV_SHA_INLINE void fourRounds(State& s, __m128i (&m)[4]) {
    if constexpr (g >= 4) {
        __m128i& oldest = m[g % 4];           // W[t-16 .. t-13]
        const __m128i& next = m[(g + 1) % 4];  // W[t-12 .. t-9]
        const __m128i& later = m[(g + 2) % 4]; // W[t-8 .. t-5]
        const __m128i& last = m[(g + 3) % 4];  // W[t-4 .. t-1]
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(oldest, next), _mm_alignr_epi8(last, later, 4));
        oldest = _mm_sha256msg2_epu32(partial, last);
    }
    const __m128i wk = _mm_add_epi32(m[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&roundConstants[4 * g])));
    // Each instruction does two rounds; the register that held C, D, G, H gets the new
    // A, B, E, F, and the old A, B, E, F become the next C, D, G, H.
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

ORV_SHA_INLINE void loadBlock(const unsigned char* block, __m128i (&m)[4]) {
    m[0] = loadWords(block);
    m[1] = loadWords(block + 16);
    m[2] = loadWords(block + 32);
    m[3] = loadWords(block + 48);
}

ORV_SHA_INLINE void addState(State& s, const State& start) {
    s.abef = _mm_add_epi32(s.abef, start.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, start.cdgh);
}

template <int... g>
ORV_SHA_INLINE void allRounds(State& s, __m128i (&m)[4], std::integer_sequence<int, g...>) {
    (fourRounds<g>(s, m), ...);
}

ORV_SHA_INLINE void compressBlock(State& s, const unsigned char* block) {
    const State start = s;
    __m128i m[4];
    loadBlock(block, m);
    allRounds(s, m, std::make_integer_sequence<int, 16>{});
    addState(s, start);
}

ORV_SHA_TARGET void compressBlocks(State& s, const unsigned char* blocks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) compressBlock(s, blocks + 64 * i);
}

// The gear hash as the one-pass loop runs it: h, its step over one byte, and the cut
// test.
struct WordSearch {
    std::uint64_t h;
    std::uint64_t mask;
    const std::uint64_t* gear;
    ORV_SHA_INLINE bool step(unsigned char byte) {
        h = (h << 1) + gear[byte];
        return (h & mask) == 0;
    }
    ORV_SHA_INLINE std::uint64_t value() const { return h; }
};

#if defined(__i386__)
// A 32-bit CPU holds the 64-bit hash in two registers and carries between them on every
// step; in an SSE register the step is two single additions.
struct VectorSearch {
    __m128i h;
    __m128i mask;
    const std::uint64_t* gear;
    ORV_SHA_INLINE VectorSearch(std::uint64_t value, std::uint64_t bits, const std::uint64_t* table)
        : h(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&value))),
          mask(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bits))),
          gear(table) {}
    ORV_SHA_INLINE bool step(unsigned char byte) {
        h = _mm_add_epi64(_mm_add_epi64(h, h), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gear + byte)));
        return _mm_testz_si128(h, mask) != 0;
    }
    ORV_SHA_INLINE std::uint64_t value() const {
        std::uint64_t out;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), h);
        return out;
    }
};
#endif

// Four rounds of one block, then the gear hash over four bytes of the next one, until
// a cut: its index in that block goes to `at`. The rounds run whether or not a cut was
// found; rounds skipped on that path would let the compiler move them all after the
// search, and the two would no longer overlap.
template <int g, typename Search>
ORV_SHA_INLINE void fourRoundsAndSearch(State& s, __m128i (&m)[4], const unsigned char* bytes, Search& search,
                                        int& at) {
    fourRounds<g>(s, m);
    if (at >= 0) [[unlikely]] return;
#pragma GCC unroll 4
    for (int j = 4 * g; j < 4 * g + 4; ++j) {
        if (search.step(bytes[j])) [[unlikely]] {
            at = j;
            return;
        }
    }
}

template <typename Search, int... g>
ORV_SHA_INLINE void allRoundsAndSearch(State& s, __m128i (&m)[4], const unsigned char* bytes, Search& search, int& at,
                                       std::integer_sequence<int, g...>) {
    (fourRoundsAndSearch<g>(s, m, bytes, search, at), ...);
}

// Compresses the block and searches the 64 bytes after it in one pass. Returns the index
// of the byte after which the cut falls, or -1.
template <typename Search>
ORV_SHA_INLINE int compressBlockAndSearch(State& s, const unsigned char* block, Search& search) {
    const State start = s;
    __m128i m[4];
    loadBlock(block, m);
    int at = -1;
    allRoundsAndSearch(s, m, block + 64, search, at, std::make_integer_sequence<int, 16>{});
    addState(s, start);
    return at;
}

// Pads the last bytes (fewer than 64) with the message's length and writes the digest.
ORV_SHA_TARGET void finish(State& s, const unsigned char* tail, std::size_t tailSize, std::uint64_t totalSize,
                           unsigned char digest[32]) {
    unsigned char padded[128] = {};
    std::memcpy(padded, tail, tailSize);
    padded[tailSize] = 0x80;
    const std::size_t blocks = tailSize + 9 <= 64 ? 1 : 2;
    const std::uint64_t bits = totalSize * 8;
    for (int i = 0; i < 8; ++i) padded[64 * blocks - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compressBlocks(s, padded, blocks);

    alignas(16) std::uint32_t abef[4];
    alignas(16) std::uint32_t cdgh[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(abef), s.abef);
    _mm_store_si128(reinterpret_cast<__m128i*>(cdgh), s.cdgh);
    const std::uint32_t words[8] = {abef[3], abef[2], cdgh[3], cdgh[2], abef[1], abef[0], cdgh[1], cdgh[0]};
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(words[i] >> (24 - 8 * k));
    }
}

// Hashes the whole blocks of data[done, size) and then the rest.
ORV_SHA_TARGET void finishMessage(State& s, const unsigned char* data, std::size_t done, std::size_t size,
                                  unsigned char digest[32]) {
    const std::size_t blocks = (size - done) / 64;
    compressBlocks(s, data + done, blocks);
    done += 64 * blocks;
    finish(s, data + done, size - done, size, digest);
}

// From data + done on, each step compresses one block while searching the next; returns
// the cut (0 for none before the last part block) and leaves done after the last block
// compressed.
template <typename Search>
ORV_SHA_TARGET std::size_t searchWhileHashing(State& s, const unsigned char* data, std::size_t& done,
                                              std::size_t limit, Search search, std::uint64_t& h) {
    std::size_t cut = 0;
    while (cut == 0 && done + 128 <= limit) {
        const int at = compressBlockAndSearch(s, data + done, search);
        done += 64;
        if (at >= 0) cut = done + static_cast<std::size_t>(at) + 1;
    }
    h = search.value();
    return cut;
}

ORV_SHA_ENTRY std::size_t cutAndHash(const unsigned char* data, std::size_t limit, std::size_t minSize,
                                     std::uint64_t mask, const std::uint64_t* gear, unsigned char digest[32]) {
    State s = initialState();
    std::size_t done = 0;  // bytes of data already compressed into s, whole blocks
    std::size_t length = limit;
    if (minSize < limit) {
        // Up to the first block edge at or after minSize the search runs on its own; from
        // there on each step searches one block while compressing the one before it. The
        // bytes before minSize are only hashed.
        std::uint64_t h = 0;
        // At least one block: a minimum of 0 would leave no block before the edge.
        const std::size_t edge = std::min(std::max<std::size_t>((minSize + 63) / 64 * 64, 64), limit);
        const std::size_t first = gearSearch(data, minSize, edge, mask, gear, h);
        if (first != 0) {
            length = first;
        } else if (edge < limit) {
            compressBlocks(s, data, edge / 64 - 1);
            done = edge - 64;  // searched up to done + 64
#if defined(__i386__)
            std::size_t cut = searchWhileHashing(s, data, done, limit, VectorSearch(h, mask, gear), h);
#else
            std::size_t cut = searchWhileHashing(s, data, done, limit, WordSearch{h, mask, gear}, h);
#endif
            if (cut == 0) cut = gearSearch(data, done + 64, limit, mask, gear, h);
            if (cut != 0) length = cut;
        }
    }
    finishMessage(s, data, done, length, digest);
    return length;
}

ORV_SHA_ENTRY void hashAll(const unsigned char* data, std::size_t size, unsigned char digest[32]) {
    State s = initialState();
    finishMessage(s, data, 0, size, digest);
}

}  // namespace

bool gearCutSha256(const unsigned char* data, std::size_t limit, std::size_t minSize, std::uint64_t mask,
                   const std::uint64_t* gear, std::size_t& length, unsigned char digest[32]) {
    if (!extensionsUsable()) return false;
    length = cutAndHash(data, limit, minSize, mask, gear, digest);
    return true;
}

bool sha256Blocks(const unsigned char* data, std::size_t size, unsigned char digest[32]) {
    if (!extensionsUsable()) return false;
    hashAll(data, size, digest);
    return true;
}

#else

bool gearCutSha256(const unsigned char*, std::size_t, std::size_t, std::uint64_t, const std::uint64_t*, std::size_t&,
                   unsigned char[32]) {
    return false;
}

bool sha256Blocks(const unsigned char*, std::size_t, unsigned char[32]) { return false; }

#endif

}  // namespace orv
