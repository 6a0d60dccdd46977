// The last steps of every publication (release and rollback): the manifest, then the
// signed pointer, then our release record. The pointer only ever names a manifest that
// is already durable in the tree; the record, which no launcher reads, comes last.
// Before any of them is written, the pointer and the compressed manifest are read back
// through the launcher's own checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publish/tree/keys.h"
#include "publish/tree/tree_writer.h"

namespace orv::publish {

struct LiveRelease {
    std::uint32_t version = 0;
    std::string manifestText;        // as formatted
    std::string manifestCompressed;  // the same, as the tree serves it (a zlib stream)
    std::string manifestDigest;
    std::int64_t now = 0;                     // the record's date, the expiry's start
    std::uint32_t expiresInDays = 0;          // 0: the pointer does not expire
    std::optional<std::uint32_t> rollbackOf;  // for the record
    // Staged: the pointer goes to "next" and "latest" stays; otherwise a staged pointer
    // this release makes old is removed once "latest" names it.
    bool staged = false;
    // Every check made and the pointer signed and read back, then nothing written.
    bool dryRun = false;
    // The update channel (empty: the default one): its pointers lie under channels/ and
    // name it in their signed region (channels.h).
    std::string channel;
};

// expires receives the pointer's expiry (0 for none). A failure after the pointer is
// written says that the version is live and how to finish.
bool goLive(TreeWriter& tree, const LiveRelease& release, const SigningKey& key, std::int64_t& expires,
            std::string& error);

}  // namespace orv::publish
