#include "base/fs.h"

#include "base/text.h"

namespace orv {

bool makeParentDirs(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && !makeDir(path.substr(0, i))) return false;
    }
    return true;
}

bool makeParentDirs(const std::string& path, std::vector<std::string>& created) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        bool made = false;
        if (!makeDir(path.substr(0, i), made)) return false;
        if (made) created.push_back(path.substr(0, i));
    }
    return true;
}

bool fileExists(const std::string& path) {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    return statFile(path, size, mtime);
}

bool isOwnExecutable(const std::string& path, const std::string& ownName) {
    if (path.find('/') != std::string::npos || !equalsIgnoreCase(path, ownName)) return false;
    // Named like the running program is not enough: orv-update run from elsewhere would
    // swap a release file of its name through ".orvold" and leave that side file for good.
    FileIdentity file;
    FileIdentity own;
    return fileIdentity(path, file) && ownExecutableIdentity(own) && file == own;
}

bool moveReplace(const std::string& from, const std::string& to, std::string& error) {
    clearReadOnly(to);
    keepPermissions(to, from);
    if (moveFileReplacing(from, to, true)) return true;
    error = lastErrorText();
    return false;
}

namespace {
// The folders of the tree, outer ones first; false (last error set) when it holds
// anything else.
bool collectFolders(const std::string& path, std::vector<std::string>& folders) {
    std::vector<std::string> inside;
    if (!listSubfolders(path, inside)) return false;
    folders.push_back(path);
    for (const auto& folder : inside) {
        if (!collectFolders(folder, folders)) return false;
    }
    return true;
}
}  // namespace

bool removeEmptyFolders(const std::string& path) {
    // Nothing is removed unless the whole tree can go.
    std::vector<std::string> folders;
    if (!collectFolders(path, folders)) return false;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (!removeEmptyFolder(*it)) return false;
    }
    return true;
}

}  // namespace orv
