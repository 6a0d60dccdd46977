#include "publish/tree/push.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "publish/platform/paths.h"
#include "publish/platform/text.h"
#include "base/fs.h"
#include "base/text.h"
#include "publish/tree/channels.h"
#include "publish/tree/history.h"
#include "publish/tree/pack_tree.h"
#include "publish/platform/platform.h"
#include "publish/platform/progress.h"
#include "publish/tree/prune.h"
#include "publish/platform/run_program.h"
#include "publish/tree/tree_keys.h"
#include "publish/tree/tree_reader.h"
#include "publish/tree/tree_writer.h"
#include "publish/platform/utf8_path.h"
#include "base/file_io.h"
#include "update/format/preload_record.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

// The folders whose files are named by their content (sizes/ by its manifest's digest),
// all of them read only after a pointer and a manifest name them.
const char* const contentFolders[] = {"objects", "deltas", "packs", "sizes"};
const char* const manifestFolder = "manifests";

struct TreeFile {
    std::string path;  // tree-relative
    std::uint64_t size = 0;
};

bool isServedPath(const std::string& path) {
    for (const char* folder : {"objects/", "deltas/", "packs/", "sizes/", "manifests/"}) {
        if (path.compare(0, std::string(folder).size(), folder) == 0) return true;
    }
    return false;
}

void listFolder(const std::string& tree, const std::string& folder, std::vector<TreeFile>& files) {
    std::error_code code;
    const fs::path root = pathFromUtf8(tree + "/" + folder);
    if (!fs::is_directory(root, code)) return;
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        if (!it->is_regular_file(code)) continue;
        const std::string name = utf8Text(it->path().filename());
        if (isTempName(name)) continue;
        std::uintmax_t size = it->file_size(code);
        if (code) continue;
        std::string relative = utf8Text(fs::relative(it->path(), pathFromUtf8(tree), code));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        files.push_back(TreeFile{relative, size});
    }
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
}

struct Snapshot {
    std::vector<std::pair<std::string, std::string>> pointers;  // name, document
    std::vector<TreeFile> content;                              // objects, deltas, packs and sizes
    std::vector<TreeFile> manifests;
    std::vector<std::string> deletions;  // past their grace, absent from the tree
    // Pointers the tree no longer has (a promoted or superseded "next"): removed at the
    // destinations once "latest" is there, so a mirror ends as the tree is.
    std::vector<std::string> retired;
    // Every channel's pointers the tree knows, present or retired: what is read at each
    // destination before anything is sent.
    std::vector<std::string> pointerNames;
    std::uint64_t waiting = 0;
};

// Pointers are read first: whatever they name was in place before they were written, so
// the content listed after them holds it even while a release runs.
bool takeSnapshot(const PushOptions& options, const std::string& tree, Snapshot& snapshot, std::string& error) {
    std::vector<std::string> pointerNames;
    if (!treePointerNames(tree, pointerNames, error)) return false;
    snapshot.pointerNames = pointerNames;
    for (const std::string& name : pointerNames) {
        bool present = false;
        Latest pointer;
        std::string text;
        if (!readTreePointer(tree, name, present, pointer, error, &text)) return false;
        if (present && !checkPointerChannel(name, pointer, error)) {
            error += "; nothing was pushed";
            return false;
        }
        if (!present) {
            snapshot.retired.push_back(name);
            continue;
        }
        Manifest manifest;
        if (!loadTreeManifest(tree, pointer.manifestDigest, pointer.manifestSize, manifest, error)) {
            error = std::string("\"") + name + "\" of \"" + tree +
                    "\" names a manifest the tree cannot give: " + error + "; nothing was pushed";
            return false;
        }
        const std::vector<std::string> missing = missingObjects(tree, manifest);
        if (!missing.empty()) {
            error = std::string("\"") + name + "\" of \"" + tree + "\" names a release whose objects are missing (" +
                    plural(missing.size(), "object", "objects") + ", the first \"" + missing.front() +
                    "\"); nothing was pushed";
            return false;
        }
        std::string problem;
        if (!checkTreePacks(tree, pointer.manifestDigest, pointer.manifestSize, manifest, problem)) {
            error = std::string("\"") + name + "\" of \"" + tree + "\" names a release that " + problem +
                    "; nothing was pushed";
            return false;
        }
        snapshot.pointers.emplace_back(name, text);
    }
    if (snapshot.pointers.empty()) {
        error = "\"" + tree + "\" has no latest or next pointer; publish a release first";
        return false;
    }
    for (const char* folder : contentFolders) listFolder(tree, folder, snapshot.content);
    listFolder(tree, manifestFolder, snapshot.manifests);

    std::vector<PrunedEntry> pruned;
    if (!loadPruneLog(tree, pruned, error)) return false;
    const std::int64_t grace = static_cast<std::int64_t>(options.graceHours) * 3600;
    std::vector<std::string> due;
    for (const PrunedEntry& entry : pruned) {
        if (!isServedPath(entry.path) || entry.path.find("..") != std::string::npos) continue;
        std::error_code code;
        if (fs::exists(pathFromUtf8(tree + "/" + entry.path), code)) continue;  // published again since
        if (entry.removed + grace <= options.now) {
            due.push_back(entry.path);
        } else {
            ++snapshot.waiting;
        }
    }
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    snapshot.deletions = std::move(due);
    return true;
}

