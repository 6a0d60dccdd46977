// What a mirror's Cache-Control should say, as the README's server rules set it: the
// pointers (latest, next) no-cache or a short time, everything named by a digest cached
// for long. A pointer cached for long keeps players on an old release behind a cache; an
// object without a long time is fetched from the origin again by every cache.
#pragma once

#include <string>

namespace orv::publish {

enum class ServedKind {
    Pointer,    // latest, next, a channel's pair
    Immutable,  // objects, deltas, packs, sizes, manifests
};

// At most this long a cache may keep a pointer without asking the origin.
inline constexpr long long longestPointerCacheSeconds = 60;
// At least this long an object should be kept (the README's rule is a year).
inline constexpr long long shortestObjectCacheSeconds = 86400;

// Empty when the header (as received, empty when absent) fits the kind; else what is
// wrong and what to send instead, in one phrase.
std::string cacheHeaderProblem(ServedKind kind, const std::string& cacheControl);

}  // namespace orv::publish
