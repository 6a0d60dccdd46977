// The base window of a delta: the old file's chunks around where a run of new chunks maps,
// within the limit, whole chunks only.
#include "publish/make/delta_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::publish {
namespace {

// An old file of chunks of the given sizes (digests are only told apart by their place).
ManifestFile fileOf(const std::vector<std::uint64_t>& sizes) {
    ManifestFile file;
    file.path = "bin/game.exe";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        file.chunks.push_back({std::string(64, static_cast<char>('a' + i % 26)) + std::to_string(i), sizes[i]});
        file.size += sizes[i];
    }
    return file;
}

std::uint64_t windowBytes(const ManifestFile& file, std::pair<std::size_t, std::size_t> window) {
    std::uint64_t total = 0;
    for (std::size_t i = window.first; i < window.second; ++i) total += file.chunks[i].size;
    return total;
}

TEST(DeltaWindow, TheWindowHoldsWhereTheRunMapsAndGrowsAwayFromTheFileEnds) {
    // Twenty chunks of 1000 bytes but two of 1500, so that chunk edges and byte bounds differ.
    std::vector<std::uint64_t> sizes(20, 1000);
    sizes[3] = sizes[16] = 1500;
    const ManifestFile file = fileOf(sizes);
    const FileLayout old = layoutOf(file);
    const std::uint64_t end = file.size;  // 21000
    struct Row {
        const char* name;
        std::uint64_t from, to, limit;
        std::size_t first, last;  // chunks the window must hold, [first, last)
    };
    const Row rows[] = {
        // The run maps onto the last two chunks: the window ends with the file.
        {"at the file's end", end - 2000, end, 8000, 20 - 2, 20},
        {"past the file's end", end + 500, end + 4000, 8000, 19, 20},
        {"at the file's start", 0, 1800, 8000, 0, 2},
        {"in the middle", 9000, 11000, 8000, 8, 11},
        {"a point in the middle", 10500, 10500, 4000, 10, 11},
        // Wider than the limit: the middle of it.
        {"wider than the limit", 2000, 20000, 4000, 10, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto window = chooseBase(old, row.from, row.to, row.limit);
        EXPECT_LE(window.first, row.first);
        EXPECT_GE(window.second, row.last);
        EXPECT_LT(window.first, window.second);
        EXPECT_LE(window.second, file.chunks.size());
        const std::uint64_t bytes = windowBytes(file, window);
        EXPECT_LE(bytes, row.limit);
        // Filled to within one chunk of the limit: nothing is given away that fits.
        EXPECT_GT(bytes + 1500, row.limit);
    }
}

TEST(DeltaWindow, AWindowAgainstTheEndIsFilledTowardTheStart) {
    std::vector<std::uint64_t> sizes(30, 700);
    sizes[29] = 333;  // a last chunk holds what remains
    const ManifestFile file = fileOf(sizes);
    const FileLayout old = layoutOf(file);
    const auto window = chooseBase(old, file.size - 1033, file.size, 8000);
    EXPECT_EQ(window, std::make_pair(std::size_t{19}, std::size_t{30}));
    EXPECT_EQ(windowBytes(file, window), 333u + 10 * 700);
}

TEST(DeltaWindow, GrowsEvenlyOnBothSides) {
    const ManifestFile file = fileOf(std::vector<std::uint64_t>(41, 1000));
    const FileLayout old = layoutOf(file);
    const auto window = chooseBase(old, 20000, 21000, 9000);
    EXPECT_EQ(window, std::make_pair(std::size_t{16}, std::size_t{25}));
}

}  // namespace
}  // namespace orv::publish
