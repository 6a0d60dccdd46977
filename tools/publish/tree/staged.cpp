/*
 * Handles the second pointer of a release tree, from the check before staging to the promotion
 * that makes it live. Promotion takes the tree lock, runs its checks, signs a fresh live pointer
 * and then writes in a fixed order: key record, live pointer, release record, removal of the
 * staged pointer. The live pointer is written before the staged one goes, so a run that stops in
 * between still leaves the release named by one of them.
 */
#include "publish/tree/staged.h"
#include "publish/tree/tree_keys.h"

#include <filesystem>
#include <system_error>

#include "publish/platform/text.h"
#include "publish/tree/history.h"
#include "publish/tree/pointer.h"
#include "publish/tree/pack_tree.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "update/format/latest.h"
#include "publish/platform/utf8_path.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {}  // namespace

bool readStagedPointer(const std::string& tree, bool& present, Latest& pointer, std::string& error, std::string* text,
                       const std::string& channel) {
    return readTreePointer(tree, channelPointerPath(channel, nextPointerName), present, pointer, error, text);
}

bool retireStagedPointer(const std::string& tree, std::uint32_t liveVersion, std::string& error,
                         const std::string& channel) {
    bool present = false;
    Latest staged;
    // The reason a read failed is kept out of error, since a staged pointer that is there but
    // unreadable gets removed here, not reported.
    std::string why;
    const bool readable = readStagedPointer(tree, present, staged, why, nullptr, channel);
    // A damaged staged pointer is past as well: launchers refuse it.
    if (!present || (readable && staged.version > liveVersion)) return true;
    std::error_code code;
    const std::string path = treeRoot(tree) + "/" + channelPointerPath(channel, nextPointerName);
    // With an error_code, remove does not throw, and a file that is already gone leaves the code
    // clear and counts as success.
    fs::remove(pathFromUtf8(path), code);
    if (code) {
        // The live pointer has moved by now, so the message says that first: this failure does not
        // mean the release failed to go out.
        error = "version " + std::to_string(liveVersion) + " is live, but the old staged pointer \"" + path +
                "\" could not be removed (" + code.message() + "); launchers ignore it, remove it by hand";
        return false;
    }
    return true;
}

bool checkStageable(const std::string& tree, std::uint32_t version, std::string& error, const std::string& channel) {
    bool present = false;
    Latest live;
    const std::string name = channelPointerPath(channel, latestName);
    // An unreadable live pointer blocks staging, because there is no version to compare with. An
    // absent one lets any version through.
    if (!readTreePointer(tree, name, present, live, error)) return false;
    // Equal is refused too: with version 5 live, 5 fails and 6 passes.
    if (present && version <= live.version) {
        error = name + " already serves version " + std::to_string(live.version) + "; a staged release must be newer";
        return false;
    }
    return true;
}

