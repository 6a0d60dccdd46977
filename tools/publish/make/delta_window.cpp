#include "publish/make/delta_window.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace orv::publish {

FileLayout layoutOf(const ManifestFile& file) {
    FileLayout layout;
    layout.file = &file;
    std::uint64_t at = 0;
    for (const ChunkRef& chunk : file.chunks) {
        layout.offsets.push_back(at);
        at += chunk.size;
    }
    return layout;
}

PositionMap::PositionMap(const FileLayout& target, const FileLayout* old) : targetSize_(target.file->size) {
    if (!old) return;
    oldSize_ = old->file->size;
    std::unordered_map<std::string, std::uint64_t> oldOffsets;
    for (std::size_t i = 0; i < old->file->chunks.size(); ++i)
        oldOffsets.emplace(old->file->chunks[i].digest, old->offsets[i]);
    for (std::size_t i = 0; i < target.file->chunks.size(); ++i) {
        const auto found = oldOffsets.find(target.file->chunks[i].digest);
        if (found != oldOffsets.end()) anchors_.emplace_back(target.offsets[i], found->second);
    }
}

std::uint64_t PositionMap::operator()(std::uint64_t at) const {
    if (anchors_.empty()) {
        return targetSize_ == 0 ? 0 : static_cast<std::uint64_t>(double(at) * double(oldSize_) / double(targetSize_));
    }
    auto next = std::upper_bound(anchors_.begin(), anchors_.end(), std::make_pair(at, UINT64_MAX));
    if (next == anchors_.begin()) return next->second > (next->first - at) ? next->second - (next->first - at) : 0;
    const auto& [newAt, oldAt] = *(next - 1);
    return std::min<std::uint64_t>(oldAt + (at - newAt), oldSize_);
}

std::pair<std::size_t, std::size_t> chooseBase(const FileLayout& old, std::uint64_t from, std::uint64_t to,
                                               std::uint64_t limit) {
    const auto& chunks = old.file->chunks;
    const std::uint64_t size = old.file->size;
    to = std::min(to, size);
    from = std::min(from, to);
    // The chunks where the run maps (the one holding `from` when it maps to a point).
    auto core = [&](std::size_t& first, std::size_t& end) {
        first = 0;
        while (first < chunks.size() && old.offsets[first] + chunks[first].size <= from) ++first;
        end = first;
        std::uint64_t total = 0;
        while (end < chunks.size() && (old.offsets[end] < to || end == first)) total += chunks[end++].size;
        return total;
    };
    std::size_t first = 0, end = 0;
    std::uint64_t total = core(first, end);
    if (total > limit) {
        // More than fits: the window is centred on the middle of where the run maps.
        from += (to - from) / 2;
        to = from;
        total = core(first, end);
        if (total > limit) return {first, first};
    }
    // Then one chunk at a time on the side whose next chunk reaches less far beyond that
    // region: the window stays centred on it and, where one side runs out (the file's
    // start or end), grows on the other. A byte window cut to whole chunks afterwards
    // would drop the chunks on one side, whatever lies there.
    for (;;) {
        const bool left = first > 0 && total + chunks[first - 1].size <= limit;
        const bool right = end < chunks.size() && total + chunks[end].size <= limit;
        if (!left && !right) break;
        const std::uint64_t leftReach = left ? from - std::min(from, old.offsets[first - 1]) : UINT64_MAX;
        const std::uint64_t rightReach =
            right ? old.offsets[end] + chunks[end].size - std::min(to, old.offsets[end] + chunks[end].size)
                  : UINT64_MAX;
        if (left && leftReach <= rightReach) {
            --first;
            total += chunks[first].size;
        } else {
            total += chunks[end].size;
            ++end;
        }
    }
    return {first, end};
}

}  // namespace orv::publish
