/*
 * Signs the served release pointer again with a later or earlier expiry, leaving its version and
 * manifest as they were. runResignCommand turns arguments into ResignOptions and loads the key,
 * then resignPointer does the work and fills a ResignSummary that the command prints.
 * resignPointer locks the tree first, checks the key against the current pointer, then checks that
 * the served manifest loads and its objects are present. The write of latest is its last step, so
 * a refusal before it leaves the old pointer in place.
 */
#include "publish/make/resign.h"

#include "publish/command/command.h"
#include "publish/tree/pointer.h"
#include "publish/tree/tree_reader.h"

namespace orv::publish {

namespace {

// The day range is plain text here, while the checks use maxExpiryDays, so a change to that limit
// has to be made in both places.
const char* const resignUsage =
    "usage: orv-publish resign --tree TREE --key KEY --expires-in DAYS\n"
    "\n"
    "Signs the release pointer latest of TREE again, with the same version and manifest\n"
    "and an expiry DAYS days from now (1 to 3650), for a tree whose content did not\n"
    "change. The served manifest and its objects must be in the tree. A key other than the\n"
    "one that signed latest is refused unless --new-key says the change is meant.\n"
    "\n"
    "  --tree TREE          the release tree\n"
    "  --key KEY            the signing key (from orv-publish keygen)\n"
    "  --expires-in DAYS    days until launchers refuse the pointer\n"
    "  --new-key            sign with another key than the current latest's: a planned key\n"
    "                       change, its public key already built into the launchers\n"
    "  --wait               wait for another orv-publish working on the tree to finish\n";

}  // namespace

bool resignPointer(const ResignOptions& options, const SigningKey& key, ResignSummary& summary, std::string& error) {
    summary = ResignSummary();
    // Zero days is refused here because a new expiry is the whole point of the command. A time of
    // 0 or less counts as an unknown clock, from which no expiry can be worked out.
    if (options.expiresInDays < 1 || options.expiresInDays > maxExpiryDays || options.now <= 0) {
        error = "the expiry must be 1 to " + std::to_string(maxExpiryDays) + " days from a known time";
        return false;
    }
    if (!key.valid()) {
        error = "no signing key";
        return false;
    }
    LockedTree tree(options.tree);
    // The pointer and records used below come from tree.releases, so they are read only once the
    // lock is taken.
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
        // The right side is built before the assignment, so the loader's reason in error ends up
        // inside the longer message.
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

    // A copy, so that current keeps the old expiry for the summary below.
    Latest fields = current;
    setExpiry(fields, options.now, options.expiresInDays);
    std::string document;
    if (!signPointer(fields, key, document, error)) return false;
    summary.version = fields.version;
    summary.manifestDigest = fields.manifestDigest;
    summary.expires = expirySeconds(fields);
    summary.previousExpires = expirySeconds(current);
    summary.otherKey = !pointerSignedBy(releases.pointerText, key);
    // The summary is already filled when the write is tried, so it describes a real change only if
    // this returns true.
    return tree.writer.writeFile(latestName, document, Durability::Now, error);
}

int runResignCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Clock& clock) {
    ParsedOptions parsed;
    std::string error;
    if (!parseOptions(args, {{"--tree"}, {"--key"}, {"--expires-in"}, {"--new-key", false}, {"--wait", false}}, parsed,
                      error)) {
        return usageError(err, "resign", error);
    }
    // Help is answered before the required options are checked, so --help works alone.
    if (parsed.help) {
        out << resignUsage;
        return exitOk;
    }
    int status = exitOk;
    ResignOptions options;
    if (!requireAll(parsed, {"--tree", "--key", "--expires-in"}, "resign", err, status) ||
        !parseExpiryDays(parsed, "resign", err, options.expiresInDays, status)) {
        return status;
    }
    options.tree = parsed.get("--tree");
    options.now = clock();
    options.newKey = parsed.has("--new-key");
    options.lockWait = commandLockWait(parsed, "resign", err);
    SigningKey key;
    if (!loadCommandKey(parsed.get("--key"), "resign", err, key, status)) return status;
    ResignSummary summary;
    if (!resignPointer(options, key, summary, error)) return failure(err, "resign", error);
    // Both warnings wait for success, since they speak of a pointer that has been replaced.
    if (summary.otherKey) warnOtherKey(err, "resign");
    warnExpiryChange(err, "resign", summary.previousExpires, summary.expires);
    // A previous expiry of 0 means the old pointer had none, and is printed as "never".
    out << "re-signed version " << summary.version << " in \"" << treeRoot(options.tree) << "\"\n"
        << "manifest: " << summary.manifestDigest << "\n"
        << "expires: " << formatUtc(summary.expires) << " (was "
        << (summary.previousExpires > 0 ? formatUtc(summary.previousExpires) : std::string("never")) << ")\n";
    return exitOk;
}

}  // namespace orv::publish
