// The objects' sizes as the tree serves them. The manifest knows only plain sizes, so the
// publisher writes beside it "sizes/<manifest digest>": the compressed length of every
// object the release uses. Only a plan reads it (to say what an update really costs on
// the wire); an update never asks for it, so it costs a player nothing, and a launcher
// that knows nothing of it is untouched. Unsigned: it moves no byte into the game folder,
// and a wrong one only misstates a plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv {

// Digest text -> compressed bytes of its object.
using ObjectSizes = std::unordered_map<std::string, std::uint64_t>;

// The largest sizes document read: about 80 bytes per object.
inline constexpr std::uint64_t maxObjectSizesDocument = 67108864;

// "sizes/" + the manifest's digest text.
std::string objectSizesPath(std::string_view manifestDigest);

// "ORVSIZES 1", "manifest <digest>", then "<digest> <bytes>" per object, each line LF-ended.
std::string formatObjectSizes(std::string_view manifestDigest,
                              const std::vector<std::pair<std::string, std::uint64_t>>& objects);

// False with a message for another first line, a document of another manifest, or a
// malformed line.
bool parseObjectSizes(std::string_view text, std::string_view manifestDigest, ObjectSizes& sizes, std::string& error);

}  // namespace orv
