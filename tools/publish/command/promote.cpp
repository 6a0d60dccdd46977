// orv-publish promote: the staged release made live, or one channel's live release made
// another's.
#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/channels.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/pointer.h"
#include "publish/tree/staged.h"

namespace orv::publish {

namespace {

// Covers both forms of the command, the staged one and the one between channels; run picks between
// them by whether --from and --to were given.
const char* const promoteUsage =
    "usage: orv-publish promote --tree TREE --key KEY [--channel NAME] [--expires-in DAYS]\n"
    "                           [--dry-run] [--json]\n"
    "       orv-publish promote --tree TREE --key KEY --from NAME --to NAME [--expires-in DAYS]\n"
    "                           [--json]\n"
    "\n"
    "Makes the release staged with \"release --stage\" live: signs latest for the version\n"
    "and manifest that next names, then removes next. Refused unless next is signed with\n"
    "KEY, is newer than latest, and its manifest and every object are in the tree.\n"
    "Check the mirrors first with \"orv-publish verify --url URL ... --staged\".\n"
    "\n"
    "With --from and --to: the release the channel --from serves goes live on the channel\n"
    "--to as it is (nothing is rebuilt; its pointer is signed anew for that channel), for\n"
    "example --from beta --to default once the testers are content. Refused unless the\n"
    "release is whole in the tree and newer than what --to serves.\n"
    "\n"
    "  --tree TREE          the release tree\n"
    "  --channel NAME       promote the channel NAME's staged release (default: the default\n"
    "                       channel's)\n"
    "  --from NAME          the channel whose live release goes over (\"default\": the\n"
    "                       default one)\n"
    "  --to NAME            the channel that gets it\n"
    "  --key KEY            the signing key (the one that signed next)\n"
    "  --expires-in DAYS    latest expires DAYS days from now (1 to 3650); required when\n"
    "                       latest or next carries an expiry, so none is dropped unseen\n"
    "  --dry-run            check everything and say what would go live; write nothing\n"
    "  --json               the summary as one JSON object on one line (see the README)\n";

// The key of "--key" comes with the options: promote cannot start without it.
struct PromoteCommand {
    // Used for a staged promotion. The form between channels reads channels instead, but
    // readOptions fills the tree, the time and the expiry in both, and run takes dryRun and the
    // tree's name for its messages from here in either case.
    PromoteOptions options;
    SigningKey key;
    // Set by readChannels; it decides which of the two option structs run acts on.
    bool acrossChannels = false;  // --from and --to
    ChannelPromoteOptions channels;
};

// Sorts out which form is meant and reads the channel names into the struct that form uses. On
// false a usage error has been reported and status holds its exit code.
bool readChannels(const ParsedOptions& parsed, CommandIo& io, PromoteCommand& command, int& status) {
    std::string error;
    // Returns false so that each check can report and leave in a single return statement.
    auto refuse = [&](const std::string& message) {
        status = usageError(io.err, "promote", message);
        return false;
    };
    // True when just one of the two is given. Past this line --from implies --to, and the checks
    // below test --from alone on the strength of that.
    if (parsed.has("--from") != parsed.has("--to")) return refuse("--from and --to go together");
    if (parsed.has("--channel") && parsed.has("--from")) return refuse("--channel goes without --from and --to");
    // parseChannelName runs only when --channel is present; otherwise options.channel keeps its
    // initial value. Its error text gets the option's name in front, as with --from and --to
    // below.
    if (parsed.has("--channel") && !parseChannelName(parsed.get("--channel"), command.options.channel, error))
        return refuse("--channel: " + error);
    // This ends the staged form: acrossChannels stays false and command.channels gets no names.
    if (!parsed.has("--from")) return true;
    command.acrossChannels = true;
    if (!parseChannelName(parsed.get("--from"), command.channels.from, error)) return refuse("--from: " + error);
    if (!parseChannelName(parsed.get("--to"), command.channels.to, error)) return refuse("--to: " + error);
    return true;
}

// The checks run from left to right and stop at the first that fails, so one message is printed
// and status belongs to it.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, PromoteCommand& command, int& status) {
    if (!requireAll(parsed, {"--tree", "--key"}, "promote", io.err, status) ||
        !parseExpiryDays(parsed, "promote", io.err, command.options.expiresInDays, status) ||
        !readChannels(parsed, io, command, status)) {
        return false;
    }
    command.options.tree = parsed.get("--tree");
    // The clock is read once and the value copied to channels below, so both option structs count
    // the expiry from the same moment.
    command.options.now = io.clock();
    command.options.dryRun = parsed.has("--dry-run");
    command.channels.tree = command.options.tree;
    command.channels.now = command.options.now;
    command.channels.expiresInDays = command.options.expiresInDays;
    // The key comes last, so a mistake in the options is reported before the key is touched. It
    // lands in command.key, which run passes to either kind of promotion.
    return loadCommandKey(parsed.get("--key"), "promote", io.err, command.key, status);
}

// Reads the options, then takes one of two paths that each end in their own return. Both fill the
// same PromoteSummary and share error; failures go out as JSON on out with --json and as text on
// err without it.
int run(const ParsedOptions& parsed, CommandIo& io) {
    PromoteCommand command;
    int status = exitOk;
    if (!readOptions(parsed, io, command, status)) return status;
    const PromoteOptions& options = command.options;
    const SigningKey& key = command.key;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    std::string error;
    PromoteSummary summary;
    const bool json = parsed.has("--json");
    if (command.acrossChannels) {
        const ChannelPromoteOptions& channels = command.channels;
        // ChannelPromoteOptions is given no dry-run setting here, so the combination has to be
        // turned away before promoteChannel is called; letting it through would promote for real.
        if (options.dryRun) {
            error = "--dry-run goes with promoting a staged release, not with --from/--to";
            return json ? jsonFailure(out, "promote", error) : failure(err, "promote", error);
        }
        if (!promoteChannel(channels, key, summary, error)) {
            return json ? jsonFailure(out, "promote", error) : failure(err, "promote", error);
        }
        // Unlike the staged form's object, this one names both channels and has no dryRun key, so
        // a script has to know which form it ran.
        if (json) {
            out << JsonObject("promote", true)
                       .add("from", channelText(channels.from))
                       .add("to", channelText(channels.to))
                       .add("version", summary.version)
                       .add("previousVersion", summary.previousVersion)
                       .add("manifest", summary.manifestDigest)
                       .add("expires", summary.expires)
                       .text()
                << "\n";
            return exitOk;
        }
        // A previousVersion of 0 stands for a channel that served nothing, and is worded as
        // "empty" here. The JSON above passes the 0 on as it is.
        out << "promoted version " << summary.version << " from the channel " << channelText(channels.from)
            << " to the channel " << channelText(channels.to) << " in \"" << treeRoot(options.tree) << "\" ("
            << channelText(channels.to) << " was "
            << (summary.previousVersion ? "version " + std::to_string(summary.previousVersion) : std::string("empty"))
            << ")\n"
            << "manifest: " << summary.manifestDigest << "\n";
        // An expiry of 0 means that there is none, so the line is left out instead of showing a
        // date made from 0.
        if (summary.expires > 0) out << "expires: " << formatUtc(summary.expires) << "\n";
        return exitOk;
    }
    // A dry run goes through this same call with dryRun set in the options, so it can fail for the
    // same reasons and fills the summary that the messages below are made from.
    if (!promoteStaged(options, key, summary, error)) {
        return json ? jsonFailure(out, "promote", error) : failure(err, "promote", error);
    }
    if (json) {
        // dryRun is part of the object because the other values do not tell a rehearsal from a
        // real promotion.
        out << JsonObject("promote", true)
                   .add("dryRun", options.dryRun)
                   .add("version", summary.version)
                   .add("previousVersion", summary.previousVersion)
                   .add("manifest", summary.manifestDigest)
                   .add("expires", summary.expires)
                   .add("channel", channelText(options.channel))
                   .text()
            << "\n";
        return exitOk;
    }
    if (options.dryRun) out << "dry run, nothing written: ";
    // The channel is named only when options.channel is not empty. Going from version 7 to 8
    // there, with "beta" in it, reads: promoted version 8 on the channel beta, then the tree and
    // "latest was version 7". A dry run changes the opening words and keeps the rest.
    out << (options.dryRun ? "would promote version " : "promoted version ") << summary.version
        << (options.channel.empty() ? "" : " on the channel " + options.channel) << " in \"" << treeRoot(options.tree)
        << "\" (latest was "
        << (summary.previousVersion ? "version " + std::to_string(summary.previousVersion) : std::string("empty"))
        << ")\n"
        << "manifest: " << summary.manifestDigest << "\n";
    if (summary.expires > 0) out << "expires: " << formatUtc(summary.expires) << "\n";
    return exitOk;
}

}  // namespace

// Both forms share one option list, so the parser accepts any mix of these names; readChannels and
// run refuse the mixes that make no sense. The two entries with false are flags, the others need a
// value.
const Verb& promoteVerb() {
    static const Verb verb{"promote",
                           promoteUsage,
                           {{"--tree"},
                            {"--key"},
                            {"--expires-in"},
                            {"--channel"},
                            {"--from"},
                            {"--to"},
                            {"--dry-run", false},
                            {"--json", false}},
                           false,
                           run};
    return verb;
}

}  // namespace orv::publish
