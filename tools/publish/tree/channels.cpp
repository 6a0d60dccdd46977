/*
 * Reads, checks and lists the signed pointers of a tree's channels, and moves a live release from
 * one channel to another. An empty string stands for the default channel throughout and becomes a
 * word only in messages. The readers build on each other: the folder listing gives the names, a
 * name gives two pointer paths, and one pointer that contradicts its path fails the whole read.
 * Promotion locks the tree, finishes its checks before the first write, then writes the pointer, a
 * missing release record, and last retires an outdated staged pointer.
 */
#include "publish/tree/channels.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "publish/platform/text.h"
#include "publish/platform/utf8_path.h"
#include "publish/tree/pack_tree.h"
#include "publish/tree/pointer.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace fs = std::filesystem;

// On failure `channel` keeps its old value. The default word is compared before the name check, so
// from here it never turns into a folder called "default" under channels/.
bool parseChannelName(const std::string& text, std::string& channel, std::string& error) {
    if (text == defaultChannelWord) {
        channel.clear();
        return true;
    }
    if (!validChannelName(text)) {
        error = "a channel is \"default\" or a name of 1 to " + std::to_string(maxChannelNameLength) +
                " of a-z, 0-9 and -, not \"" + text + "\"";
        return false;
    }
    channel = text;
    return true;
}

std::string channelText(const std::string& channel) {
    return channel.empty() ? std::string(defaultChannelWord) : channel;
}

