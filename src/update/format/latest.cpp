/*
 * Reads, verifies and writes the signed pointer document: a magic line, keyword lines, then a
 * signature line. Reading cuts the text at the last signature marker, checks the signature over
 * the bytes before it, and passes those same bytes to the field parser; parseLatestFields takes
 * this path without the check. Writing runs the other way: formatLatestRegion gives the bytes to
 * sign and formatLatestDocument appends the signature. Both directions share the keyword
 * constants, so changing one changes what is written and what is read. Parsing ignores the clock;
 * checkLatestExpiry is a separate step after it.
 */
#include "update/format/latest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/digest.h"
#include "base/text.h"
#include "update/format/document_lines.h"

namespace orv {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::string_view latestMagic = "ORVUPDATE-LATEST 1";
// The leading LF ties the marker to the start of a line and demands a line before it, so "sig " at
// the very start of a document does not match.
constexpr std::string_view signatureMarker = "\nsig ";
// Keywords carry their space, so "version" alone or "versions 3" matches none of them and the line
// is skipped.
constexpr std::string_view versionKeyword = "version ";
constexpr std::string_view manifestKeyword = "manifest ";
constexpr std::string_view expiresKeyword = "expires ";
constexpr std::string_view channelKeyword = "channel ";

}  // namespace

// `signature` carries no length: the caller must supply 64 readable bytes. False also covers a
// failure inside OpenSSL, so it does not prove that the signature is wrong.
bool verifyEd25519(const Ed25519PublicKey& key, const void* message, std::size_t size,
                   const unsigned char signature[64]) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    if (!publicKey) return false;
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context) return false;
    // Pure Ed25519: no digest algorithm of its own, the message is verified in one shot.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    // The call can also return values other than 0 and 1 on errors, so the result is compared with
    // 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), signature, 64, static_cast<const unsigned char*>(message), size) == 1;
}

std::string latestFaultMessage(LatestFault fault) {
    switch (fault) {
        case LatestFault::Unsigned:
            return "latest sem assinatura";
        case LatestFault::MalformedSignature:
            return "assinatura malformada";
        case LatestFault::UntrustedSignature:
            return "assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane";
        case LatestFault::UnknownFormat:
            return "latest de formato desconhecido";
        case LatestFault::BadVersion:
            return "versao invalida";
        case LatestFault::BadManifestLine:
            return "linha manifest invalida";
        case LatestFault::BadExpiresLine:
            return "linha expires invalida";
        case LatestFault::BadChannelLine:
            return "linha channel invalida";
        case LatestFault::Incomplete:
            return "latest incompleto";
    }
    return "latest incompleto";
}

namespace {

// The signature line is the last "sig " line; anything before it, earlier "sig " lines
// included, is signed. False when there is none.
bool splitSigned(std::string_view text, std::string_view& region, std::string_view& signatureText) {
    const std::size_t marker = text.rfind(signatureMarker);
    if (marker == std::string_view::npos) return false;
    // The + 1 keeps the marker's LF in the region: "10\nsig ab" gives a region ending in "10\n".
    // The signature covers that LF, and parseRegion needs it to find the end of its last line.
    region = text.substr(0, marker + 1);
    signatureText = text.substr(marker + signatureMarker.size());
    while (!signatureText.empty() && (signatureText.back() == '\r' || signatureText.back() == '\n')) {
        signatureText.remove_suffix(1);
    }
    return true;
}

// The field lines of a region that ends with LF, so every line in it is terminated.
bool parseRegion(std::string_view region, Latest& latest, LatestFault& fault) {
    std::size_t position = 0;
    // Cannot fail, since the region holds at least the marker's LF.
    std::size_t end = region.find('\n', position);
    if (region.substr(position, end - position) != latestMagic) {
        fault = LatestFault::UnknownFormat;
        return false;
    }
    position = end + 1;

    // Filled apart from `latest` and moved over at the end, so a refusal halfway leaves the
    // caller's value as it was.
    Latest parsed;
    bool sawVersion = false;
    bool sawManifest = false;
    std::vector<std::string> fields;
    while (position < region.size()) {
        end = region.find('\n', position);
        const std::string_view line = region.substr(position, end - position);
        position = end + 1;
        if (line.empty()) continue;
        if (startsWith(line, versionKeyword)) {
            std::uint64_t value = 0;
            // Compared while still 64 bits wide: 4294967297 would narrow to 1 and pass.
            if (!parseDecimal(line.substr(versionKeyword.size()), value) || value > maxReleaseVersion) {
                fault = LatestFault::BadVersion;
                return false;
            }
            parsed.version = static_cast<std::uint32_t>(value);
            sawVersion = true;
        } else if (startsWith(line, manifestKeyword)) {
            std::uint64_t size = 0;
            // splitFields must succeed first, because fields[0] and fields[1] are read right after
            // it.
            if (!splitFields(line.substr(manifestKeyword.size()), 2, fields) || !isDigestHex(fields[0]) ||
                !parseDecimal(fields[1], size) || size > maxManifestSize) {
                fault = LatestFault::BadManifestLine;
                return false;
            }
            parsed.manifestSize = size;
            parsed.manifestDigest = fields[0];
            sawManifest = true;
        } else if (startsWith(line, expiresKeyword)) {
            std::uint64_t when = 0;
            if (!parseDecimal(line.substr(expiresKeyword.size()), when)) {
                fault = LatestFault::BadExpiresLine;
                return false;
            }
            parsed.expires = when;
            parsed.hasExpiry = true;
        } else if (startsWith(line, channelKeyword)) {
            const std::string_view name = line.substr(channelKeyword.size());
            if (!validChannelName(name)) {
                fault = LatestFault::BadChannelLine;
                return false;
            }
            parsed.channel = std::string(name);
        }
    }
    if (!sawVersion || !sawManifest) {
        fault = LatestFault::Incomplete;
        return false;
    }
    latest = std::move(parsed);
    return true;
}

}  // namespace

