/*
 * Turns a folder on disk into the sorted list of files a release carries, and gathers what stands
 * in the way as lines of text rather than stopping at the first. scanGameFolder resolves the
 * folder and starts a recursive Walker that appends to the caller's two vectors. It then sorts the
 * files and checks their paths against each other, which needs the complete list. Success means
 * the problem list did not grow during the call, so it may already hold entries from earlier work.
 */
#include "publish/make/game_folder.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "publish/platform/paths.h"
#include "publish/platform/text.h"
#include "base/text.h"
#include "publish/platform/utf8_path.h"
#include "update/format/manifest.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

// Holds references to the caller's vectors, so it must not outlive the scan. root has to be
// canonical, because link targets are resolved before they are compared with it; rootText stays as
// the caller gave it and is the start of each source path.
struct Walker {
    fs::path root;
    std::string rootText;
    std::vector<GameFile>& files;
    std::vector<std::string>& problems;

    void problem(const std::string& relative, const std::string& what) {
        problems.push_back(quotedPath(relative) + ": " + what);
    }

    void addFile(const std::string& relative, const fs::path& real) {
        std::uint64_t size = 0;
        std::int64_t stamp = 0;
        if (!statGameFile(utf8Text(real), size, stamp)) {
            problem(relative, "cannot read its size");
            return;
        }
        // The size comes from the resolved target, while source is built from the listed path. For
        // a link, a later read therefore goes through the link again.
        files.push_back(GameFile{relative, rootText + "/" + relative, size, stamp});
    }

    // ancestors: canonical folders from the root down to this one, to stop link loops.
    void walk(const fs::path& real, const std::string& prefix, std::vector<fs::path>& ancestors) {
        std::error_code code;
        fs::directory_iterator it(real, code);
        if (code) {
            problem(prefix.empty() ? "." : prefix, "cannot list the folder: " + code.message());
            return;
        }
        // A failed increment(code) does not throw: it turns the iterator into end and leaves the
        // error in code. The loop then stops as if finished, and the check after it reports the
        // incomplete listing.
        for (fs::directory_iterator end; it != end; it.increment(code)) {
            const fs::directory_entry& entry = *it;
            const std::string name = utf8Text(entry.path().filename());
            const std::string relative = prefix.empty() ? name : prefix + "/" + name;
            // symlink_status does not follow links, which is the only way to see here that the
            // entry is one.
            fs::file_status status = entry.symlink_status(code);
            if (code) {
                problem(relative, "cannot examine it: " + code.message());
                code.clear();
                continue;
            }
            fs::path target = entry.path();
            if (fs::is_symlink(status)) {
                // canonical follows the whole chain of links, and fails when the chain ends
                // nowhere or circles back on itself.
                target = fs::canonical(entry.path(), code);
                if (code) {
                    problem(relative, "symbolic link to nothing");
                    code.clear();
                    continue;
                }
                if (!startsWithPath(target, root)) {
                    problem(relative, "symbolic link out of the game folder (to " + quotedPath(utf8Text(target)) +
                                          "); copy the file in instead");
                    continue;
                }
                // From here on status describes the target, so the branches below treat a link
                // like the file or folder it leads to, still under the link's own name.
                status = fs::status(target, code);
                if (code) {
                    problem(relative, "cannot examine the link's target: " + code.message());
                    code.clear();
                    continue;
                }
            }
            if (fs::is_regular_file(status)) {
                addFile(relative, target);
            } else if (fs::is_directory(status)) {
                fs::path canonical = fs::canonical(target, code);
                if (code) {
                    problem(relative, "cannot resolve the folder: " + code.message());
                    code.clear();
                    continue;
                }
                // Only the folders on the current branch are compared, not each folder seen so
                // far. With "a/up" linking to the root, ancestors is {root, root/a} and the root
                // is found, so the link is reported. Two links side by side to one folder are no
                // loop, and its files are listed under both names.
                if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end()) {
                    problem(relative, "symbolic link loop (it leads back to a folder that contains it)");
                    continue;
                }
                ancestors.push_back(canonical);
                walk(target, relative, ancestors);
                ancestors.pop_back();
            } else {
                problem(relative, "not a regular file (a device, pipe or socket cannot be published)");
            }
        }
        if (code) problem(prefix.empty() ? "." : prefix, "cannot list the folder: " + code.message());
    }
};

}  // namespace

