// Where a delta's base lies: a run of a new file's chunks is encoded against the base
// release's version of the file around the place the run lies, and the window of base
// chunks is chosen here. The publisher and the delta size bench share it, so that the
// bench measures the windows releases really get.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "update/format/manifest.h"

namespace orv::publish {

// A file of a manifest with the offset of every chunk.
struct FileLayout {
    const ManifestFile* file = nullptr;
    std::vector<std::uint64_t> offsets;
};

FileLayout layoutOf(const ManifestFile& file);

// The old file's position for a new file's offset: interpolated from the chunks both
// versions share (anchors), proportional where they share none. Without an old file,
// every position is 0.
class PositionMap {
public:
    PositionMap(const FileLayout& target, const FileLayout* old);
    std::uint64_t operator()(std::uint64_t at) const;

private:
    std::uint64_t targetSize_ = 0, oldSize_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> anchors_;  // new offset, old offset
};

// The old file's chunks around [from, to) (old file offsets), at most `limit` bytes: those
// the region touches, then whole chunks added evenly on both sides (on one side only
// where the other meets the file's start or end). A region wider than the limit gives
// the window around its middle. Returns [first, end) of the old file's chunks.
std::pair<std::size_t, std::size_t> chooseBase(const FileLayout& old, std::uint64_t from, std::uint64_t to,
                                               std::uint64_t limit);

}  // namespace orv::publish