// Helper files for rsync and rclone (the pointers as read, filter lists), removed after.
class ScratchFolder {
public:
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code code;
            fs::remove_all(pathFromUtf8(path_), code);
        }
    }
    bool make(std::string& error) {
        std::error_code code;
        const fs::path base = fs::temp_directory_path(code);
        for (unsigned i = 0; i < 100 && !code; ++i) {
            fs::path candidate = base / ("orv-push-" + std::to_string(currentProcessId()) + "-" + std::to_string(i));
            if (fs::create_directory(candidate, code) && !code) {
                path_ = utf8Text(candidate);
                return true;
            }
        }
        error = "cannot make a scratch folder: " + (code ? code.message() : std::string("all names taken"));
        return false;
    }
    bool write(const std::string& name, const std::string& content, std::string& error) {
        // A channel's pointer keeps its folders ("channels/beta/latest").
        std::error_code code;
        if (name.find('/') != std::string::npos)
            fs::create_directories(pathFromUtf8(path_ + "/" + name.substr(0, name.rfind('/'))), code);
        std::ofstream file(pathFromUtf8(path_ + "/" + name), std::ios::binary | std::ios::trunc);
        file << content;
        file.close();
        if (!file) {
            error = "cannot write \"" + path_ + "/" + name + "\"";
            return false;
        }
        std::string ignored;
        makeServable(path_ + "/" + name, false, ignored);  // rsync -p carries the mode
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A batch of files named by their content, copied where missing before anything names them.
struct ContentBatch {
    const char* label;  // for the progress line
    std::vector<const char*> folders;
    const std::vector<TreeFile>* files;
};

// How files reach one kind of destination. The order of the steps is the Pusher's, the
// same for every kind: both batches of content, then each pointer, then the deletions.
class Destination {
public:
    virtual ~Destination() = default;
    // Whether each step is announced by a progress line (the folder draws its own bar).
    virtual bool announcesSteps() const { return true; }
    // The named pointers (tree-relative: "latest", "channels/beta/next") as the
    // destination serves them now; absent ones are left out.
    virtual bool readPointers(const std::vector<std::string>& names, std::map<std::string, std::string>& found,
                              std::string& error) = 0;
    virtual bool open(std::string& error) = 0;
    virtual bool copy(const ContentBatch& batch, std::string& error) = 0;
    virtual bool put(const std::string& name, const std::string& document, std::string& error) = 0;
    // Pruned files past their grace, and pointers the tree no longer has; deleted counts
    // the pruned files.
    virtual bool remove(const std::vector<std::string>& pruned, const std::vector<std::string>& retired,
                        std::uint64_t& deleted, std::string& error) = 0;
};

class FolderDestination : public Destination {
public:
    FolderDestination(const PushOptions& options, const std::string& tree, const std::string& root, std::uint64_t total,
                      PushSummary& summary)
        : tree_(tree), root_(root), total_(total), summary_(summary), bar_(std::cerr, options.showProgress) {}

    bool announcesSteps() const override { return false; }

    bool readPointers(const std::vector<std::string>& names, std::map<std::string, std::string>& found,
                      std::string& error) override {
        for (const std::string& name : names) {
            const std::string path = root_ + "/" + name;
            std::error_code code;
            if (!fs::exists(pathFromUtf8(path), code)) continue;
            std::string text;
            if (!readFileLimited(path, text, maxLatestSize)) {
                error = "cannot read \"" + path + "\"";
                return false;
            }
            found[name] = std::move(text);
        }
        return true;
    }

    bool open(std::string& error) override {
        std::error_code code;
        if (fs::is_directory(pathFromUtf8(root_), code)) {
            removeLeftovers();
            return true;
        }
        fs::create_directories(pathFromUtf8(root_), code);
        if (code) {
            error = "cannot create the destination folder \"" + root_ + "\": " + code.message();
            return false;
        }
        return makeServable(root_, true, error);
    }

    bool copy(const ContentBatch& batch, std::string& error) override {
        std::error_code code;
        for (const TreeFile& file : *batch.files) {
            ++done_;
            std::uintmax_t there = fs::file_size(pathFromUtf8(root_ + "/" + file.path), code);
            if (!code && there == file.size) continue;  // named by content: same size, same file
            if (!placeFile(file.path, nullptr, error)) return false;
            ++summary_.sent;
            summary_.sentBytes += file.size;
            bar_.show("\"" + root_ + "\": " + std::to_string(done_) + "/" + std::to_string(total_) + " files, " +
                      humanBytes(summary_.sentBytes) + " sent");
        }
        // The content is on disk before anything names it.
        if (hasFileSystemSync()) syncFileSystem(root_);
        return true;
    }

    bool put(const std::string& name, const std::string& document, std::string& error) override {
        bar_.clear();
        std::string there;
        if (readFileLimited(root_ + "/" + name, there, maxLatestSize) && there == document) return true;
        if (!placeFile(name, &document, error)) return false;
        syncFolder(root_);
        return true;
    }

    bool remove(const std::vector<std::string>& pruned, const std::vector<std::string>& retired, std::uint64_t& deleted,
                std::string&) override {
        bar_.clear();
        std::error_code code;
        for (const std::string& path : pruned) {
            const fs::path target = pathFromUtf8(root_ + "/" + path);
            if (fs::is_regular_file(target, code) && fs::remove(target, code)) ++deleted;
        }
        for (const std::string& name : retired) {
            const fs::path target = pathFromUtf8(root_ + "/" + name);
            if (fs::is_regular_file(target, code)) fs::remove(target, code);
        }
        return true;
    }

private:
    // The twins a killed push left: ours by their name, and of no process still running
    // (a push running beside this one keeps its own).
    void removeLeftovers() {
        std::error_code code;
        auto leftover = [](const std::string& name) {
            if (!isTempName(name)) return false;
            const std::size_t mark = name.rfind(".tmp-") + 5;
            std::uint64_t id = 0;
            const std::size_t dash = name.find('-', mark);
            if (!parseDecimal(std::string_view(name).substr(mark, dash - mark), id)) return false;
            return id == currentProcessId() || !processRunning(static_cast<unsigned long>(id));
        };
        std::vector<fs::path> found;
        for (fs::directory_iterator it(pathFromUtf8(root_), code), end; !code && it != end; it.increment(code)) {
            if (it->is_regular_file(code) && leftover(utf8Text(it->path().filename()))) found.push_back(it->path());
        }
        code.clear();
        for (const char* folder : {"objects", "deltas", "packs", "sizes", "manifests"}) {
            const fs::path top = pathFromUtf8(root_ + "/" + folder);
            for (fs::recursive_directory_iterator it(top, code), end; !code && it != end; it.increment(code)) {
                if (it->is_regular_file(code) && leftover(utf8Text(it->path().filename()))) {
                    found.push_back(it->path());
                }
            }
            code.clear();
        }
        for (const fs::path& path : found) {
            if (fs::remove(path, code)) ++summary_.leftovers;
        }
    }

    bool makeFolders(const std::string& relative, std::string& error) {
        std::string folder = relative.substr(0, relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/'));
        if (folder.empty() || made_.count(folder)) return true;
        std::error_code code;
        fs::create_directories(pathFromUtf8(root_ + "/" + folder), code);
        if (code) {
            error = "cannot create \"" + root_ + "/" + folder + "\": " + code.message();
            return false;
        }
        for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
            if (!makeServable(root_ + "/" + folder.substr(0, end), true, error)) return false;
            if (end == std::string::npos) break;
        }
        made_.insert(folder);
        return true;
    }

    // Copied to a twin, then renamed: the name appears complete or not at all.
    bool placeFile(const std::string& relative, const std::string* content, std::string& error) {
        if (!makeFolders(relative, error)) return false;
        const std::string target = root_ + "/" + relative;
        const std::string twin =
            target + ".tmp-" + std::to_string(currentProcessId()) + "-" + std::to_string(counter_++);
        std::error_code code;
        if (content) {
            std::ofstream file(pathFromUtf8(twin), std::ios::binary | std::ios::trunc);
            file << *content;
            file.close();
            if (!file) code = std::make_error_code(std::errc::io_error);
        } else {
            fs::copy_file(pathFromUtf8(tree_ + "/" + relative), pathFromUtf8(twin),
                          fs::copy_options::overwrite_existing, code);
        }
        if (code) {
            fs::remove(pathFromUtf8(twin), code);
            error = "cannot copy \"" + relative + "\" to \"" + root_ + "\"";
            return false;
        }
        if (!makeServable(twin, false, error) || !moveFileReplacing(twin, target, false)) {
            if (error.empty()) error = "cannot move \"" + twin + "\" into place";
            fs::remove(pathFromUtf8(twin), code);
            return false;
        }
        return true;
    }

    const std::string& tree_;
    const std::string root_;
    const std::uint64_t total_;  // files of both batches, for the bar
    PushSummary& summary_;
    TerminalProgress bar_;
    std::uint64_t done_ = 0;
    std::set<std::string> made_;
    unsigned counter_ = 0;
};

// rsync and rclone: a program run per step, the pointers written out as read into a
// scratch folder first (so a pointer that changes meanwhile is not what goes out).
class ProgramDestination : public Destination {
public:
    ProgramDestination(const PushOptions& options, const std::string& tree, const std::string& target,
                       bool servableCreation = false)
        : options_(options), tree_(tree), target_(target), servableCreation_(servableCreation) {}

    bool open(std::string&) override { return true; }

protected:
    bool run(const std::vector<std::string>& argv, std::string& error) {
        std::optional<ServableCreation> servable;
        if (servableCreation_) servable.emplace();
        return options_.run ? options_.run(argv, error) : runProgram(argv, error);
    }

    // Runs the program that copies the destination's pointers into the scratch folder
    // "there" (the last argument that folder's path), then reads what arrived. The
    // program's status `absent` says the destination does not exist yet.
    bool readThere(std::vector<std::string> argv, int absent, const std::vector<std::string>& names,
                   std::map<std::string, std::string>& found, std::string& error) {
        if (scratch_.path().empty() && !scratch_.make(error)) return false;
        const std::string there = scratch_.path() + "/there";
        std::error_code code;
        fs::create_directory(pathFromUtf8(there), code);
        argv.push_back(there + "/");
        if (!run(argv, error)) {
            const std::string tail = " exited with status " + std::to_string(absent);
            if (error.size() < tail.size() || error.compare(error.size() - tail.size(), tail.size(), tail) != 0) {
                error = "cannot read its latest and next: " + error;
                return false;
            }
            error.clear();
            return true;
        }
        for (const std::string& name : names) {
            const std::string path = there + "/" + name;
            if (!fs::exists(pathFromUtf8(path), code)) continue;
            std::string text;
            if (!readFileLimited(path, text, maxLatestSize)) {
                error = "cannot read its " + name + " (larger than a launcher reads)";
                return false;
            }
            found[name] = std::move(text);
        }
        return true;
    }

    // The file in the scratch folder, made on first use; its path in path.
    bool writeScratch(const std::string& name, const std::string& content, std::string& path, std::string& error) {
        if (scratch_.path().empty() && !scratch_.make(error)) return false;
        if (!scratch_.write(name, content, error)) return false;
        path = scratch_.path() + "/" + name;
        return true;
    }

    // The tree's folders of the batch that exist (rsync refuses a missing source).
    std::vector<std::string> presentFolders(const ContentBatch& batch) const {
        std::vector<std::string> folders;
        for (const char* folder : batch.folders) {
            std::error_code code;
            if (fs::is_directory(pathFromUtf8(tree_ + "/" + folder), code)) folders.push_back(folder);
        }
        return folders;
    }

    const PushOptions& options_;
    const std::string& tree_;
    const std::string target_;

private:
    ScratchFolder scratch_;
    const bool servableCreation_;
};

class RsyncDestination : public ProgramDestination {
public:
    RsyncDestination(const PushOptions& options, const std::string& tree, const std::string& target)
        : ProgramDestination(options, tree, target), dest_(target.back() == '/' ? target : target + "/") {}

    bool copy(const ContentBatch& batch, std::string& error) override {
        const std::vector<std::string> folders = presentFolders(batch);
        if (folders.empty()) return true;
        // -p with --chmod: the server's files are readable by its web server whatever
        // the umask on either side. -R keeps the path after "/./".
        std::vector<std::string> argv = {options_.rsync, "-rR", "-p", "--chmod=D755,F644", "--exclude=*.tmp-*"};
        if (options_.showProgress) argv.push_back("--info=progress2");
        argv.push_back("--ignore-existing");  // named by content: present is complete
        for (const std::string& folder : folders) argv.push_back(tree_ + "/./" + folder);
        argv.push_back(dest_);
        return run(argv, error);
    }

    // Status 23: the folder is not there (a first push), rsync's partial transfer.
    bool readPointers(const std::vector<std::string>& names, std::map<std::string, std::string>& found,
                      std::string& error) override {
        // Each pointer and the folders on its way: rsync does not look into an excluded folder.
        std::vector<std::string> argv = {options_.rsync, "-r"};
        std::set<std::string> included;
        for (const std::string& name : names) {
            for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
                if (included.insert(name.substr(0, slash + 1)).second)
                    argv.push_back("--include=/" + name.substr(0, slash + 1));
            }
            argv.push_back("--include=/" + name);
        }
        argv.push_back("--exclude=*");
        argv.push_back(dest_);
        return readThere(argv, 23, names, found, error);
    }

    bool put(const std::string& name, const std::string& document, std::string& error) override {
        std::string path;
        if (!writeScratch(name, document, path, error)) return false;
        // One at a time, in order; --checksum: a pointer of the same size is still new.
        if (name.find('/') == std::string::npos)
            return run({options_.rsync, "-p", "--chmod=F644", "--checksum", path, dest_}, error);
        // A channel's pointer: -R makes its folders at the destination from the path after "/./".
        return run({options_.rsync, "-R", "-p", "--chmod=D755,F644", "--checksum",
                    path.substr(0, path.size() - name.size()) + "./" + name, dest_},
                   error);
    }

    // Only the listed files: every other name is excluded, and rsync never deletes an
    // excluded file. Each listed file's folders are included so that rsync looks there.
    bool remove(const std::vector<std::string>& pruned, const std::vector<std::string>& retired, std::uint64_t& deleted,
                std::string& error) override {
        std::set<std::string> folders;
        std::string filter;
        for (const std::string& path : retired) {
            for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
                if (folders.insert(path.substr(0, cut)).second) filter += "+ /" + path.substr(0, cut) + "/\n";
            }
            filter += "+ /" + path + "\n";
        }
        for (const std::string& path : pruned) {
            for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
                if (folders.insert(path.substr(0, cut)).second) filter += "+ /" + path.substr(0, cut) + "/\n";
            }
            filter += "+ /" + path + "\n";
        }
        filter += "- *\n";
        std::string path;
        if (!writeScratch("delete.filter", filter, path, error)) return false;
        if (!run({options_.rsync, "-r", "--delete", "--existing", "--ignore-existing", "--filter=merge " + path,
                  tree_ + "/", dest_},
                 error)) {
            return false;
        }
        deleted += pruned.size();
        return true;
    }

