// Ed25519 key pairs and signed release pointers made on the fly for tests. No key is
// ever stored: every test run generates its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/format/latest.h"

namespace orv::testing {

struct TestKeyPair {
    std::string privateKey;  // the 32-byte seed
    Ed25519PublicKey publicKey;
    // The 64 lower-case hex characters a build setting would carry.
    std::string publicHex() const;
};

// A fresh random key pair; aborts the test program if the library cannot make one.
TestKeyPair generateTestKeyPair();

// Pure Ed25519 signature (64 raw bytes) of the message.
std::string signEd25519(const TestKeyPair& keys, std::string_view message);

// A well-formed signed "latest": magic line, version line, manifest line, signature line.
std::string makeLatestDocument(const TestKeyPair& keys, std::uint32_t version, const std::string& manifestDigest,
                               std::uint64_t manifestSize);

// The region followed by "sig " + the hex signature of the region + LF, for crafting
// documents of any shape.
std::string signedDocument(const TestKeyPair& keys, std::string_view signedRegion);

}  // namespace orv::testing