bool statGameFile(const std::string& source, std::uint64_t& size, std::int64_t& stamp) {
    std::error_code code;
    const fs::path path = pathFromUtf8(source);
    const std::uintmax_t bytes = fs::file_size(path, code);
    if (code) return false;
    const fs::file_time_type time = fs::last_write_time(path, code);
    if (code) return false;
    // The outputs are set only once both reads have succeeded, so on false the caller's values are
    // untouched.
    size = bytes;
    stamp = static_cast<std::int64_t>(time.time_since_epoch().count());
    return true;
}

bool scanGameFolder(const std::string& folder, std::vector<GameFile>& files, std::vector<std::string>& problems) {
    files.clear();
    const std::size_t problemsBefore = problems.size();
    std::error_code code;
    fs::path root = fs::canonical(pathFromUtf8(folder), code);
    if (code || !fs::is_directory(root, code)) {
        problems.push_back(quotedPath(folder) + ": not a folder");
        return false;
    }
    // Trailing separators go, so that "game/" gives "game/data/a.pak" and not "game//data/a.pak".
    // The last character is kept, which leaves "/" as it is.
    std::string rootText = folder;
    while (rootText.size() > 1 && (rootText.back() == '/' || rootText.back() == '\\')) rootText.pop_back();

    Walker walker{root, rootText, files, problems};
    // The root starts the list, otherwise a link back to it would be walked once more before being
    // noticed.
    std::vector<fs::path> ancestors{root};
    walker.walk(root, std::string(), ancestors);

    std::sort(files.begin(), files.end(), [](const GameFile& a, const GameFile& b) { return a.path < b.path; });

    // The launcher's own rule for the paths of a release, each problem named.
    std::vector<std::string_view> paths;
    // The views point into the strings of files, so files must not be changed or sorted again
    // while paths is in use.
    paths.reserve(files.size());
    for (const GameFile& file : files) paths.push_back(file.path);
    for (const PathProblem& problem : releasePathProblems(paths)) {
        // Both numbers index paths, which has the same order as files. The second is looked up for
        // each kind, Refused included, so it must be in range there too.
        const std::string path = quotedPath(files[problem.path].path);
        const std::string other = quotedPath(files[problem.other].path);
        switch (problem.kind) {
            case PathProblemKind::Refused:
                problems.push_back(
                    path +
                    ": the launcher refuses this path (it must be printable ASCII without \" * : < > ? \\ |, "
                    "at most 240 bytes, no folder or file name ending in a dot or a space, no \".\" or "
                    "\"..\", and nothing inside launcher-data/)");
                break;
            case PathProblemKind::SameIgnoringCase:
                problems.push_back(path + ": same name as " + other +
                                   " when letter case is ignored; on Windows they are one file");
                break;
            case PathProblemKind::StagingName:
                problems.push_back(path + ": the updater uses this name while it replaces " + other);
                break;
            case PathProblemKind::InsideFile:
                problems.push_back(path + ": it lies in a folder that is the file " + other +
                                   " when letter case is ignored; on Windows one name cannot be a file and a folder");
                break;
        }
    }
    // Launchers take this name, but could never build it where their private folder is.
    for (const GameFile& file : files) {
        // The whole path is compared, so "Launcher-Data" at the top level is reported and
        // "data/launcher-data" is not.
        if (equalsIgnoreCase(file.path, "launcher-data")) {
            problems.push_back(quotedPath(file.path) + ": the launcher keeps its private folder under this name");
        }
    }
    // Reported only when nothing else was: a list left empty by unreadable entries already has its
    // explanation.
    if (files.empty() && problems.size() == problemsBefore) {
        problems.push_back(quotedPath(folder) + ": the folder holds no files to publish");
    }
    return problems.size() == problemsBefore;
}

}  // namespace orv::publish
