#include "publish/tree/go_live.h"

#include "publish/tree/history.h"
#include "publish/tree/pointer.h"
#include "publish/tree/sizes.h"
#include "publish/tree/staged.h"
#include "publish/tree/tree_keys.h"
#include "update/format/manifest.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace {

// Both documents read back through the launcher's own checks, short of what depends on
// the launcher (its keys, the highest version it applied): what it would refuse is
// never written.
bool readBackAsLauncher(const std::string& document, const std::string& compressed, const SigningKey& key,
                        std::int64_t now, std::string& error) {
    Latest pointer;
    std::string why;
    if (!parseLatest(document, {key.publicKey()}, pointer, why) || !checkLatestExpiry(pointer, now, why)) {
        error = "the release pointer would be refused by the launcher: " + why;
        return false;
    }
    std::string text;
    Manifest manifest;
    switch (acceptManifestBody(pointer, compressed, text, manifest, why)) {
        case ManifestRefusal::None:
            return true;
        case ManifestRefusal::Invalid:
            error = "the manifest would be refused by the launcher: " + why;
            break;
        case ManifestRefusal::OtherVersion:
            error = "the manifest is version " + std::to_string(manifest.version) + " but the pointer announces " +
                    std::to_string(pointer.version);
            break;
        default:
            error = "the compressed manifest does not read back as the pointer names it";
            break;
    }
    return false;
}

}  // namespace

bool goLive(TreeWriter& tree, const LiveRelease& release, const SigningKey& key, std::int64_t& expires,
            std::string& error) {
    const std::string& compressed = release.manifestCompressed;
    Latest pointer;
    pointer.version = release.version;
    pointer.manifestDigest = release.manifestDigest;
    pointer.manifestSize = release.manifestText.size();
    pointer.channel = release.channel;
    setExpiry(pointer, release.now, release.expiresInDays);
    std::string latest;
    if (!signPointer(pointer, key, latest, error) || !readBackAsLauncher(latest, compressed, key, release.now, error)) {
        return false;
    }
    if (release.dryRun) {
        expires = expirySeconds(pointer);
        return true;
    }

    // The key is listed before anything it signs can appear (push compares mirrors with the list).
    if (!recordTreeKey(tree, key, error)) return false;
    if (!tree.writeFile(manifestRelativePath(release.manifestDigest), compressed, Durability::Now, error)) return false;
    if (!writeObjectSizes(tree, release.manifestText, release.manifestDigest, error)) return false;
    const std::string pointerPath = channelPointerPath(release.channel, release.staged ? nextPointerName : latestName);
    if (!tree.writeFile(pointerPath, latest, Durability::Now, error)) return false;
    expires = expirySeconds(pointer);
    if (!release.staged && !retireStagedPointer(tree.root(), release.version, error, release.channel)) return false;

    // A staged release is recorded once it is promoted: until then the tree's history
    // (and so the versions a hotfix may take) is what latest has served.
    if (release.staged) return true;
    ReleaseRecord record;
    record.version = release.version;
    record.manifestDigest = release.manifestDigest;
    record.manifestSize = release.manifestText.size();
    record.published = release.now;
    record.rollbackOf = release.rollbackOf;
    if (!tree.writeFile(releaseRecordPath(record.version), formatReleaseRecord(record), Durability::Now, error)) {
        error = "version " + std::to_string(record.version) +
                " is live, but its release record could not be written (" + error +
                "); run the same command again to write it";
        return false;
    }
    return true;
}

}  // namespace orv::publish
