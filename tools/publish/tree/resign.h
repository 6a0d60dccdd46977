// "orv-publish resign": the pointer latest serves, signed again with a fresh expiry and
// the same version and manifest, for a tree whose content has not changed but whose
// pointer would otherwise expire.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "publish/tree/keys.h"
#include "publish/tree/tree_guard.h"

namespace orv::publish {

struct ResignOptions {
    std::string tree;
    std::uint32_t expiresInDays = 0;  // 1 to maxExpiryDays
    std::int64_t now = 0;             // unix seconds
    bool newKey = false;              // signing with another key than the current latest's is meant
    LockWait lockWait;
};

struct ResignSummary {
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::int64_t expires = 0;
    std::int64_t previousExpires = 0;  // 0: the old pointer had no expiry
    bool otherKey = false;             // the old pointer was not signed with this key
};

// Refuses a tree without a pointer, or whose served manifest or objects are missing or
// damaged: a fresh signature would keep a broken release alive. On failure latest is
// exactly what it was.
bool resignPointer(const ResignOptions& options, const SigningKey& key, ResignSummary& summary, std::string& error);

}  // namespace orv::publish
