/*
 * Gives the fuzz targets repeatable inputs and one way to report a failure. Two Ed25519 key pairs
 * and a 4096-byte delta base are computed from fixed formulas on first use and then kept for the
 * whole process, so callers share constant references. A change to any formula changes the keys or
 * the base, and seeds signed or encoded with the old ones stop matching.
 */
#include "fuzz_common.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orv::fuzzing {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Private byte i is first + 7 * i, cut to eight bits: 0x11 gives 0x11, 0x18, 0x1f and so on, while
// 0x5a ends on 307, which wraps to 0x33.
orv::testing::TestKeyPair keyFromSeed(unsigned char first) {
    orv::testing::TestKeyPair pair;
    pair.privateKey.resize(32);
    for (std::size_t i = 0; i < 32; ++i) pair.privateKey[i] = static_cast<char>(first + 7 * i);
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pair.privateKey.data()), 32));
    std::size_t size = pair.publicKey.bytes.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.bytes.data(), &size) != 1 || size != 32) {
        std::fprintf(stderr, "fuzz keys: cannot derive the public key\n");
        std::abort();
    }
    return pair;
}

}  // namespace

void violated(const char* target, const std::string& what) {
    std::fprintf(stderr, "\n%s: invariant violated: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

const orv::testing::TestKeyPair& fuzzKey() {
    static const orv::testing::TestKeyPair key = keyFromSeed(0x11);
    return key;
}

const orv::testing::TestKeyPair& otherFuzzKey() {
    static const orv::testing::TestKeyPair key = keyFromSeed(0x5a);
    return key;
}

const std::string& deltaFuzzBase() {
    static const std::string base = [] {
        std::string bytes(4096, '\0');
        // The i / 7 term keeps the pattern from repeating every 256 bytes; at i = 7 the sum is 917
        // + 1 = 918, stored as 0x96.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return bytes;
    }();
    return base;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, because a negative char would be sign-extended and print more than two hex digits,
    // overrunning the escape's four characters.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    out += '"';
    return out;
}

}  // namespace orv::fuzzing