bool parseLatestFields(std::string_view text, Latest& latest, LatestFault& fault) {
    std::string_view region;
    std::string_view signatureText;
    if (!splitSigned(text, region, signatureText)) {
        fault = LatestFault::Unsigned;
        return false;
    }
    return parseRegion(region, latest, fault);
}

bool parseLatest(std::string_view text, const std::vector<Ed25519PublicKey>& keys, Latest& latest, std::string& error) {
    std::string_view region;
    std::string_view signatureText;
    LatestFault fault = LatestFault::Unsigned;
    std::string signature;
    if (!splitSigned(text, region, signatureText)) {
        fault = LatestFault::Unsigned;
    } else if (signatureText.size() != 128 || !hexDecodeLower(signatureText, signature)) {
        fault = LatestFault::MalformedSignature;
    } else {
        // The 128 characters checked above decoded to the 64 bytes verifyEd25519 reads, so this
        // pointer covers enough of them.
        const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
        // One matching key is enough, and an empty key list verifies nothing.
        const bool verified = std::any_of(keys.begin(), keys.end(), [&](const Ed25519PublicKey& key) {
            return verifyEd25519(key, region.data(), region.size(), raw);
        });
        // Fields are read only from a region a trusted key signed.
        if (!verified) {
            fault = LatestFault::UntrustedSignature;
        } else if (parseRegion(region, latest, fault)) {
            return true;
        }
    }
    error = latestFaultMessage(fault);
    return false;
}

// Writes the values unchecked: a version above maxReleaseVersion or a bad channel name gives a
// region that parseRegion refuses.
std::string formatLatestRegion(const Latest& latest) {
    std::string region(latestMagic);
    region += '\n';
    region += versionKeyword;
    region += std::to_string(latest.version);
    region += '\n';
    region += manifestKeyword;
    region += latest.manifestDigest;
    region += ' ';
    region += std::to_string(latest.manifestSize);
    region += '\n';
    if (latest.hasExpiry) {
        region += expiresKeyword;
        region += std::to_string(latest.expires);
        region += '\n';
    }
    if (!latest.channel.empty()) {
        region += channelKeyword;
        region += latest.channel;
        region += '\n';
    }
    return region;
}

std::string formatLatestDocument(std::string_view region, std::string_view signature) {
    std::string document(region);
    // substr(1) drops the marker's LF because the region already ends in one. A region without it
    // would join "sig " to its last line, and splitSigned would not find the signature.
    document += signatureMarker.substr(1);
    document += hexEncode(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
    document += '\n';
    return document;
}

bool checkLatestExpiry(const Latest& latest, std::int64_t now, std::string& error) {
    // The now < 0 test comes before the cast, which would turn -1 into the largest 64-bit value
    // and make the pointer look expired. The expiry second itself is refused: with expires 100, 99
    // passes and 100 does not.
    if (!latest.hasExpiry || now < 0 || static_cast<std::uint64_t>(now) < latest.expires) return true;
    // Reached, so the expiry is at most `now` and fits the signed range.
    error = "latest expirado em " + utcDateText(static_cast<std::int64_t>(latest.expires));
    return false;
}

std::int64_t systemUnixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool validChannelName(std::string_view name) {
    // With no dot or slash in the set below, a name stays one path component.
    if (name.empty() || name.size() > maxChannelNameLength || name == defaultChannelWord) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string channelPointerPath(std::string_view channel, std::string_view document) {
    // The channel is used as given; checking it with validChannelName is the caller's part.
    if (channel.empty()) return std::string(document);
    return "channels/" + std::string(channel) + "/" + std::string(document);
}

bool decodePublicKeyText(std::string_view text, Ed25519PublicKey& key) {
    std::string bytes;
    if (text.size() != key.bytes.size() * 2 || !hexDecodeLower(text, bytes)) return false;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(bytes[i]);
    return true;
}

}  // namespace orv
