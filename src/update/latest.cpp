/*
 * Checks and reads the signed release pointer, and decodes the public keys it is checked against.
 * parseLatest splits the text into a signed region and a signature, tries the keys through
 * verifyEd25519, and reads lines from the region only after one of them matches. Expiry is a
 * separate step: parseLatest just records it, and the caller has to pass the result to
 * checkLatestExpiry with a time. Error texts are in Portuguese.
 */
#include "update/latest.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>

#include "base/digest.h"
#include "base/text.h"

namespace orv {

namespace {

// Lets unique_ptr release the OpenSSL object on every return path.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::string_view latestMagic = "ORVUPDATE-LATEST 1";
constexpr std::string_view signatureMarker = "\nsig ";
constexpr std::string_view versionKeyword = "version ";
constexpr std::string_view manifestKeyword = "manifest ";
constexpr std::string_view expiresKeyword = "expires ";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool verifyEd25519(const Ed25519PublicKey& key, const void* message, std::size_t size,
                   const unsigned char signature[64]) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    if (!publicKey) return false;
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context) return false;
    // Pure Ed25519: no digest algorithm of its own, the message is verified in one shot.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    // Only 1 means a valid signature; OpenSSL returns 0 or a negative value for a mismatch or
    // another failure, so a plain truth test would accept errors.
    return EVP_DigestVerify(context.get(), signature, 64, static_cast<const unsigned char*>(message), size) == 1;
}

// `latest` is filled line by line, so its fields count only after a true result.
bool parseLatest(std::string_view text, const std::vector<Ed25519PublicKey>& keys, Latest& latest, std::string& error) {
    // The signature line is the last "sig " line; anything before it, earlier "sig " lines
    // included, is signed.
    const std::size_t marker = text.rfind(signatureMarker);
    if (marker == std::string_view::npos) {
        error = "latest sem assinatura";
        return false;
    }
    // The marker begins with the LF that ends the last signed line, and + 1 keeps that LF in the
    // region. In "a\nsig ..." the marker is at 1 and the region is "a\n".
    const std::string_view region = text.substr(0, marker + 1);
    std::string_view signatureText = text.substr(marker + signatureMarker.size());
    // Line breaks after the signature are outside the signed region and are not part of the hex
    // text.
    while (!signatureText.empty() && (signatureText.back() == '\r' || signatureText.back() == '\n')) {
        signatureText.remove_suffix(1);
    }
    std::string signature;
    // 128 hex digits give the 64 bytes that verifyEd25519 reads through a bare pointer, so the
    // length must be settled before the call.
    if (signatureText.size() != 128 || !hexDecodeLower(signatureText, signature)) {
        error = "assinatura malformada";
        return false;
    }

    bool verified = false;
    // One matching key is enough; with an empty list every text is refused.
    for (const Ed25519PublicKey& key : keys) {
        if (verifyEd25519(key, region.data(), region.size(),
                          reinterpret_cast<const unsigned char*>(signature.data()))) {
            verified = true;
            break;
        }
    }
    if (!verified) {
        error = "assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane";
        return false;
    }

    // The region ends with LF, so every line below is terminated.
    std::size_t position = 0;
    std::size_t end = region.find('\n', position);
    // The magic line lies inside the signed region, so the format name is covered by the signature
    // too.
    if (region.substr(position, end - position) != latestMagic) {
        error = "latest de formato desconhecido";
        return false;
    }
    position = end + 1;

    bool sawVersion = false;
    bool sawManifest = false;
    std::vector<std::string> fields;
    while (position < region.size()) {
        end = region.find('\n', position);
        const std::string_view line = region.substr(position, end - position);
        position = end + 1;
        if (line.empty()) continue;
        // Lines with an unknown keyword are skipped, and a repeated keyword overwrites the earlier
        // value.
        if (startsWith(line, versionKeyword)) {
            std::uint64_t value = 0;
            // The upper bound of 1000000000 is below 2^32, so the cast to 32 bits below loses
            // nothing.
            if (!parseDecimal(line.substr(versionKeyword.size()), value) || value > maxReleaseVersion) {
                error = "versao invalida";
                return false;
            }
            latest.version = static_cast<std::uint32_t>(value);
            sawVersion = true;
        } else if (startsWith(line, manifestKeyword)) {
            std::uint64_t size = 0;
            // Exactly a digest and a length: 67108864 bytes is still accepted, 67108865 is not.
            if (!splitFields(line.substr(manifestKeyword.size()), 2, fields) || !isDigestHex(fields[0]) ||
                !parseDecimal(fields[1], size) || size > maxManifestSize) {
                error = "linha manifest invalida";
                return false;
            }
            latest.manifestSize = size;
            latest.manifestDigest = fields[0];
            sawManifest = true;
        } else if (startsWith(line, expiresKeyword)) {
            std::uint64_t when = 0;
            if (!parseDecimal(line.substr(expiresKeyword.size()), when)) {
                error = "linha expires invalida";
                return false;
            }
            latest.expires = when;
            latest.hasExpiry = true;
        }
    }
    // The expiry is optional, but a pointer without a version or a manifest names no release.
    if (!sawVersion || !sawManifest) {
        error = "latest incompleto";
        return false;
    }
    return true;
}

bool checkLatestExpiry(const Latest& latest, std::int64_t now, std::string& error) {
    // The expiry second itself is already too late: with expires 1000, 999 passes and 1000 fails.
    // A negative `now` is sorted out before the cast, which would turn it into a huge value.
    if (!latest.hasExpiry || now < 0 || static_cast<std::uint64_t>(now) < latest.expires) return true;
    // Reached, so the expiry is at most `now` and fits the signed range.
    error = "latest expirado em " + utcDateText(static_cast<std::int64_t>(latest.expires));
    return false;
}

std::int64_t systemUnixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool decodePublicKeyText(std::string_view text, Ed25519PublicKey& key) {
    std::string bytes;
    // The length is checked first, so the loop below finds a decoded byte for each of the 32 key
    // bytes. `key` is unchanged on failure.
    if (text.size() != key.bytes.size() * 2 || !hexDecodeLower(text, bytes)) return false;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(bytes[i]);
    return true;
}

}  // namespace orv
