/*
 * Renews the pointer of a tree in one pass under the tree's lock. The options and key are checked
 * first, then the key against the one that signed the current pointer, then the manifest, objects
 * and packs that pointer leads to. Only when all of that holds is a copy with a new expiry signed
 * and written over latest, as the last step, so each earlier return leaves the served file as it
 * was.
 */
#include "publish/tree/resign.h"
#include "publish/tree/tree_keys.h"

#include "publish/platform/text.h"
#include "publish/tree/pointer.h"
#include "publish/tree/pack_tree.h"
#include "publish/tree/tree_reader.h"

namespace orv::publish {

// The summary is reset at once and filled before the last writes, so its values count only when
// this returns true.
bool resignPointer(const ResignOptions& options, const SigningKey& key, ResignSummary& summary, std::string& error) {
    summary = ResignSummary();
    if (options.expiresInDays < 1 || options.expiresInDays > maxExpiryDays || options.now <= 0) {
        error = "the expiry must be 1 to " + std::to_string(maxExpiryDays) + " days from a known time";
        return false;
    }
    if (!key.valid()) {
        error = "no signing key";
        return false;
    }
    LockedTree tree(options.tree);
    if (!lockTree(tree, error, options.lockWait)) return false;
    const std::string& root = tree.writer.root();
    const TreeReleases& releases = tree.releases;
    if (!releases.pointerPresent) {
        error = "\"" + root + "\" serves no release (there is no latest); publish one with orv-publish release";
        return false;
    }
    const Latest& current = releases.pointer;
    CurrentPointer facts;
    facts.present = true;
    facts.signedByKey = pointerSignedBy(releases.pointerText, key);
    if (!checkSigningKey(facts, key, options.newKey, root, error)) return false;
    Manifest manifest;
    if (!loadReleaseManifest(root, servedRelease(current), manifest, error, ManifestCheck::Accepted)) {
        error = "latest names version " + std::to_string(current.version) + ", but " + error +
                "; latest was not signed again";
        return false;
    }
    const std::vector<std::string> missing = missingObjects(root, manifest);
    if (!missing.empty()) {
        error = "version " + std::to_string(current.version) + " needs " + plural(missing.size(), "object", "objects") +
                " the tree lacks (the first: \"" + missing.front() + "\"); latest was not signed again";
        return false;
    }
    std::string problem;
    if (!checkTreePacks(root, current.manifestDigest, current.manifestSize, manifest, problem)) {
        error = "version " + std::to_string(current.version) + " " + problem + "; latest was not signed again";
        return false;
    }

    // A copy of the current pointer in which the expiry alone is replaced, so version, digest and
    // manifest size carry over.
    Latest fields = current;
    setExpiry(fields, options.now, options.expiresInDays);
    std::string document;
    if (!signPointer(fields, key, document, error)) return false;
    summary.version = fields.version;
    summary.manifestDigest = fields.manifestDigest;
    summary.expires = expirySeconds(fields);
    summary.previousExpires = expirySeconds(current);
    summary.otherKey = !pointerSignedBy(releases.pointerText, key);
    // The key is recorded before latest is written. The other order could leave a pointer signed
    // with a key the tree does not list, which pushTree refuses at a destination.
    if (!recordTreeKey(tree.writer, key, error)) return false;
    return tree.writer.writeFile(latestName, document, Durability::Now, error);
}

}  // namespace orv::publish