namespace {

// An absent pointer is a success with `present` false. `text` may be null when the caller has no
// use for the raw document.
bool readOne(const std::string& tree, const std::string& channel, const char* document, bool& present, Latest& pointer,
             std::string* text, std::string& error) {
    const std::string name = channelPointerPath(channel, document);
    if (!readTreePointer(tree, name, present, pointer, error, text)) return false;
    // A pointer can be well signed and still lie on the wrong path, for example when a file was
    // copied between channel folders, so the channel inside it is compared with the one asked for.
    if (present && pointer.channel != channel) {
        error = "\"" + tree + "/" + name + "\" names the channel " + channelText(pointer.channel) +
                ", so the launchers of the channel " + channelText(channel) +
                " refuse it; publish the channel again (orv-publish release --channel " + channelText(channel) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool readChannelPointers(const std::string& tree, const std::string& channel, ChannelPointers& pointers,
                         std::string& error) {
    // Cleared first, so a struct used before carries no pointer over from another channel.
    pointers = ChannelPointers();
    pointers.channel = channel;
    // The live text is kept because promoteChannel checks its signature later; the staged one is
    // needed by its fields alone, so null is passed. A failure on the live pointer leaves the
    // staged one unread.
    return readOne(tree, channel, latestName, pointers.livePresent, pointers.live, &pointers.liveText, error) &&
           readOne(tree, channel, nextPointerName, pointers.stagedPresent, pointers.staged, nullptr, error);
}

bool listTreeChannels(const std::string& tree, std::vector<std::string>& channels, std::string& error) {
    // The default channel goes in before the folder is looked at, so a tree without channels/
    // still gives one entry and succeeds.
    channels = {std::string()};
    const fs::path folder = pathFromUtf8(tree) / channelsFolder;
    std::error_code code;
    if (!fs::exists(folder, code)) return true;
    std::vector<std::string> named;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = utf8Text(it->path().filename());
        // Temporary names are passed over before the name check, so one lying here is neither an
        // error nor a channel.
        if (isTempName(name)) continue;
        // A plain file is refused as well, even when its name would do for a channel.
        if (!it->is_directory(code) || !validChannelName(name)) {
            error = "\"" + utf8Text(it->path()) + "\" is not a channel of ours (a channel is a folder named 1 to " +
                    std::to_string(maxChannelNameLength) + " of a-z, 0-9 and -); move it out of the tree";
            return false;
        }
        named.push_back(name);
    }
    // The loop also ends when a step fails. Without this test a listing cut short would pass for a
    // complete one.
    if (code) {
        error = "cannot list \"" + utf8Text(folder) + "\": " + code.message();
        return false;
    }
    // Directory order is unspecified, so the names are sorted to give the same order on each run.
    // The default channel is not in this list and stays in front.
    std::sort(named.begin(), named.end());
    channels.insert(channels.end(), named.begin(), named.end());
    return true;
}

bool treePointerNames(const std::string& tree, std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<std::string> channels;
    if (!listTreeChannels(tree, channels, error)) return false;
    // With the default channel and beta the result is next, latest, channels/beta/next,
    // channels/beta/latest.
    for (const std::string& channel : channels) {
        names.push_back(channelPointerPath(channel, nextPointerName));
        names.push_back(channelPointerPath(channel, latestName));
    }
    return true;
}

bool checkPointerChannel(const std::string& name, const Latest& pointer, std::string& error) {
    const std::string prefix = std::string(channelsFolder) + "/";
    std::string channel;
    // "channels/beta/latest" gives "beta", the text between the prefix and the next slash. A name
    // without the prefix, such as "latest", leaves the channel empty, so its pointer must carry no
    // channel either.
    if (name.compare(0, prefix.size(), prefix) == 0) {
        const std::size_t end = name.find('/', prefix.size());
        channel = name.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    }
    if (pointer.channel == channel) return true;
    error = "\"" + name + "\" names the channel " + channelText(pointer.channel) +
            ", so the launchers of the channel " + channelText(channel) + " refuse it";
    return false;
}

bool readAllChannelPointers(const std::string& tree, std::vector<ChannelPointers>& all, std::string& error) {
    all.clear();
    std::vector<std::string> channels;
    if (!listTreeChannels(tree, channels, error)) return false;
    for (const std::string& channel : channels) {
        // The first unreadable channel ends the read, and `all` then holds only part of the tree;
        // callers must not use it after false.
        if (!readChannelPointers(tree, channel, all.emplace_back(), error)) return false;
    }
    return true;
}

// Duplicates stay in: a release named by two channels, or by both pointers of one, is listed each
// time. One damaged pointer fails the call, since a shorter list would hide releases that must be
// kept.
bool otherChannelReleases(const std::string& tree, std::vector<ReleaseRecord>& named, std::string& error) {
    named.clear();
    std::vector<ChannelPointers> all;
    if (!readAllChannelPointers(tree, all, error)) return false;
    for (const ChannelPointers& pointers : all) {
        if (pointers.channel.empty()) continue;
        if (pointers.livePresent) named.push_back(servedRelease(pointers.live));
        if (pointers.stagedPresent) named.push_back(servedRelease(pointers.staged));
    }
    return true;
}

bool describeOtherChannels(const std::string& tree, std::int64_t now, std::vector<std::string>& lines,
                           std::vector<std::pair<std::uint32_t, std::string>>& notes, std::string& error) {
    lines.clear();
    notes.clear();
    std::vector<ChannelPointers> all;
    if (!readAllChannelPointers(tree, all, error)) return false;
    for (const ChannelPointers& pointers : all) {
        if (pointers.channel.empty()) continue;
        const std::string head = "channel " + pointers.channel + ": ";
        if (!pointers.livePresent) {
            lines.push_back(head + "no latest (its launchers find no release)");
        } else {
            const Latest& live = pointers.live;
            const std::int64_t expires = expirySeconds(live);
            // An expiry equal to `now` already counts as expired. The expiry flag is tested first,
            // so the seconds are used only for a pointer that has one.
            lines.push_back(head + "latest version " + std::to_string(live.version) + ", " +
                            (!live.hasExpiry  ? std::string("no expiry")
                             : expires <= now ? "EXPIRED " + formatUtc(expires) +
                                                    ": launchers that know expiries refuse it; run orv-publish "
                                                    "release or promote again"
                                              : "expires " + formatUtc(expires)));
            // If beta serves 43 and stages 44, the notes are (43, "beta") and (44, "beta next"). A
            // version may occur several times, once for each pointer that names it.
            notes.emplace_back(live.version, pointers.channel);
        }
        if (pointers.stagedPresent) {
            lines.push_back(head + "next version " + std::to_string(pointers.staged.version) + " (staged)");
            notes.emplace_back(pointers.staged.version, pointers.channel + " next");
        }
    }
    return true;
}

namespace {

// The release of `from` whole in the tree, as a launcher would take it.
bool checkWhole(const std::string& root, const Latest& pointer, const std::string& name, std::string& error) {
    Manifest manifest;
    if (!loadTreeManifest(root, pointer.manifestDigest, pointer.manifestSize, manifest, error,
                          ManifestCheck::Accepted)) {
        // The right side is built from the loader's message before the assignment replaces it, so
        // the cause stays inside the longer text.
        error =
            name + " names version " + std::to_string(pointer.version) + ", but " + error + "; nothing was promoted";
        return false;
    }
    // The pointer and the manifest each state a version, and a matching digest does not make the
    // two agree.
    if (manifest.version != pointer.version) {
        error = "the manifest " + name + " names is version " + std::to_string(manifest.version) + " but " + name +
                " announces " + std::to_string(pointer.version) + "; nothing was promoted";
        return false;
    }
    const std::vector<std::string> missing = missingObjects(root, manifest);
    if (!missing.empty()) {
        error = "version " + std::to_string(pointer.version) + " needs " + plural(missing.size(), "object", "objects") +
                " the tree lacks (the first: \"" + missing.front() + "\"); nothing was promoted";
        return false;
    }
    std::string problem;
    // Packs are checked after the single objects, against the same manifest. The message goes to a
    // separate string because the version is put in front of it.
    if (!checkTreePacks(root, pointer.manifestDigest, pointer.manifestSize, manifest, problem)) {
        error = "version " + std::to_string(pointer.version) + " " + problem + "; nothing was promoted";
        return false;
    }
    return true;
}

}  // namespace

bool promoteChannel(const ChannelPromoteOptions& options, const SigningKey& key, PromoteSummary& summary,
                    std::string& error) {
    summary = PromoteSummary();
    // This check and the next need no tree, so they come before the lock is taken.
    if (!key.valid()) {
        error = "no signing key";
        return false;
    }
    if (options.from == options.to) {
        error = "--from and --to name the same channel (" + channelText(options.from) + ")";
        return false;
    }
    // Locked before the pointers are read, so that the versions compared below are still the ones
    // in place when the new pointer is written.
    LockedTree tree(options.tree);
    if (!lockTree(tree, error)) return false;
    const std::string& root = tree.writer.root();
    ChannelPointers from;
    ChannelPointers to;
    if (!readChannelPointers(root, options.from, from, error) || !readChannelPointers(root, options.to, to, error))
        return false;
    const std::string fromName = channelPointerPath(options.from, latestName);
    const std::string toName = channelPointerPath(options.to, latestName);
    if (!from.livePresent) {
        error = "\"" + root + "\" has no release on the channel " + channelText(options.from) + " (no " + fromName +
                "); publish one with orv-publish release --channel " + channelText(options.from);
        return false;
    }
    if (!pointerSignedBy(from.liveText, key)) {
        error = fromName + " was not signed with this key; promote with the key that signed it";
        return false;
    }
    // The target's launchers already trust the key of their present pointer. A channel without a
    // live release has no such key, and any valid one that signed the source will do.
    if (to.livePresent && !pointerSignedBy(to.liveText, key)) {
        error = toName + " was not signed with this key; launchers of the channel " + channelText(options.to) +
                " trust the key that signed it, so promote with that one";
        return false;
    }
    const Latest& offered = from.live;
    // With version 3 live on the target, an offered 2 stops here, an offered 3 stops at the next
    // test whatever its manifest, and 4 goes on.
    if (to.livePresent && offered.version < to.live.version) {
        error = fromName + " names version " + std::to_string(offered.version) + ", but " + toName +
                " already serves version " + std::to_string(to.live.version) +
                "; its launchers would refuse an older one";
        return false;
    }
    if (to.livePresent && offered.version == to.live.version) {
        error = to.live.manifestDigest == offered.manifestDigest
                    ? toName + " already serves version " + std::to_string(offered.version) +
                          "; there is nothing to promote"
                    : toName + " serves version " + std::to_string(offered.version) +
                          " with another manifest; launchers that applied it would never take this one";
        return false;
    }
    // Zero days means no expiry, so promoting without a number would silently drop one that either
    // channel had. A target without a live release is judged by the source alone.
    if (options.expiresInDays == 0 && (offered.hasExpiry || (to.livePresent && to.live.hasExpiry))) {
        error = fromName + " or " + toName +
                " carries an expiry; give --expires-in DAYS so that the promoted pointer keeps one";
        return false;
    }
    // The last check before anything is written: a pointer to a release with missing parts would
    // leave the target's launchers unable to fetch it.
    if (!checkWhole(root, offered, fromName, error)) return false;

    Latest fields = offered;
    // The channel lies in the signed region, so it is changed before signing. Copying the source's
    // document instead would give the target a pointer its launchers refuse.
    fields.channel = options.to;
    setExpiry(fields, options.now, options.expiresInDays);
    std::string document;
    if (!signPointer(fields, key, document, error)) return false;
    // The release goes live on the target with this write; the steps above only read the tree and
    // prepare the document.
    if (!tree.writer.writeFile(toName, document, Durability::Now, error)) return false;
    // The release was recorded when it went out on its own channel; a tree whose record
    // went missing gets it back, as the release history is what prune and deltas read.
    if (!tree.releases.find(fields.version)) {
        ReleaseRecord record = servedRelease(fields);
        // The restored record gets the time of this promotion as its publishing time.
        record.published = options.now;
        if (!tree.writer.writeFile(releaseRecordPath(record.version), formatReleaseRecord(record), Durability::Now,
                                   error)) {
            error = "version " + std::to_string(record.version) + " is live on the channel " + channelText(options.to) +
                    ", but its release record could not be written (" + error + ")";
            return false;
        }
    }
    summary.version = fields.version;
    // 0 tells the caller that the target had no live release before.
    summary.previousVersion = to.livePresent ? to.live.version : 0;
    summary.manifestDigest = fields.manifestDigest;
    summary.expires = expirySeconds(fields);
    // Done last and against the version now live, so a staged pointer is dropped only once the new
    // latest has been written.
    return retireStagedPointer(root, fields.version, error, options.to);
}

}  // namespace orv::publish
