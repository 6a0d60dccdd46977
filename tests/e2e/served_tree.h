// What a release tree served by nginx holds, what the update run asked of it and what
// it made of the game folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/nginx.h"
#include "testing/temp_dir.h"

namespace orv::testing {

// The stored objects of a tree, in path order.
inline std::vector<std::filesystem::path> objectFiles(const std::string& tree) {
    std::vector<std::filesystem::path> objects;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree + "/objects"))
        if (entry.is_regular_file()) objects.push_back(entry.path());
    std::sort(objects.begin(), objects.end());
    return objects;
}

// Object requests the server answered, from its `from`-th request on.
inline std::size_t objectRequests(const NginxServer& nginx, std::size_t from = 0) {
    const auto log = nginx.accessLog();
    std::size_t count = 0;
    for (std::size_t i = from; i < log.size(); ++i) count += log[i].uri.rfind("/objects/", 0) == 0;
    return count;
}

// Delta object requests ("/deltas/xx/<digest>", not the indexes) from the `from`-th request on.
inline std::size_t deltaObjectRequests(const NginxServer& nginx, std::size_t from = 0) {
    const auto log = nginx.accessLog();
    std::size_t count = 0;
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::string& uri = log[i].uri;
        count += uri.rfind("/deltas/", 0) == 0 && uri.find('/', 8) != std::string::npos;
    }
    return count;
}

// Every file below a game folder with its content, the launcher's private folder aside.
inline std::map<std::string, std::string> gameFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
        if (relative.rfind("launcher-data/", 0) != 0) files[relative] = readFile(entry.path().string());
    }
    return files;
}

}  // namespace orv::testing
