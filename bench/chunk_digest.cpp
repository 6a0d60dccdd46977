// The chunk index's inner work in memory, on any platform (the Windows build runs it under
// wine): cuts with the default parameters and one SHA-256 per chunk, done in one pass on
// the CPU's SHA extensions against the search followed by libcrypto, both against
// libcrypto's SHA-256 alone over the same bytes. Each round runs all three; the ratios
// are taken round by round (median, lowest and highest).
// Usage: bench_chunk_digest [size in MiB, default 256] [rounds, default 9]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/sha256_blocks.h"
#include "testing/temp_dir.h"
#include "update/cdc/chunker.h"

namespace {

using Clock = std::chrono::steady_clock;

// One measurement's results over the rounds, in seconds or as a ratio depending on which vector
// went into spread().
struct Spread {
    double median, low, high;
};

// Takes its own copy, so sorting leaves the caller's vector in round order. The values must not be
// empty, which the check on rounds in main ensures. Nine values give the fifth smallest as median;
// an even count gives the upper of the two middle ones.
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

template <typename F>
double seconds(F&& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number parses as 0 and so ends in the usage message below.
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    if (mib == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [MiB] [rounds]\n", argv[0]);
        return 2;
    }
    const std::string data = orv::testing::randomBytes(mib << 20, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const orv::CdcParams params;
    // Sets the top maskBits bits: 16 would give 0xFFFF000000000000. maskBits must lie between 1
    // and 64, since a shift by 64 is undefined.
    const std::uint64_t mask = ~std::uint64_t{0} << (64 - params.maskBits);
    const std::uint64_t* gear = orv::gearTable().data();

    std::string last;
    auto shaAlone = [&] {
        // Hashes each MiB separately; std::min shortens the last block when the size is not a
        // multiple.
        for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
            last = orv::sha256Hex(bytes + at, std::min<std::size_t>(1 << 20, data.size() - at));
        }
    };
    std::vector<std::string> plainDigests, onePassDigests;
    auto plain = [&] {
        plainDigests.clear();
        orv::chunkBuffer(bytes, data.size(), params, [&](std::uint64_t, const unsigned char* chunk, std::uint32_t length) {
            plainDigests.push_back(orv::sha256Hex(chunk, length));
            return true;
        });
    };
    bool available = true;
    auto onePass = [&] {
        onePassDigests.clear();
        // There is no step here: the cut length reported by gearCutSha256 moves the position on.
        for (std::size_t at = 0; at < data.size();) {
            std::size_t length = 0;
            unsigned char digest[32];
            // Near the end fewer than maxSize bytes remain, so the limit keeps the search inside
            // the buffer.
            const std::size_t limit = std::min<std::size_t>(params.maxSize, data.size() - at);
            if (!orv::gearCutSha256(bytes + at, limit, params.minSize, mask, gear, length, digest)) {
                // The lambda returns nothing, so this flag carries the failure out; main must test
                // it before comparing the digests, as the list is then incomplete.
                available = false;
                return;
            }
            onePassDigests.push_back(orv::hexEncode(digest, 32));
            at += length;
        }
    };

    // An untimed run of both ways first, so that the rounds only time work shown to give the same
    // digests in the same order.
    plain();
    onePass();
    if (!available) {
        std::fprintf(stderr, "this CPU has no SHA extensions\n");
        return 1;
    }
    if (plainDigests != onePassDigests) {
        std::fprintf(stderr, "the two ways found different chunks\n");
        return 1;
    }

    std::vector<double> shaTimes, plainTimes, onePassTimes, onePassRatio, plainRatio, gain;
    for (int round = 0; round < rounds; ++round) {
        // Declarators are evaluated left to right, so the three runs follow one another within a
        // round.
        const double a = seconds(shaAlone), b = seconds(plain), c = seconds(onePass);
        shaTimes.push_back(a), plainTimes.push_back(b), onePassTimes.push_back(c);
        // Times are inverted speeds over the same bytes: a = 1.0 s and c = 1.25 s give 0.8, so one
        // pass reaches 80 % of the speed of SHA-256 alone.
        onePassRatio.push_back(a / c), plainRatio.push_back(a / b), gain.push_back(b / c);
    }
    // Decimal megabytes: 256 MiB counts as about 268.4 MB.
    const double megabytes = static_cast<double>(data.size()) / 1e6;
    std::printf("%zu MiB of random data in memory, %d rounds, medians; %zu chunks\n", mib, rounds, plainDigests.size());
    std::printf("SHA-256 alone (libcrypto) : %8.1f MB/s\n", megabytes / spread(shaTimes).median);
    std::printf("chunk digests, plain      : %8.1f MB/s\n", megabytes / spread(plainTimes).median);
    std::printf("chunk digests, one pass   : %8.1f MB/s\n", megabytes / spread(onePassTimes).median);
    // A median of per-round ratios can differ from the quotient of the median speeds printed
    // above.
    const Spread r1 = spread(onePassRatio), r2 = spread(plainRatio), r3 = spread(gain);
    std::printf("one pass / SHA-256 alone  : %.3f (%.3f to %.3f)\n", r1.median, r1.low, r1.high);
    std::printf("plain / SHA-256 alone     : %.3f (%.3f to %.3f)\n", r2.median, r2.low, r2.high);
    std::printf("one pass / plain          : %.3f (%.3f to %.3f)\n", r3.median, r3.low, r3.high);
    return 0;
}
