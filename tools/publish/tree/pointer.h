// Signing the release pointer. Its text is the launcher's own (update/latest.h): beside
// the "version" and "manifest" lines it may carry "expires <unix seconds>": launchers
// that know the line refuse the pointer after that moment (so a frozen or replayed
// server is noticed), older ones ignore it as an unknown line of the signed region.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "publish/tree/keys.h"
#include "update/format/latest.h"

namespace orv::publish {

inline constexpr std::int64_t secondsPerDay = 86400;
// Longer than this is no defence against a frozen server any more.
inline constexpr std::uint32_t maxExpiryDays = 3650;

// The moment `days` days after `now` (unix seconds).
std::int64_t expiryAfterDays(std::int64_t now, std::uint32_t days);

// Sets the pointer's expiry `days` days after `now` (unix seconds); 0 days: none.
void setExpiry(Latest& pointer, std::int64_t now, std::uint32_t days);

// The pointer's expiry in unix seconds, 0 for none.
std::int64_t expirySeconds(const Latest& pointer);

// The whole document, signed with the key and read back with the launcher's parser
// before it is returned, so a pointer a launcher would refuse never goes out.
bool signPointer(const Latest& fields, const SigningKey& key, std::string& document, std::string& error);

// Whether this key made the pointer's signature (the tree's pointer may have been
// signed with the team's other key).
bool pointerSignedBy(std::string_view text, const SigningKey& key);

// "2027-01-19 08:41 UTC", for release dates and expiries.
std::string formatUtc(std::int64_t unixSeconds);

}  // namespace orv::publish
