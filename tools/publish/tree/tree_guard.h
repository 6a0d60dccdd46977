// Guards every command that changes what a tree serves shares: the signing key must be
// the one launchers already trust for this tree, a pointer's expiry is not dropped or
// shortened without a word, and the tree lock can be waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "publish/tree/keys.h"
#include "publish/platform/platform.h"

namespace orv::publish {

// What the tree's current "latest" says about the next one.
struct CurrentPointer {
    bool present = false;
    bool signedByKey = true;   // by the key in hand (true when there is no pointer)
    std::int64_t expires = 0;  // its expiry, 0 for none
};

// Reads "<tree>/latest" (absent is fine). False for a damaged pointer.
bool readCurrentPointerFacts(const std::string& tree, const SigningKey& key, CurrentPointer& facts, std::string& error);

// Refuses a key other than the one that signed the current latest unless newKey says
// the change is meant: every launcher that lacks the new public key refuses everything
// signed with it, from then on.
bool checkSigningKey(const CurrentPointer& facts, const SigningKey& key, bool newKey, const std::string& tree,
                     std::string& error);

// The text to print when a new pointer drops or shortens the old one's expiry, empty
// when it does neither.
std::string expiryChangeWarning(std::int64_t previous, std::int64_t next);

// Waiting for the tree lock: 0 seconds fails at once, as without --wait.
struct LockWait {
    bool wait = false;
    std::function<void()> waiting;  // called once, when the lock turns out to be held
    unsigned pollMilliseconds = 200;
};

// The lock on "<tree>/.orv-publish.lock"; with wait set, holds on until the other
// publisher is done (the system drops its lock even when it dies).
bool acquireTreeLock(FileLock& lock, const std::string& path, const LockWait& wait, std::string& error);

}  // namespace orv::publish
