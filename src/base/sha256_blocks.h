// The chunker's boundary search (the gear hash), and SHA-256 on the CPU's SHA extensions
// run in the same pass as that search. Searching a chunk's end and hashing its bytes are
// two dependent chains on different execution units; run one after the other they cost
// their sum, interleaved block by block the out-of-order core overlaps them.
// The extensions are used only on x86 with SHA, SSE4.1 and SSSE3 (checked at run time);
// elsewhere gearCutSha256 answers "not available" and callers keep their plain path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Runs the gear hash h = (h << 1) + gear[byte] over data[from, to), continuing from h.
// Returns the position just after the first byte at which (h & mask) == 0, or 0 when
// there is none (h then holds the value after data[to - 1]). The cut condition depends
// on the last 64 bytes only. Unrolled: the loop's own bookkeeping costs as much as the
// hash step, and a cut is rare, so its test stays a cold branch.
inline std::size_t gearSearch(const unsigned char* data, std::size_t from, std::size_t to, std::uint64_t mask,
                              const std::uint64_t* gear, std::uint64_t& h) {
    std::uint64_t value = h;
#pragma GCC unroll 8
    for (std::size_t p = from; p < to; ++p) {
        value = (value << 1) + gear[data[p]];
        if ((value & mask) == 0) [[unlikely]] {
            h = value;
            return p + 1;
        }
    }
    h = value;
    return 0;
}

// The length of the chunk at the start of data[0, limit): the gear hash starts from 0 at
// minSize, and the chunk ends after the first byte where (h & mask) == 0, else at limit
// (also when minSize >= limit). With the SHA-256 of those bytes in digest, computed in
// the same pass. False (nothing written) when the SHA extensions are not available.
bool gearCutSha256(const unsigned char* data, std::size_t limit, std::size_t minSize, std::uint64_t mask,
                   const std::uint64_t* gear, std::size_t& length, unsigned char digest[32]);

// SHA-256 of data[0, size) on the extensions; false (nothing written) when they are not
// available.
bool sha256Blocks(const unsigned char* data, std::size_t size, unsigned char digest[32]);

// For tests: false makes the functions above answer "not available" on any CPU, true
// brings back the CPU check.
void allowSha256Extensions(bool allowed);

}  // namespace orv
