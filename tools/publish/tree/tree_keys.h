// The public keys that have signed a tree's pointers ("releases/keys.txt", kept home
// like the history). push reads them to tell a destination's pointer made with one of
// this tree's keys from one made with a key the tree never carried: replacing the
// latter would swap the key every launcher of that mirror trusts.
#pragma once

#include <string>
#include <vector>

#include "publish/tree/keys.h"
#include "publish/tree/tree_writer.h"
#include "update/format/latest.h"

namespace orv::publish {

inline constexpr const char* treeKeysPath = "releases/keys.txt";

// Adds the key's public half to the list unless it is there already. Called before a
// pointer signed with it is written, so no pointer of the tree names an unlisted key.
bool recordTreeKey(TreeWriter& tree, const SigningKey& key, std::string& error);

// The listed keys; known is false for a tree that has no list (made by an older
// publisher, or copied from a mirror): which keys signed it cannot be told.
bool loadTreeKeys(const std::string& tree, bool& known, std::vector<Ed25519PublicKey>& keys, std::string& error);

}  // namespace orv::publish
