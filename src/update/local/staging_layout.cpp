#include "update/local/staging_layout.h"

#include <cstdio>
#include <vector>

#include "base/fs.h"
#include "update/format/private_folder.h"

namespace orv {

namespace {

const std::string& stagingFolder() {
    static const std::string folder = dataPath("tmp");
    return folder;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A whole SHA-256 digest in lowercase hex: what an older launcher named a staged chunk.
bool isDigestName(std::string_view name) {
    if (name.size() != 64) return false;
    for (char c : name) {
        if (!isLowerHex(c)) return false;
    }
    return true;
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The staging folder's subfolders of the layout, as paths. (listSubfolders also answers
// false when files stand beside them, as the flat ones of older launchers do; the folders
// it found are what counts.)
std::vector<std::string> subfolders() {
    std::vector<std::string> all;
    listSubfolders(stagingFolder(), all);
    std::vector<std::string> ours;
    for (auto& path : all) {
        if (isStagingSubfolderName(nameOf(path))) ours.push_back(std::move(path));
    }
    return ours;
}

// Everything in a folder, the folders inside it, and the folder itself.
void removeTree(const std::string& folder) {
    std::vector<std::string> names;
    if (listFiles(folder, names)) {
        for (const auto& name : names) deleteFile(folder + "/" + name);
    }
    std::vector<std::string> inner;
    listSubfolders(folder, inner);
    for (const auto& path : inner) removeTree(path);
    removeEmptyFolder(folder);
}

}  // namespace

bool isStagingSubfolderName(std::string_view name) {
    return name.size() == 2 && isLowerHex(name[0]) && isLowerHex(name[1]);
}

std::string stagedObjectPath(std::string_view name) {
    std::string path = stagingFolder();
    path += '/';
    path += name.substr(0, 2);
    path += '/';
    path += name;
    return path;
}

bool writeStagedObject(const std::string& path, std::string_view content, std::string* detail) {
    std::FILE* file = openFile(path, "wb");
    if (!file) {
        // The subfolder is made by the first object that goes into it: asking for it
        // before every write would cost a look-up each.
        const std::size_t cut = path.rfind('/');
        if (cut == std::string::npos || !makeDir(path.substr(0, cut)) || !(file = openFile(path, "wb"))) {
            if (detail) *detail = lastErrorText();
            return false;
        }
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // The cause is taken before the clean-up, which sets an error of its own.
    const std::string cause = written ? std::string() : lastErrorText();
    if (std::fclose(file) != 0 || !written) {
        if (detail) *detail = written ? lastErrorText() : cause;
        deleteFile(path);
        return false;
    }
    return true;
}

void adoptFlatStaging() {
    std::vector<std::string> names;
    if (!listFiles(stagingFolder(), names)) return;
    std::unordered_set<std::string> made;
    for (const auto& name : names) {
        if (!isDigestName(name)) continue;
        const std::string to = stagedObjectPath(name);
        const std::string sub = to.substr(0, to.rfind('/'));
        if (!made.count(sub)) {
            if (!makeDir(sub)) continue;
            made.insert(sub);
        }
        // Not written through: a move lost to a power loss leaves the chunk flat, and the
        // next run moves it again.
        moveFileReplacing(stagingFolder() + "/" + name, to, false);
    }
}

void listStagedNames(std::unordered_set<std::string>& names) {
    std::vector<std::string> found;
    if (listFiles(stagingFolder(), found)) {
        for (auto& name : found) {
            if (isDigestName(name)) names.insert(std::move(name));
        }
    }
    for (const auto& sub : subfolders()) {
        if (!listFiles(sub, found)) continue;
        for (auto& name : found) names.insert(std::move(name));
    }
}

void removeStagingDebris() {
    // A file under a subfolder's name would refuse that subfolder.
    std::vector<std::string> files;
    if (listFiles(stagingFolder(), files)) {
        for (const auto& name : files) {
            if (isStagingSubfolderName(name)) deleteFile(stagingFolder() + "/" + name);
        }
    }
    std::vector<std::string> all;
    listSubfolders(stagingFolder(), all);
    for (const auto& path : all) {
        if (!isStagingSubfolderName(nameOf(path))) {
            removeTree(path);
            continue;
        }
        std::vector<std::string> inner;
        listSubfolders(path, inner);
        for (const auto& folder : inner) removeTree(folder);
    }
}

void clearStagedObjects() {
    for (const auto& sub : subfolders()) removeTree(sub);
}

}  // namespace orv
