// The release signing key: Ed25519, kept by the game team as a PKCS#8 PEM file that
// only its owner can read. Only its public half ever leaves that file.
#pragma once

#include <string>
#include <string_view>

#include "update/format/latest.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace orv::publish {

class SigningKey {
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey(SigningKey&& other) noexcept;
    SigningKey& operator=(SigningKey&& other) noexcept;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // A fresh random key.
    bool generate(std::string& error);
    // Reads a PEM private key file; anything but an Ed25519 key is refused.
    bool load(const std::string& path, std::string& error);
    // The PKCS#8 PEM text of the private key ("BEGIN PRIVATE KEY").
    bool privatePem(std::string& pem, std::string& error) const;

    bool valid() const { return key_ != nullptr; }
    Ed25519PublicKey publicKey() const;
    // The 64 lower-case hex characters the launcher's build setting carries.
    std::string publicHex() const;
    // Pure Ed25519 signature (64 raw bytes); empty on failure.
    std::string sign(std::string_view message) const;

private:
    EVP_PKEY* key_ = nullptr;
};

// Generates a key and writes it to a new file (never replacing one).
bool writeNewKeyFile(const std::string& path, std::string& publicHex, std::string& error);

}  // namespace orv::publish
