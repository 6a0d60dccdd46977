// Staged releases (patch day): "release --stage" publishes a release's objects and
// manifest and signs a second pointer, "next", in the format of "latest", which stays as
// it is. Launchers that know "next" preload that release while they are up to date;
// "promote" then makes it live with a fresh signature of "latest", and the staged pointer
// goes. Launchers that do not know it never ask for it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "publish/tree/keys.h"
#include "update/format/latest.h"

namespace orv::publish {

// "<tree>/next" (of the channel: channels.h), read like the tree's "latest" (fields
// only, any key). present is false when there is none.
bool readStagedPointer(const std::string& tree, bool& present, Latest& pointer, std::string& error,
                       std::string* text = nullptr, const std::string& channel = {});

// After the channel's "latest" went to liveVersion: a staged pointer of that version or
// an older one is removed (launchers would ignore it anyway; a tree should not offer
// what is past).
bool retireStagedPointer(const std::string& tree, std::uint32_t liveVersion, std::string& error,
                         const std::string& channel = {});

// A release may be staged only above the one the channel's latest serves: launchers
// preload nothing else.
bool checkStageable(const std::string& tree, std::uint32_t version, std::string& error,
                    const std::string& channel = {});

struct PromoteOptions {
    std::string tree;
    std::string channel;              // whose staged release (empty: the default channel's)
    std::uint32_t expiresInDays = 0;  // 0: no expiry (refused when either pointer has one)
    std::int64_t now = 0;
    bool dryRun = false;  // every check made, the pointer signed and read back; nothing written
};

struct PromoteSummary {
    std::uint32_t version = 0;
    std::uint32_t previousVersion = 0;  // what latest served before (0: nothing)
    std::string manifestDigest;
    std::int64_t expires = 0;
};

// Makes the staged release live: checks that "next" is signed with this key, newer than
// "latest", and that its manifest and every object are in the tree; then signs "latest"
// for it and removes "next". On failure the tree is exactly as it was.
bool promoteStaged(const PromoteOptions& options, const SigningKey& key, PromoteSummary& summary, std::string& error);

}  // namespace orv::publish