bool promoteStaged(const PromoteOptions& options, const SigningKey& key, PromoteSummary& summary, std::string& error) {
    summary = PromoteSummary();
    if (!key.valid()) {
        error = "no signing key";
        return false;
    }
    // Locked before the pointers are read, so that the versions compared below are still the ones
    // in the tree when the new pointer is written.
    LockedTree tree(options.tree);
    if (!lockTree(tree, error)) return false;
    const std::string& root = tree.writer.root();
    bool present = false;
    Latest staged;
    std::string stagedText;
    const std::string& channel = options.channel;
    const std::string nextName = channelPointerPath(channel, nextPointerName);
    const std::string liveName = channelPointerPath(channel, latestName);
    // The text is kept beside the fields because the signature check below works on the text;
    // reading alone accepts any key.
    if (!readStagedPointer(root, present, staged, error, &stagedText, channel)) return false;
    if (!present) {
        error =
            "\"" + root + "\" has no staged release (no " + nextName + "); stage one with orv-publish release --stage";
        return false;
    }
    // The channel stands in the pointer's fields as well as in its path, so a pointer copied over
    // from another channel's folder is caught here.
    if (staged.channel != channel) {
        error = nextName + " names another channel (\"" + staged.channel + "\"); its launchers refuse it";
        return false;
    }
    if (!pointerSignedBy(stagedText, key)) {
        error = "next was not signed with this key; promote with the key that staged it";
        return false;
    }
    // The channel's live pointer (for the default channel, the one lockTree read).
    TreeReleases releases = tree.releases;
    // A named channel puts its own live pointer over the default one in this copy, so the version
    // and expiry checks below stay within one channel.
    if (!channel.empty() &&
        !readTreePointer(root, liveName, releases.pointerPresent, releases.pointer, error, &releases.pointerText))
        return false;
    // With 3 staged and 3 or 4 already live, promotion would repeat a release or go back. With no
    // live pointer, any staged version goes on.
    if (releases.pointerPresent && staged.version <= releases.pointer.version) {
        error = nextName + " names version " + std::to_string(staged.version) + ", but " + liveName +
                " already serves version " + std::to_string(releases.pointer.version) + "; there is nothing to promote";
        return false;
    }
    // The new expiry comes from the options, not from the staged pointer, so 0 days would silently
    // drop one that players' pointers carry today.
    if (options.expiresInDays == 0 && (staged.hasExpiry || (releases.pointerPresent && releases.pointer.hasExpiry))) {
        error = "latest or next carries an expiry; give --expires-in DAYS so that the live pointer keeps one";
        return false;
    }
    Manifest manifest;
    if (!loadTreeManifest(root, staged.manifestDigest, staged.manifestSize, manifest, error, ManifestCheck::Accepted)) {
        // The right side is built before the assignment, so the cause that loadTreeManifest left
        // in error ends up inside the new message.
        error = "next names version " + std::to_string(staged.version) + ", but " + error + "; nothing was promoted";
        return false;
    }
    if (manifest.version != staged.version) {
        error = "the staged manifest is version " + std::to_string(manifest.version) + " but next announces " +
                std::to_string(staged.version) + "; nothing was promoted";
        return false;
    }
    const std::vector<std::string> missing = missingObjects(root, manifest);
    if (!missing.empty()) {
        error = "version " + std::to_string(staged.version) + " needs " + plural(missing.size(), "object", "objects") +
                " the tree lacks (the first: \"" + missing.front() + "\"); nothing was promoted";
        return false;
    }
    std::string problem;
    if (!checkTreePacks(root, staged.manifestDigest, staged.manifestSize, manifest, problem)) {
        error = "version " + std::to_string(staged.version) + " " + problem + "; nothing was promoted";
        return false;
    }

    // Starting from the staged fields keeps the live pointer on the manifest that was just
    // checked. The expiry is set before signing, as the signature has to cover it.
    Latest fields = staged;
    setExpiry(fields, options.now, options.expiresInDays);
    std::string document;
    if (!signPointer(fields, key, document, error)) return false;
    // A dry run leaves after signing, so signing trouble shows here as well, and it fills the same
    // summary as a real run.
    if (options.dryRun) {
        summary.version = fields.version;
        summary.previousVersion = releases.pointerPresent ? releases.pointer.version : 0;
        summary.manifestDigest = fields.manifestDigest;
        summary.expires = expirySeconds(fields);
        return true;
    }
    if (!recordTreeKey(tree.writer, key, error)) return false;
    // From this write on the release is live. The refusals above come earlier and leave the live
    // pointer as it was.
    if (!tree.writer.writeFile(liveName, document, Durability::Now, error)) return false;
    ReleaseRecord record = servedRelease(fields);
    record.published = options.now;
    if (!tree.writer.writeFile(releaseRecordPath(record.version), formatReleaseRecord(record), Durability::Now,
                               error)) {
        error = "version " + std::to_string(record.version) +
                " is live, but its release record could not be written (" + error + ")";
        return false;
    }
    summary.version = fields.version;
    summary.previousVersion = releases.pointerPresent ? releases.pointer.version : 0;
    summary.manifestDigest = fields.manifestDigest;
    summary.expires = expirySeconds(fields);
    // The live version now equals the staged one, so the staged pointer no longer counts as newer
    // and is removed. The summary is filled first and describes the release even if the removal
    // fails.
    return retireStagedPointer(root, fields.version, error, channel);
}

}  // namespace orv::publish
