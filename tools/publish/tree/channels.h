// Update channels of a tree. The default channel's pointers are "latest" and "next" at
// the top, as they always were; every other channel has its own signed pair under
// "channels/<name>/", naming releases whose objects, manifests, deltas and packs the
// whole tree shares. A channel's pointer names its channel in the signed region (the
// default one's never does, so older launchers see the tree as before), and launchers
// refuse a pointer of another channel than the one they follow.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "publish/tree/history.h"
#include "publish/tree/keys.h"
#include "publish/tree/staged.h"
#include "update/format/latest.h"

namespace orv::publish {

inline constexpr const char* channelsFolder = "channels";

// The text of "--channel", "--from" or "--to": "default" is the default channel (the
// empty name), anything else must be a channel name. False with a message otherwise.
bool parseChannelName(const std::string& text, std::string& channel, std::string& error);

// "default" or the name, for messages and listings.
std::string channelText(const std::string& channel);

// Both pointers of one channel, read by their fields (any key, as the tree's own).
struct ChannelPointers {
    std::string channel;
    bool livePresent = false;
    Latest live;
    std::string liveText;
    bool stagedPresent = false;
    Latest staged;
};

// A pointer that names another channel than the folder it lies in is damage: every
// launcher of that channel refuses it.
bool readChannelPointers(const std::string& tree, const std::string& channel, ChannelPointers& pointers,
                         std::string& error);

// The channels the tree has pointers for: the default one first (always listed), then
// every folder under channels/ by name. A folder there that is no channel name is an
// error: nothing of ours made it, and a launcher could never ask for it.
bool listTreeChannels(const std::string& tree, std::vector<std::string>& channels, std::string& error);

// The tree-relative names of every channel's pointers, in the order a push writes them:
// the default channel's, then the others by name; each channel's "next" before its
// "latest" (latest may move to the staged release at any time after).
bool treePointerNames(const std::string& tree, std::vector<std::string>& names, std::string& error);

// False with a message when the pointer read from `name` (a path of treePointerNames)
// names another channel than the one its path is for.
bool checkPointerChannel(const std::string& name, const Latest& pointer, std::string& error);

// readChannelPointers for every channel of listTreeChannels.
bool readAllChannelPointers(const std::string& tree, std::vector<ChannelPointers>& all, std::string& error);

// The releases the pointers of the channels other than the default one name (live and
// staged), as far as the pointers tell: what prune must keep beside the default's.
bool otherChannelReleases(const std::string& tree, std::vector<ReleaseRecord>& named, std::string& error);

// For list: the pointers of every channel other than the default one, one line each
// ("channel beta: latest version 43, expires ..."), with an expiry already passed called
// out; and per version, the channels whose pointers name it ("beta", "beta next").
bool describeOtherChannels(const std::string& tree, std::int64_t now, std::vector<std::string>& lines,
                           std::vector<std::pair<std::uint32_t, std::string>>& notes, std::string& error);

struct ChannelPromoteOptions {
    std::string tree;
    std::string from;                 // the channel whose live release goes over
    std::string to;                   // the channel that gets it
    std::uint32_t expiresInDays = 0;  // 0: no expiry (refused when either pointer has one)
    std::int64_t now = 0;
};

// The live release of `from` made the live release of `to`, without rebuilding it: its
// manifest and every object must be in the tree, `from`'s pointer signed with this key,
// and `to` not already past it. `to`'s pointer is signed anew for its own channel; a
// staged pointer of `to` this makes old goes. On failure the tree is exactly as it was.
// summary.previousVersion is what `to` served before.
bool promoteChannel(const ChannelPromoteOptions& options, const SigningKey& key, PromoteSummary& summary,
                    std::string& error);

}  // namespace orv::publish
