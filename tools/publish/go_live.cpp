/*
 * Publishes a release in three durable writes: the compressed manifest, the signed latest pointer,
 * then the release record. A failure stops the steps after it. The manifest goes first because
 * latest names it by digest, and whoever follows the new pointer must find it.
 */
#include "publish/go_live.h"

#include "publish/deflate.h"
#include "publish/history.h"
#include "publish/pointer.h"

namespace orv::publish {

bool goLive(TreeWriter& tree, const LiveRelease& release, const SigningKey& key, std::int64_t& expires,
            std::string& error) {
    std::string compressed;
    if (!deflateZlib(release.manifestText, release.level, compressed, error)) return false;
    if (!tree.writeFile(manifestRelativePath(release.manifestDigest), compressed, Durability::Now, error)) return false;

    // The size is that of the manifest before compression. The expiry stays 0 unless expiresInDays
    // is positive.
    PointerFields pointer{release.version, release.manifestDigest, release.manifestText.size(), 0};
    if (release.expiresInDays > 0) pointer.expires = expiryAfterDays(release.now, release.expiresInDays);
    std::string latest;
    if (!signPointer(pointer, key, latest, error)) return false;
    if (!tree.writeFile(latestName, latest, Durability::Now, error)) return false;
    // Set as soon as latest is written, so the caller has it even when the record below fails.
    expires = pointer.expires;

    ReleaseRecord record;
    record.version = release.version;
    record.manifestDigest = release.manifestDigest;
    record.manifestSize = release.manifestText.size();
    record.published = release.now;
    record.rollbackOf = release.rollbackOf;
    if (!tree.writeFile(releaseRecordPath(record.version), formatReleaseRecord(record), Durability::Now, error)) {
        error = "version " + std::to_string(record.version) + " is live, but its release record could not be written (" +
                error + "); run the same command again to write it";
        return false;
    }
    return true;
}

}  // namespace orv::publish
