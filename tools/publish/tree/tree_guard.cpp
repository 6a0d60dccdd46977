/*
 * Compares the pointer a tree serves now with the one about to replace it, and waits for the tree
 * lock. The facts read from the current pointer feed checkSigningKey, which can stop the command,
 * while expiryChangeWarning only returns text and leaves the decision to its caller.
 */
#include "publish/tree/tree_guard.h"

#include <chrono>
#include <thread>

#include "publish/tree/history.h"
#include "publish/tree/pointer.h"

namespace orv::publish {

bool readCurrentPointerFacts(const std::string& tree, const SigningKey& key, CurrentPointer& facts,
                             std::string& error) {
    facts = CurrentPointer();
    Latest pointer;
    std::string text;
    if (!readCurrentPointer(tree, facts.present, pointer, error, &text)) return false;
    // With no pointer the defaults stand: signedByKey stays true, so checkSigningKey lets a first
    // publish through with any key.
    if (!facts.present) return true;
    facts.signedByKey = pointerSignedBy(text, key);
    facts.expires = expirySeconds(pointer);
    return true;
}

bool checkSigningKey(const CurrentPointer& facts, const SigningKey& key, bool newKey, const std::string& tree,
                     std::string& error) {
    if (facts.signedByKey || newKey) return true;
    error = "the latest of \"" + tree +
            "\" was not signed with this key, and launchers refuse every pointer signed with a key they were not "
            "built with; nothing was written.\n"
            "If this is a planned key change, and its public key " +
            key.publicHex() +
            " is already built into the launchers players run (ORV_PUBLIC_KEYS), give --new-key; otherwise sign with "
            "the key that signed the current latest";
    return false;
}

std::string expiryChangeWarning(std::int64_t previous, std::int64_t next) {
    // Zero or less means no expiry, so there is nothing to lose here. With previous 2000, a next
    // of 0 or 1000 gives a warning, while 2000 or 3000 gives none.
    if (previous <= 0) return std::string();
    if (next <= 0) {
        return "the previous latest carried an expiry (" + formatUtc(previous) +
               "); the new one never expires (give --expires-in to keep an expiry)";
    }
    if (next < previous) {
        return "the new latest expires " + formatUtc(next) + ", earlier than the previous one (" + formatUtc(previous) +
               ")";
    }
    return std::string();
}

bool acquireTreeLock(FileLock& lock, const std::string& path, const LockWait& wait, std::string& error) {
    bool told = false;
    for (;;) {
        if (lock.acquire(path, error)) return true;
        // Only a lock held elsewhere is worth retrying; any other failure returns at once with the
        // error acquire set.
        if (!lock.busy()) return false;
        if (!wait.wait) {
            error += "; give --wait to wait until it is done";
            return false;
        }
        if (!told && wait.waiting) wait.waiting();
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait.pollMilliseconds));
    }
}

}  // namespace orv::publish
