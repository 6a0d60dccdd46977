// The signed release pointer as the publisher writes it. Beside the launcher's
// "version" and "manifest" lines it may carry "expires <unix seconds>": launchers that
// know the line refuse the pointer after that moment (so a frozen or replayed server
// is noticed), older ones ignore it as an unknown line of the signed region.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "publish/keys.h"

namespace orv::publish {

inline constexpr std::int64_t secondsPerDay = 86400;
// Longer than this is no defence against a frozen server any more.
inline constexpr std::uint32_t maxExpiryDays = 3650;

struct PointerFields {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t manifestSize = 0;
    std::int64_t expires = 0;  // unix seconds; 0: the pointer never expires
    bool operator==(const PointerFields&) const = default;
};

// The moment `days` days after `now` (unix seconds).
std::int64_t expiryAfterDays(std::int64_t now, std::uint32_t days);

// The bytes the signature covers: the magic line and the field lines, each with its LF.
std::string pointerSignedRegion(const PointerFields& fields);

// The whole document, signed with the key and read back with the launcher's parser
// before it is returned, so a pointer a launcher would refuse never goes out.
bool signPointer(const PointerFields& fields, const SigningKey& key, std::string& document, std::string& error);

// Whether this key made the pointer's signature (the tree's pointer may have been
// signed with the team's other key).
bool pointerSignedBy(std::string_view text, const SigningKey& key);

// "2027-01-19 08:41 UTC", for release dates and expiries.
std::string formatUtc(std::int64_t unixSeconds);

}  // namespace orv::publish