private:
    const std::string dest_;  // with a trailing "/": into the folder, never as it
};

// rclone writes files with the process's umask and no mode option of its own: it runs
// with one that leaves them readable by the web server.
class RcloneDestination : public ProgramDestination {
public:
    RcloneDestination(const PushOptions& options, const std::string& tree, const std::string& target)
        : ProgramDestination(options, tree, target, true) {}

    // Status 3: rclone's "directory not found" (a first push to a folder remote).
    bool readPointers(const std::vector<std::string>& names, std::map<std::string, std::string>& found,
                      std::string& error) override {
        std::vector<std::string> argv = {options_.rclone, "copy", target_, "--retries", "1"};
        std::size_t depth = 1;
        for (const std::string& name : names) {
            depth = std::max<std::size_t>(depth, std::count(name.begin(), name.end(), '/') + 1);
            argv.push_back("--filter");
            argv.push_back("+ /" + name);
        }
        argv.push_back("--filter");
        argv.push_back("- *");
        argv.push_back("--max-depth");
        argv.push_back(std::to_string(depth));
        return readThere(argv, 3, names, found, error);
    }

    bool copy(const ContentBatch& batch, std::string& error) override {
        std::vector<std::string> argv = {
            options_.rclone,       "copy",     tree_,      target_, "--size-only", "--header-upload",
            immutableCacheControl, "--filter", "- *.tmp-*"};
        if (options_.showProgress) argv.push_back("--progress");
        for (const char* folder : batch.folders) {
            argv.push_back("--filter");
            argv.push_back(std::string("+ /") + folder + "/**");
        }
        argv.push_back("--filter");
        argv.push_back("- *");
        return run(argv, error);
    }

