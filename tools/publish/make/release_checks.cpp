/*
 * Compares a new release with the one published before it and words each refusal for the person at
 * the command line. Two checks split the measuring from the text: measureDrop fills a DropCheck
 * that dropMessage later turns into a message, while the run table and version checks decide and
 * explain in one step. Folder comparisons go through a lower-case copy of the path, whereas run
 * names and the paths of programs must match exactly. Nothing here touches the disk or keeps state
 * between calls, so every result follows from the arguments alone.
 */
#include "publish/make/release_checks.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "update/format/latest.h"

namespace orv::publish {

namespace {

// Works byte by byte on its own copy. The cast to unsigned char is needed because tolower is
// undefined for negative values, which a plain char may hold for bytes above 127.
std::string folded(std::string path) {
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

// "a/b/c.bin" -> {"a", "a/b"}
std::vector<std::string> folders(const std::string& path) {
    std::vector<std::string> found;
    // Cutting from left to right puts the highest folder first and the file's own folder last, an
    // order measureDrop depends on. A path without a slash gives an empty list.
    for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
        found.push_back(path.substr(0, cut));
    }
    return found;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Two passes: the new files fill the sets of paths and of folders that keep something, then each
// published file is looked up in them. If "data/maps/a" (10 bytes) and "data/maps/b" (20) go while
// "data/x" stays, "data" is kept and "data/maps" is not, so one entry "data/maps" results, with 2
// files, 30 bytes and whole set.
DropCheck measureDrop(const Manifest& published, const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    DropCheck drop;
    std::unordered_set<std::string> paths;
    std::unordered_set<std::string> kept;  // folders that keep at least one file
    for (const auto& [path, size] : files) {
        const std::string name = folded(path);
        paths.insert(name);
        for (const std::string& folder : folders(name)) kept.insert(folder);
        drop.newBytes += size;
    }
    std::unordered_map<std::string, DroppedFolder> groups;
    for (const ManifestFile& file : published.files) {
        ++drop.oldFiles;
        drop.oldBytes += file.size;
        if (paths.count(folded(file.path))) continue;
        ++drop.droppedFiles;
        drop.droppedBytes += file.size;
        const std::vector<std::string> above = folders(file.path);
        // The fallback group is the file's own folder, or the empty string for a file at the top,
        // which therefore never counts as a whole folder.
        std::string group = above.empty() ? std::string() : above.back();
        bool whole = false;
        // The search stops at the first folder that keeps nothing, which is the highest one, so a
        // dropped tree shows up as one entry and not one per subfolder.
        for (const std::string& folder : above) {
            if (!kept.count(folded(folder))) {
                group = folder;
                whole = true;
                break;
            }
        }
        // The folded key joins spellings of one folder that differ in case; the entry shows the
        // spelling met first.
        DroppedFolder& entry = groups[folded(group)];
        if (entry.files == 0) entry.path = group;
        // Repeating this for every file of a group cannot change it: whether a folder is whole
        // depends only on its absence from kept, which no longer changes in this pass.
        entry.whole = whole;
        ++entry.files;
        entry.bytes += file.size;
        drop.wholeFolder = drop.wholeFolder || whole;
    }
    for (auto& [key, entry] : groups) drop.folders.push_back(std::move(entry));
    // The map has no fixed order, so equal byte counts fall back to the path to keep the message
    // the same from run to run.
    std::sort(drop.folders.begin(), drop.folders.end(), [](const DroppedFolder& a, const DroppedFolder& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    // Cutting the list comes last; the totals and wholeFolder already cover every dropped file, so
    // tooMuch does not depend on how many folders are shown.
    if (drop.folders.size() > maxDroppedFoldersShown) drop.folders.resize(maxDroppedFoldersShown);
    return drop;
}

std::string dropMessage(const DropCheck& drop, std::uint32_t version) {
    std::string text = "this release drops " + std::to_string(drop.droppedFiles) + " of the " +
                       std::to_string(drop.oldFiles) + " files of version " + std::to_string(version) + " (" +
                       humanBytes(drop.droppedBytes) + " of " + humanBytes(drop.oldBytes) + ") and keeps " +
                       humanBytes(drop.newBytes) +
                       "; every player would lose the files whose paths go (moved or "
                       "removed).";
    if (!drop.folders.empty()) {
        text += "\nWhere they lie, largest first:";
        for (const DroppedFolder& folder : drop.folders) {
            text += "\n  " + (folder.path.empty() ? std::string("(the top of the game folder)") : folder.path + "/") +
                    ": " + plural(folder.files, "file", "files") + ", " + humanBytes(folder.bytes) +
                    (folder.whole ? " (the whole folder)" : "");
        }
    }
    text += "\nCheck the game folder (is a copy into it still running?); if this is meant, give --allow-drop";
    return text;
}

std::string runNameProblem(const std::string& name) {
    if (name == runNameDirectX || name == runNameOpenGl) return std::string();
    const std::string lower = folded(name);
    // Exact names have returned above, so a match here means that only the case is wrong, as in
    // "DX" for "dx".
    const std::string hint =
        lower == runNameDirectX || lower == runNameOpenGl ? "; did you mean --run " + lower + "=...?" : std::string();
    return "--run " + quoted(name) + ": the launcher starts only " + quoted(runNameDirectX) + " (DirectX) and " +
           quoted(runNameOpenGl) + " (OpenGL), by exactly these names" + hint;
}

// Later sources win: the published tables, then the removals, then the given entries. Dropping a
// name and giving it again in one call thus ends with the given path. Problems are collected and
// reported together, and tables is filled even when the result is false.
bool carryRunTables(const Manifest* previous, const std::vector<std::pair<std::string, std::string>>& given,
                    const std::string& givenLauncher, const std::vector<std::string>& dropRun, bool dropLauncher,
                    const std::set<std::string>& paths, RunTables& tables, std::string& error) {
    std::vector<std::string> problems;
    tables = RunTables();
    if (previous) {
        tables.run = previous->run;
        tables.launcher = previous->launcher;
    }
    for (const std::string& name : dropRun) {
        if (!tables.run.erase(name)) {
            problems.push_back("--drop-run " + quoted(name) + ": the published release has no such program");
        }
    }
    if (dropLauncher) tables.launcher.clear();
    // Remembers which entries came from this call, so that a bad path is blamed either on the
    // option just typed or on the published release.
    std::set<std::string> named;
    for (const auto& [name, path] : given) {
        tables.run[name] = path;
        named.insert(name);
    }
    if (!givenLauncher.empty()) tables.launcher = givenLauncher;
    // Empty only without a previous release, and then every table entry was given, so the messages
    // that use it are not reached.
    const std::string of = previous ? "version " + std::to_string(previous->version) : std::string();
    for (const auto& [name, path] : tables.run) {
        if (paths.count(path)) continue;
        if (named.count(name)) {
            problems.push_back("--run " + name + "=" + path + ": " + quoted(path) + " is not a file of the release");
        } else {
            problems.push_back(of + " starts " + quoted(path) + " as " + quoted(name) +
                               ", which is not a file of this release: players would find no game to start. Give "
                               "--run " +
                               name + "=PATH with its new path (or --drop-run " + name + " if the release has none)");
        }
    }
    if (!tables.launcher.empty() && !paths.count(tables.launcher)) {
        if (!givenLauncher.empty()) {
            problems.push_back("--launcher: " + quoted(tables.launcher) + " is not a file of the release");
        } else {
            problems.push_back(of + " names the launcher " + quoted(tables.launcher) +
                               ", which is not a file of this release: launchers would stop updating themselves. "
                               "Give --launcher PATH with its new path (or --drop-launcher)");
        }
    }
    if (problems.empty()) return true;
    error.clear();
    for (const std::string& problem : problems) error += (error.empty() ? "" : "\n") + problem;
    return false;
}

std::string highestVersionProblem(std::uint32_t version) {
    if (version < maxReleaseVersion) return std::string();
    return "version " + std::to_string(version) +
           " is the highest a launcher accepts: no release could ever follow "
           "it. Publish a lower version";
}

// A tree that has published nothing may start at any version below the highest. With newest 7,
// version 8 passes and 9 needs allowJump; versions at or below the newest pass here too, since
// only the climb is checked.
bool checkVersionStep(std::uint32_t version, bool published, std::uint32_t newest, bool allowJump, std::string& error) {
    error = highestVersionProblem(version);
    if (!error.empty()) return false;
    if (!published || allowJump || version <= newest + 1) return true;
    // The subtraction cannot wrap, because only a version above newest + 1 gets this far.
    error = "version " + std::to_string(version) + " is " + std::to_string(version - newest) + " steps above " +
            std::to_string(newest) + ", the newest the tree has published: a typo? Publish " +
            std::to_string(newest + 1) + ", or give --allow-jump if the gap is meant (launchers never go back below " +
            std::to_string(version) + ")";
    return false;
}

}  // namespace orv::publish
