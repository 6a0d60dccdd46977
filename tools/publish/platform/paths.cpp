/*
 * Compares paths part by part, after isInsideFolder has made both absolute and resolved links in
 * whatever part of them exists.
 */
#include "publish/platform/paths.h"

#include <filesystem>
#include <system_error>

#include "publish/platform/utf8_path.h"

namespace orv::publish {

namespace fs = std::filesystem;

bool startsWithPath(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        // Whole parts are compared, not characters: "/tree2" is not inside "/tree". An inner path
        // that ends first is not inside either, while equal paths are.
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool isInsideFolder(const std::string& inner, const std::string& outer) {
    std::error_code code;
    fs::path a = fs::weakly_canonical(fs::absolute(pathFromUtf8(inner), code), code);
    fs::path b = fs::weakly_canonical(fs::absolute(pathFromUtf8(outer), code), code);
    if (code) return false;
    // A trailing separator leaves an empty last element; drop it for the comparison.
    if (!b.empty() && b.filename().empty()) b = b.parent_path();
    return startsWithPath(a, b);
}

}  // namespace orv::publish
