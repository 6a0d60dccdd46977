// orv-publish list: every release of a tree, what each added, and the pointer's expiry.
#include <algorithm>

#include "base/text.h"
#include "publish/command/command.h"
#include "publish/command/json.h"
#include "publish/command/verb.h"
#include "publish/tree/channels.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/pointer.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "publish/tree/inspect.h"
#include "publish/tree/staged.h"
#include "update/format/latest.h"

namespace orv::publish {

namespace {

// The table columns are explained here by name, so a change to the header row in run calls for a
// change here too.
const char* const listUsage =
    "usage: orv-publish list --tree TREE [--json]\n"
    "\n"
    "Lists the releases of TREE, oldest first: version, date published, files, total\n"
    "size, and the objects that no lower listed release uses (what publishing it added\n"
    "to the tree; after a prune, counted against the releases still there). Marks the\n"
    "release latest serves, rollbacks, and the pointer's expiry, and those of every other\n"
    "update channel (\"beta\", \"beta next\"); and the staged release (next) with its own\n"
    "expiry. The deltas column is the size of the release's delta objects and the earlier\n"
    "releases they start from; the packs column the size of its release packs (\"-\" for a\n"
    "release without).\n"
    "\n"
    "  --json               the same as one JSON object on one line (see the README)\n";

// Columns padded to their widest cell; the columns listed in leftAligned are padded on the right.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::vector<bool>& leftAligned) {
    // Two passes over the rows: the first finds the widest cell of each column, the second pads
    // and writes. Widths are byte counts, so a cell with multi-byte characters lines up by its
    // bytes and not by what the eye sees.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: widths grows to the longest row seen so far, and entries it
        // gains start at 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        // A padded last column, or an empty note, leaves blanks at the end of the line; they are
        // cut before it is written.
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The first pass measured this same cell, so widths[i] is at least its size and the
            // unsigned subtraction cannot wrap. In a column 7 wide the cell "42" gets 5 spaces.
            const std::string pad(widths[i] - row[i].size(), ' ');
            // A column past the end of leftAligned counts as right-aligned, so the vector may be
            // shorter than the rows.
            const bool left = i < leftAligned.size() && leftAligned[i];
            line += (i == 0 ? "" : "  ") + (left ? row[i] + pad : pad + row[i]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

struct ListOptions {
    std::string tree;
    bool json = false;
};

// A pointer's version and expiry, or null.
std::string pointerJson(bool present, const Latest& pointer, std::int64_t now) {
    if (!present) return "null";
    // The number goes out even for a pointer without an expiry; hasExpiry alone keeps such a
    // pointer from reading as expired. An expiry equal to now already counts as expired.
    const std::int64_t expires = expirySeconds(pointer);
    return JsonObject::nested()
        .add("version", pointer.version)
        .add("expires", expires)
        .add("expired", pointer.hasExpiry && expires <= now)
        .text();
}

// Builds the releases array by hand, one nested object per entry in the order of listing, and
// wraps it with the two pointers. now comes from the caller, so both pointers are judged against
// the same moment.
int printJson(std::ostream& out, const TreeReleases& releases, const std::vector<ReleaseListing>& listing, bool staged,
              const Latest& next, std::int64_t now) {
    // The opening bracket doubles as the test for the first row: while rows is one character long
    // no comma is due.
    std::string rows = "[";
    for (const ReleaseListing& entry : listing) {
        JsonObject row = JsonObject::nested();
        row.add("version", entry.record.version)
            .add("published", entry.record.published)
            .add("files", entry.files)
            .add("bytes", entry.bytes)
            .add("objects", entry.objects)
            .add("newObjects", entry.newObjects)
            .add("newObjectBytes", entry.newObjectBytes)
            .add("deltaBases", entry.deltaIndexes)
            .add("deltaBytes", entry.deltaBytes)
            .add("packs", entry.packs)
            .add("packBytes", entry.packBytes)
            .add("latest", entry.served);
        // Left out, not written as null, for a release that is no rollback, so a reader has to
        // test for the key.
        if (entry.record.rollbackOf) row.add("rollbackOf", *entry.record.rollbackOf);
        if (rows.size() > 1) rows += ',';
        rows += row.text();
    }
    // The three values are finished JSON text, which is why they go through addJson. Without
    // releases rows is still "[", and the closing bracket makes it an empty array.
    out << JsonObject("list", true)
               .addJson("releases", rows + "]")
               .addJson("latest", pointerJson(releases.pointerPresent, releases.pointer, now))
               .addJson("next", pointerJson(staged, next, now))
               .text()
        << "\n";
    return exitOk;
}

// On false, status holds the exit code that run returns at once.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, ListOptions& options, int& status) {
    if (!requireAll(parsed, {"--tree"}, "list", io.err, status)) return false;
    options.tree = parsed.get("--tree");
    options.json = parsed.has("--json");
    return true;
}

int run(const ParsedOptions& parsed, CommandIo& io) {
    ListOptions options;
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    const Clock& clock = io.clock;
    std::string error;
    TreeReleases releases;
    std::vector<ReleaseListing> listing;
    bool staged = false;
    Latest next;
    // The staged pointer is read only once the releases could be listed, so error holds the
    // message of the first step that failed.
    if (!listReleases(options.tree, releases, listing, error) ||
        !readStagedPointer(treeRoot(options.tree), staged, next, error)) {
        // With --json a failure goes to out, where the caller's parser reads; otherwise it goes to
        // err.
        return options.json ? jsonFailure(out, "list", error) : failure(err, "list", error);
    }
    if (options.json) return printJson(out, releases, listing, staged, next, clock());
    std::vector<std::string> channelLines;
    std::vector<std::pair<std::uint32_t, std::string>> channelNotes;
    // Collected before anything is printed, so a failure here leaves no half-written table on out.
    // The lines are printed at the very end; the notes, pairs of version and text, go into the
    // table's note column.
    if (!describeOtherChannels(treeRoot(options.tree), clock(), channelLines, channelNotes, error))
        return failure(err, "list", error);
    // A tree without releases is a normal answer with exit code exitOk, and the table and pointer
    // lines are skipped.
    if (listing.empty()) {
        out << "no releases in \"" << treeRoot(options.tree) << "\"\n";
        return exitOk;
    }
    // The header is an ordinary row, so it counts towards the column widths. Its ten cells, the
    // ten cells pushed per release and the ten flags given to printTable share one order; a new
    // column has to go into all three at the same place.
    std::vector<std::vector<std::string>> rows = {
        {"version", "published", "files", "size", "objects", "new objects", "new size", "deltas", "packs", "note"}};
    for (const ReleaseListing& entry : listing) {
        // Joined in a fixed order: latest, then channel notes, then the rollback source. A served
        // release with the channel note "beta" that repeats version 3 reads "latest, beta, content
        // of 3".
        std::string note;
        if (entry.served) note = "latest";
        // No break after a match, since several channels can point at the same version.
        for (const auto& [version, channel] : channelNotes) {
            if (version == entry.record.version) note += (note.empty() ? "" : ", ") + channel;
        }
        if (entry.record.rollbackOf) {
            note += (note.empty() ? "" : ", ") + std::string("content of ") + std::to_string(*entry.record.rollbackOf);
        }
        // A dash stands for what is absent: a publish time of 0 or less, no delta indexes, or
        // hasPacks unset. Packs go by hasPacks and not by the count, so a release with the flag
        // set shows its size even if the count is 0.
        rows.push_back({std::to_string(entry.record.version),
                        entry.record.published > 0 ? formatUtc(entry.record.published) : std::string("-"),
                        std::to_string(entry.files), humanBytes(entry.bytes), std::to_string(entry.objects),
                        std::to_string(entry.newObjects), humanBytes(entry.newObjectBytes),
                        entry.deltaIndexes == 0
                            ? std::string("-")
                            : humanBytes(entry.deltaBytes) + " (" + plural(entry.deltaIndexes, "base", "bases") + ")",
                        entry.hasPacks ? humanBytes(entry.packBytes) + " (" + plural(entry.packs, "pack", "packs") + ")"
                                       : std::string("-"),
                        note});
    }
    // Only the date and the note, columns 1 and 9 counted from 0, are left-aligned; numbers line
    // up on the right.
    printTable(out, rows, {false, true, false, false, false, false, false, false, false, true});
    if (releases.pointerPresent) {
        const std::int64_t expires = expirySeconds(releases.pointer);
        // Checked together with hasExpiry, because the value in expires means nothing for a
        // pointer without one.
        const bool expired = releases.pointer.hasExpiry && expires <= clock();
        out << "latest: version " << releases.pointer.version << ", "
            << (!releases.pointer.hasExpiry ? std::string("no expiry")
                : expired                   ? "EXPIRED " + formatUtc(expires) +
                                ": launchers that know expiries refuse it; run orv-publish resign"
                          : "expires " + formatUtc(expires))
            << "\n";
    } else {
        out << "latest: none (launchers find no release)\n";
    }
    if (staged) {
        const std::int64_t expires = expirySeconds(next);
        // The conditions are tried in order: a missing expiry first, so that expires is compared
        // with the clock only when it counts.
        out << "next: version " << next.version << " staged, "
            << (!next.hasExpiry      ? std::string("no expiry")
                : expires <= clock() ? "EXPIRED " + formatUtc(expires) + ": promote or stage again"
                                     : "expires " + formatUtc(expires))
            << " (orv-publish promote makes it live)\n";
    }
    for (const std::string& line : channelLines) out << line << "\n";
    return exitOk;
}

}  // namespace

// The Verb is built on the first call and lives until the program ends, so callers may keep the
// reference. "--tree" takes a value by the default in OptionSpec; the false after "--json" makes
// it a flag.
const Verb& listVerb() {
    static const Verb verb{"list", listUsage, {{"--tree"}, {"--json", false}}, false, run};
    return verb;
}

}  // namespace orv::publish
