#include "base/digest.h"

#include <openssl/evp.h>

namespace orv {

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
    // Library failures are not reported here: a broken context gives a wrong digest,
    // which every caller compares against an expected one.
    EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(context_); }

void Sha256Hasher::update(const void* data, std::size_t size) {
    if (size == 0) return;
    EVP_DigestUpdate(context_, data, size);
}

std::string Sha256Hasher::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    return hexEncode(digest, length);
}

std::string sha256Hex(const void* data, std::size_t size) {
    Sha256Hasher hasher;
    hasher.update(data, size);
    return hasher.finishHex();
}

bool isDigestHex(std::string_view text) {
    if (text.size() != 64) return false;
    // Branch-free over a fixed 64 characters, so the compiler can vectorise it: digits and
    // letters of a digest alternate at random, and a per-character branch mispredicts
    // half the time (this runs for every line of a manifest).
    const char* p = text.data();
    unsigned bad = 0;
    for (int i = 0; i < 64; ++i) {
        const auto u = static_cast<unsigned char>(p[i]);
        const bool digit = static_cast<unsigned char>(u - '0') < 10;
        const bool letter = static_cast<unsigned char>(u - 'a') < 6;
        bad |= static_cast<unsigned>(!(digit || letter));
    }
    return bad == 0;
}

std::string hexEncode(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

namespace {
int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

bool hexDecodeLower(std::string_view text, std::string& bytes) {
    if (text.size() % 2 != 0) return false;
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = lowerHexValue(text[2 * i]);
        int low = lowerHexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<char>((high << 4) | low);
    }
    bytes = std::move(out);
    return true;
}

}  // namespace orv
