// The signed release pointer ("latest"): names the release version and the manifest's
// digest and length. Accepted only when a trusted Ed25519 key verifies its signature.
// The one reader and the one writer of the document: the launcher and the publisher
// both go through them, so what one writes the other reads the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct Ed25519PublicKey {
    std::array<unsigned char, 32> bytes{};
};

struct Latest {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
    // From an optional signed "expires <unix seconds>" line: after that moment the pointer
    // is refused, so a mirror that keeps serving an old release cannot freeze players on it.
    bool hasExpiry = false;
    std::uint64_t expires = 0;
    // From an optional signed "channel <name>" line: the update channel the pointer was
    // published for; empty for the default channel, whose pointer never carries the line.
    // A launcher takes only the channel it asked for, so a mirror cannot serve one
    // channel's pointer on the other's path.
    std::string channel;
    bool operator==(const Latest&) const = default;
};

inline constexpr std::uint64_t maxManifestSize = 67108864;
inline constexpr std::uint32_t maxReleaseVersion = 1000000000;
// The largest pointer document the launcher reads.
inline constexpr std::uint64_t maxLatestSize = 65536;

// Why a pointer document is refused. latestFaultMessage gives the launcher's text.
enum class LatestFault {
    Unsigned,            // no "sig " line
    MalformedSignature,  // the signature line is not 128 lower-case hex characters
    UntrustedSignature,  // no trusted key made it
    UnknownFormat,       // the first line is not the magic line
    BadVersion,
    BadManifestLine,
    BadExpiresLine,
    BadChannelLine,
    Incomplete,  // no version or no manifest line
};
std::string latestFaultMessage(LatestFault fault);

bool verifyEd25519(const Ed25519PublicKey& key, const void* message, std::size_t size,
                   const unsigned char signature[64]);

// The launcher's reader: the signature checked against the trusted keys, then the fields
// as parseLatestFields reads them. On refusal the error is latestFaultMessage's text and
// `latest` is untouched.
bool parseLatest(std::string_view text, const std::vector<Ed25519PublicKey>& keys, Latest& latest, std::string& error);

// The fields of the signed region (everything up to the LF before the last "sig " line),
// without checking the signature: for the publisher, whose tree may carry a pointer made
// with the team's other key. Unknown lines are skipped and a repeated line's last value
// counts. On refusal `latest` is untouched.
bool parseLatestFields(std::string_view text, Latest& latest, LatestFault& fault);

// The signed region of the fields: the magic line, "version", "manifest" and, when the
// pointer has an expiry, "expires", each ending in LF. parseLatestFields reads it back to
// the same fields when they are in range.
std::string formatLatestRegion(const Latest& latest);

// The whole document: the region, then "sig " and the 64-byte signature in lower-case hex.
std::string formatLatestDocument(std::string_view region, std::string_view signature);

// False with "latest expirado em <YYYY-MM-DD>" (the expiry's UTC date) when the pointer
// carries an expiry and `now` (Unix seconds) has reached it.
bool checkLatestExpiry(const Latest& latest, std::int64_t now, std::string& error);

// The wall clock in Unix seconds: the default time seam of the update run.
std::int64_t systemUnixSeconds();

// An update channel's name: 1 to 32 of a-z, 0-9 and "-". It becomes a path of the tree
// and a URL path, so nothing else is taken. "default" names the default channel (the
// empty name) wherever a name must be written, so no channel may be called that.
inline constexpr std::size_t maxChannelNameLength = 32;
inline constexpr std::string_view defaultChannelWord = "default";
bool validChannelName(std::string_view name);

// Where a channel's pointer lies in the tree: "latest" and "next" for the default
// channel, as they always were, "channels/<name>/latest" and ".../next" for the others.
std::string channelPointerPath(std::string_view channel, std::string_view document);

// Decodes a 64-character lower-case hex key text; false for any other text.
bool decodePublicKeyText(std::string_view text, Ed25519PublicKey& key);

}  // namespace orv
