// The signed release pointer ("latest"): names the release version and the manifest's
// digest and length. Accepted only when a trusted Ed25519 key verifies its signature.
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
};

inline constexpr std::uint64_t maxManifestSize = 67108864;
inline constexpr std::uint32_t maxReleaseVersion = 1000000000;

bool verifyEd25519(const Ed25519PublicKey& key, const void* message, std::size_t size,
                   const unsigned char signature[64]);

bool parseLatest(std::string_view text, const std::vector<Ed25519PublicKey>& keys, Latest& latest,
                 std::string& error);

// False with "latest expirado em <YYYY-MM-DD>" (the expiry's UTC date) when the pointer
// carries an expiry and `now` (Unix seconds) has reached it.
bool checkLatestExpiry(const Latest& latest, std::int64_t now, std::string& error);

// The wall clock in Unix seconds: the default time seam of the update run.
std::int64_t systemUnixSeconds();

// Decodes a 64-character lower-case hex key text; false for any other text.
bool decodePublicKeyText(std::string_view text, Ed25519PublicKey& key);

}  // namespace orv
