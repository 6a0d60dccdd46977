// The release pointer asked of every mirror at once. Once one acceptable pointer is in, the
// slower mirrors get a short grace; then the highest acceptable release wins (the first in
// the list among equals), so a mirror that is behind never takes the run back to an older
// release and one that hangs costs only the grace. A preload races for the staged pointer
// "next" the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base_url.h"
#include "net/http_connection.h"
#include "update/format/latest.h"
#include "update/source/retry_policy.h"

namespace orv {

// Which pointer a run asks for: the live "latest", or the staged "next" a preload takes.
enum class PointerKind { Live, Staged };

// The releases a pointer may name for this folder, written once for the update and the
// preload. No pointer takes the folder back below the highest release it ever accepted
// on its channel (the rollback rule: the update takes that very release again, to repair
// the folder); a staged one must also name a release newer than the one applied, or
// there is nothing to preload. The pointer must name the channel asked for.
struct PointerRule {
    PointerKind kind = PointerKind::Live;
    std::int32_t highestVersion = 0;  // the launcher state's maximum on `channel` (0: none)
    std::int32_t appliedVersion = 0;  // appliedVersion of the launcher state
    std::string channel;              // empty: the default channel

    // The document's path in the tree.
    std::string document() const;
    // False with the refusal's text.
    bool accepts(std::uint32_t version, std::string& message) const;
    // False with the refusal's text when the pointer names another channel.
    bool acceptsChannel(const std::string& offered, std::string& message) const;
};

struct PointerRaceSetup {
    std::vector<BaseUrl> urls;
    HttpTimings timings;
    RetrySettings retry;
    std::vector<Ed25519PublicKey> keys;
    PointerRule rule;
    std::int64_t (*wallClock)() = &systemUnixSeconds;
    int graceMs = 3000;  // how long the others may still answer after the first acceptable one
};

// What the race gave: the winner's pointer, its index in `urls`, and its connection kept open
// for the rest of the run.
struct PointerWin {
    Latest latest;
    std::size_t mirror = 0;
    std::uint64_t bytes = 0;  // the winning pointer document's size
    std::unique_ptr<HttpConnection> connection;
};

// False when no mirror offered an acceptable pointer: `message` is then the run's outcome
// for what the first mirror gave ("Cancelado." when `cancel` was set meanwhile). Mirrors
// still busy when the race ends finish on threads of their own and are dropped.
bool racePointers(const PointerRaceSetup& setup, const std::atomic<bool>& cancel, PointerWin& win,
                  std::string& message);

}  // namespace orv
