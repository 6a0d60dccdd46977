#include "update/format/preload_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

std::string digest(char c) { return std::string(64, c); }

TEST(PreloadRecord, RoundTripAndRefusals) {
    const PreloadRecord record{7, digest('e'), {digest('1'), digest('2')}, {digest('d')}};
    const std::string text = formatPreloadRecord(record);
    EXPECT_EQ(text, "ORVPRELOAD 1\nversion 7\nmanifest " + digest('e') + "\nC " + digest('1') + "\nC " + digest('2') +
                        "\nD " + digest('d') + "\n");
    PreloadRecord read;
    ASSERT_TRUE(parsePreloadRecord(text, read));
    EXPECT_EQ(read, record);
    // A record that is not ours names nothing to keep.
    for (const std::string& bad : std::vector<std::string>{std::string(), "ORVSTATE 1\n", "ORVPRELOAD 1\nversion 7\n",
                                                           text + "C ../../game.exe\n", text + "D ../x\n",
                                                           "ORVPRELOAD 1\nversion x\nmanifest " + digest('e')}) {
        PreloadRecord untouched = record;
        EXPECT_FALSE(parsePreloadRecord(bad, untouched)) << bad;
        EXPECT_EQ(untouched, record);
    }
}

// Only what the update to the staged release would download: the chunks of the files
// whose content changes, less those the same paths hold now; each once. Staged objects
// and deltas against what the folder holds are taken as the update takes them.
}  // namespace
}  // namespace orv