    bool put(const std::string& name, const std::string& document, std::string& error) override {
        std::string path;
        if (!writeScratch(name, document, path, error)) return false;
        const char last = target_.back();
        const std::string remote = target_ + (last == ':' || last == '/' ? "" : "/") + name;
        // Uploaded beside its place, then moved there: a rename where the backend has one
        // (local, SFTP, WebDAV), a server-side copy on object stores, whose objects appear
        // whole anyway. A twin a killed push leaves is never read by a launcher.
        const std::string twin =
            remote + ".tmp-" + std::to_string(currentProcessId()) + "-" + std::to_string(counter_++);
        return run({options_.rclone, "copyto", path, twin, "--ignore-times", "--header-upload", pointerCacheControl},
                   error) &&
               run({options_.rclone, "moveto", twin, remote, "--ignore-times", "--header-upload", pointerCacheControl},
                   error);
    }

    bool remove(const std::vector<std::string>& pruned, const std::vector<std::string>& retired, std::uint64_t& deleted,
                std::string& error) override {
        std::string list;
        for (const std::string& name : retired) list += name + "\n";
        for (const std::string& path : pruned) list += path + "\n";
        std::string path;
        if (!writeScratch("delete.list", list, path, error)) return false;
        if (!run({options_.rclone, "delete", target_, "--files-from", path}, error)) return false;
        deleted += pruned.size();
        return true;
    }

private:
    unsigned counter_ = 0;
};

