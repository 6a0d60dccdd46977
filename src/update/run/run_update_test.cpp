#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/format/manifest.h"

namespace orv {
namespace {

Manifest withPaths(const std::vector<std::string>& paths) {
    Manifest manifest;
    for (const auto& path : paths) manifest.files.push_back(ManifestFile{path, std::string(64, 'a'), 0, {}});
    return manifest;
}

// A file built into "x.orvnew" must not be another file of the release: the later move
// would put one file's bytes under the other's name and commit it as current.
TEST(RunSideNames, PathThatIsAnotherPathsStagingOrSideNameIsFound) {
    struct Row {
        std::vector<std::string> paths;
        std::string clash;
    };
    const Row rows[] = {
        {{"data/x.bin", "data/x.bin.orvnew"}, "data/x.bin.orvnew"},
        {{"data/x.bin.orvnew", "data/x.bin"}, "data/x.bin.orvnew"},
        {{"ORV Kelvane.exe", "ORV Kelvane.exe.orvold"}, "ORV Kelvane.exe.orvold"},
        {{"Data/X.bin", "data/x.BIN.OrvNew"}, "data/x.BIN.OrvNew"},
        // Chains: the first clashing path in manifest order.
        {{"a", "a.orvnew", "a.orvnew.orvnew"}, "a.orvnew"},
        // A file and a folder of one name.
        {{"data", "data/x.bin"}, "data/x.bin"},
        {{"Data/Sub/x.bin", "init.lua", "data/sub"}, "Data/Sub/x.bin"},
        // Alone, or with a name that only looks alike, such files are ordinary game files.
        {{"data/x.bin.orvnew"}, ""},
        {{"data/x.bin", "data/x.bin.orvnew2", "data/x.binorvnew", "other/x.bin.orvnew"}, ""},
        {{".orvnew", "b.orvold"}, ""},
        {{"data.bin", "data/x.bin", "dat/a"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.paths.front());
        EXPECT_EQ(sideNameClash(withPaths(row.paths)), row.clash);
    }
}

}  // namespace
}  // namespace orv
