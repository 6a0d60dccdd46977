/*
 * Makes Ed25519 keys and signatures with OpenSSL and builds signed documents from them. Key
 * generation copies both halves out as raw bytes, and signing loads the private half back from
 * those bytes for each call, so no OpenSSL object outlives a function. A document is made by
 * formatting a region, signing it and appending the signature.
 */
#include "testing/keys.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/digest.h"

namespace orv::testing {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Aborts instead of returning an error, so the callers here use each result without a further
// check.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test keys: %s\n", what);
    std::abort();
}

}  // namespace

std::string TestKeyPair::publicHex() const { return hexEncode(publicKey.bytes.data(), publicKey.bytes.size()); }

TestKeyPair generateTestKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) fail("cannot start key generation");
    // Must start as null: EVP_PKEY_keygen then allocates the key itself. PkeyPtr takes ownership
    // right after the call succeeds.
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(context.get(), &raw) != 1) fail("cannot generate a key");
    PkeyPtr key(raw);

    TestKeyPair pair;
    pair.privateKey.assign(32, '\0');
    // In and out value: the buffer's capacity before the call, the bytes written after it. It is
    // set again before the public key is read for that reason.
    std::size_t size = pair.privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()), &size) != 1 ||
        size != 32) {
        fail("cannot read the private key");
    }
    size = pair.publicKey.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.bytes.data(), &size) != 1 || size != 32) {
        fail("cannot read the public key");
    }
    return pair;
}

std::string signEd25519(const TestKeyPair& keys, std::string_view message) {
    // The load below passes a fixed length of 32, so a shorter string would be read past its end.
    if (keys.privateKey.size() != 32) fail("private key must be 32 bytes");
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(keys.privateKey.data()), 32));
    if (!key) fail("cannot load the private key");
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 does its own hashing; OpenSSL refuses a digest name
    // here.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        fail("cannot start signing");
    }
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 signs in one call over the whole message; OpenSSL has no piecewise update for it.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != 64) {
        fail("cannot sign");
    }
    return signature;
}

// The same bytes go to the signer and into the document. The region is not checked, so a test can
// sign a malformed one and still get a valid signature over it.
std::string signedDocument(const TestKeyPair& keys, std::string_view signedRegion) {
    return formatLatestDocument(signedRegion, signEd25519(keys, signedRegion));
}

std::string makeLatestDocument(const TestKeyPair& keys, std::uint32_t version, const std::string& manifestDigest,
                               std::uint64_t manifestSize) {
    Latest fields;
    fields.version = version;
    fields.manifestDigest = manifestDigest;
    fields.manifestSize = manifestSize;
    return signedDocument(keys, formatLatestRegion(fields));
}

}  // namespace orv::testing