// The push order, written once for every kind of destination.
class Pusher {
public:
    Pusher(const PushOptions& options, const std::string& tree, const Snapshot& snapshot, PushSummary& summary,
           const std::function<void(const std::string&)>& progress)
        : options_(options), tree_(tree), snapshot_(snapshot), summary_(summary), progress_(progress) {}

    std::unique_ptr<Destination> make(const PushTarget& target) {
        switch (target.kind) {
            case DestinationKind::Rsync:
                ++summary_.programs;
                return std::make_unique<RsyncDestination>(options_, tree_, target.target);
            case DestinationKind::Rclone:
                ++summary_.programs;
                return std::make_unique<RcloneDestination>(options_, tree_, target.target);
            case DestinationKind::Folder:
            case DestinationKind::Unsupported:
                break;
        }
        ++summary_.folders;
        return std::make_unique<FolderDestination>(options_, tree_, target.target,
                                                   snapshot_.content.size() + snapshot_.manifests.size(), summary_);
    }

    bool push(Destination* dest, const PushTarget& target, std::string& error) {
        const std::string where = "\"" + target.target + "\": ";
        auto step = [&](const std::string& line) {
            if (progress_ && dest->announcesSteps()) progress_(where + line);
        };
        if (!dest->open(error)) return false;
        const ContentBatch batches[] = {{"objects, deltas, packs and sizes",
                                         {std::begin(contentFolders), std::end(contentFolders)},
                                         &snapshot_.content},
                                        {"manifests", {manifestFolder}, &snapshot_.manifests}};
        for (const ContentBatch& batch : batches) {
            step(batch.label);
            if (!dest->copy(batch, error)) return false;
        }
        for (const auto& [name, document] : snapshot_.pointers) {
            step(name);
            if (!dest->put(name, document, error)) return false;
        }
        step(deletionNote());
        return dest->remove(snapshot_.deletions, snapshot_.retired, summary_.deleted, error);
    }

private:
    std::string deletionNote() const {
        std::string note = "deleting";
        if (!snapshot_.deletions.empty()) {
            note += " " + plural(snapshot_.deletions.size(), "pruned file", "pruned files");
            if (!snapshot_.retired.empty()) note += ",";
        }
        for (const std::string& name : snapshot_.retired) note += " " + name + " if there (none in the tree)";
        return note;
    }

