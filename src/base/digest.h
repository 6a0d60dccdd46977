// SHA-256 digests and their one textual form: 64 lower-case hex characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace orv {

// Streaming SHA-256 over OpenSSL's EVP interface. One owner, one thread at a time.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(const void* data, std::size_t size);
    // Finalises the digest; call once.
    std::string finishHex();

private:
    EVP_MD_CTX* context_;
};

std::string sha256Hex(const void* data, std::size_t size);
inline std::string sha256Hex(std::string_view bytes) { return sha256Hex(bytes.data(), bytes.size()); }

// Exactly 64 characters of 0-9 and a-f; upper case is refused.
bool isDigestHex(std::string_view text);

// Lower-case hex of raw bytes, high nibble first.
std::string hexEncode(const unsigned char* bytes, std::size_t size);

// Decodes lower-case hex (two characters per byte). False on odd length or any other character.
bool hexDecodeLower(std::string_view text, std::string& bytes);

}  // namespace orv
