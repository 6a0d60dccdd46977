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
    const std::uint64_t size = old.file->size;
    to = std::min(to, size);
    from = std::min(from, to);
    if (to - from > limit) {
        const std::uint64_t middle = from + (to - from) / 2;
        from = middle - limit / 2;
        to = from + limit;
    } else {
        const std::uint64_t room = limit - (to - from);
        std::uint64_t left = std::min(from, room / 2);
        const std::uint64_t right = std::min(size - to, room - left);
        left = std::min(from, room - right);
        from -= left;
        to += right;
    }
    const auto& chunks = old.file->chunks;
    std::size_t first = 0;
    while (first < chunks.size() && old.offsets[first] + chunks[first].size <= from) ++first;
    std::size_t end = first;
    std::uint64_t total = 0;
    while (end < chunks.size() && old.offsets[end] < to && total + chunks[end].size <= limit) {
        total += chunks[end].size;
        ++end;
    }
    return {first, end};
}

}  // namespace orv::publish