    const PushOptions& options_;
    const std::string& tree_;
    const Snapshot& snapshot_;
    PushSummary& summary_;
    const std::function<void(const std::string&)>& progress_;
};

// What a destination may be replaced with: the tree's own pointers, the keys that signed
// them and every manifest it has held.
struct TreeFacts {
    std::map<std::string, Latest> pointers;
    bool keysKnown = false;
    std::vector<Ed25519PublicKey> keys;
    std::set<std::string> manifests;  // held, pruned or named by a release record
};

bool readTreeFacts(const std::string& tree, const Snapshot& snapshot, TreeFacts& facts, std::string& error) {
    for (const auto& [name, text] : snapshot.pointers) {
        LatestFault fault = LatestFault::Unsigned;
        Latest fields;
        if (parseLatestFields(text, fields, fault)) facts.pointers[name] = fields;
    }
    if (!loadTreeKeys(tree, facts.keysKnown, facts.keys, error)) return false;
    const std::string prefix = std::string(manifestFolder) + "/";
    for (const TreeFile& file : snapshot.manifests) facts.manifests.insert(file.path.substr(prefix.size()));
    std::vector<PrunedEntry> pruned;
    if (!loadPruneLog(tree, pruned, error)) return false;
    for (const PrunedEntry& entry : pruned) {
        if (entry.path.compare(0, prefix.size(), prefix) == 0) facts.manifests.insert(entry.path.substr(prefix.size()));
    }
    std::vector<ReleaseRecord> history;
    if (!loadReleaseHistory(tree, history, error)) return false;
    for (const ReleaseRecord& record : history) facts.manifests.insert(record.manifestDigest);
    return true;
}

// Why the pointer `name` a destination serves must not be replaced by this tree's, or
// empty. A pointer the destination holds damaged is replaced without a word.
std::string replacementRefusal(const TreeFacts& facts, const std::string& name, const std::string& document) {
    Latest there;
    LatestFault fault = LatestFault::Unsigned;
    if (!parseLatestFields(document, there, fault)) return std::string();
    const std::string what = name == nextPointerName ? std::string("its staged release (next)")
                             : name == latestName    ? std::string("its latest")
                                                     : "its " + name;
    const std::string version = std::to_string(there.version);
    const auto mine = facts.pointers.find(name);
    if (mine != facts.pointers.end() && mine->second.version < there.version) {
        return what + " is version " + version + ", newer than this tree's " + std::to_string(mine->second.version) +
               ": the tree is an older copy, and every launcher that has " + version + " would refuse " +
               std::to_string(mine->second.version);
    }
    if (facts.keysKnown) {
        Latest ignored;
        std::string why;
        if (!parseLatest(document, facts.keys, ignored, why)) {
            return what + " (version " + version + ") is signed with a key this tree never signed with (" +
                   treeKeysPath +
                   " lists its keys): launchers that trust only that key would refuse every pointer "
                   "of this tree";
        }
    }
    if (!facts.manifests.count(there.manifestDigest)) {
        return what + " names version " + version + " with the manifest " + there.manifestDigest +
               ", which this tree never held: it was published from another tree";
    }
    return std::string();
}

}  // namespace

PushTarget parseDestination(const std::string& text) {
    PushTarget dest;
    dest.target = text;
    if (text.compare(0, 7, "rclone:") == 0) {
        dest.kind = DestinationKind::Rclone;
        dest.target = text.substr(7);
        return dest;
    }
    if (text.compare(0, 8, "rsync://") == 0) {
        dest.kind = DestinationKind::Rsync;
        return dest;
    }
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos && scheme > 0 && text.find('/') == scheme + 1) {
        dest.kind = DestinationKind::Unsupported;
        return dest;
    }
    const std::size_t colon = text.find(':');
    const std::size_t slash = text.find('/');
    // "C:\..." and "C:/..." stay folders on Windows.
    const bool drive = colon == 1 && text.size() > 2 && (text[2] == '\\' || text[2] == '/');
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash) && !drive) {
        dest.kind = DestinationKind::Rsync;
    }
    return dest;
}

bool pushTree(const PushOptions& options, PushSummary& summary, std::string& error,
              const std::function<void(const std::string&)>& progress) {
    summary = PushSummary();
    const std::string tree = treeRoot(options.tree);
    if (!checkTreeFolder(tree, error)) return false;
    if (options.destinations.empty()) {
        error = "no destination given";
        return false;
    }
    std::vector<PushTarget> dests;
    for (const std::string& text : options.destinations) {
        PushTarget dest = parseDestination(text);
        if (dest.target.empty()) {
            error = "\"" + text + "\" names no destination";
            return false;
        }
        if (dest.kind == DestinationKind::Unsupported) {
            error = "\"" + text +
                    "\" is a URL push cannot write to; for an object store give rclone:REMOTE:BUCKET/PATH (REMOTE "
                    "as \"rclone config\" names it), for a server rsync://HOST/MODULE/PATH or HOST:PATH";
            return false;
        }
        if (dest.kind == DestinationKind::Folder && isInsideFolder(dest.target, tree)) {
            error = "the destination \"" + text + "\" lies inside the tree \"" + tree + "\"";
            return false;
        }
        dests.push_back(dest);
    }
    Snapshot snapshot;
    if (!takeSnapshot(options, tree, snapshot, error)) return false;
    for (const auto* list : {&snapshot.content, &snapshot.manifests}) {
        for (const TreeFile& file : *list) {
            ++summary.files;
            summary.bytes += file.size;
        }
    }
    summary.waiting = snapshot.waiting;
    for (const auto& pointer : snapshot.pointers) summary.pointers.push_back(pointer.first);
    TreeFacts facts;
    if (!options.force && !readTreeFacts(tree, snapshot, facts, error)) return false;
    Pusher pusher(options, tree, snapshot, summary, progress);
    std::vector<std::unique_ptr<Destination>> opened;
    for (const PushTarget& dest : dests) opened.push_back(pusher.make(dest));
    // Every destination is read before any is written: one that must not be replaced
    // stops the push before the others move.
    for (std::size_t i = 0; i < dests.size() && !options.force; ++i) {
        if (progress) progress("\"" + dests[i].target + "\": reading its latest and next");
        std::map<std::string, std::string> there;
        if (!opened[i]->readPointers(snapshot.pointerNames, there, error)) {
            error = "\"" + options.destinations[i] + "\": " + error + "; nothing was pushed";
            return false;
        }
        for (const auto& [name, document] : there) {
            const std::string refusal = replacementRefusal(facts, name, document);
            if (refusal.empty()) continue;
            error = "\"" + options.destinations[i] + "\": " + refusal +
                    ".\nNothing was pushed. Push from the tree that published what it serves, or give --force to "
                    "replace it with this tree's release";
            return false;
        }
    }
    for (std::size_t i = 0; i < dests.size(); ++i) {
        if (!pusher.push(opened[i].get(), dests[i], error)) {
            error = "\"" + options.destinations[i] + "\": " + error +
                    "; its pointers were not moved past what it holds (run the same push again)";
            return false;
        }
    }
    return true;
}

}  // namespace orv::publish
