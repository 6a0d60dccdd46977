// The launcher's memory between runs: "launcher-data/state.txt".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "update/format/manifest.h"

namespace orv {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::string digest;
    bool operator==(const FileStamp&) const = default;
};

struct LauncherState {
    std::string appliedDigest;
    std::int32_t appliedVersion = 0;
    std::int32_t maxVersion = 0;  // of the channel followed: what an older launcher reads it as
    std::map<std::string, FileStamp> files;
    // The update channel followed ("channel NAME"; empty: the default one) and the highest
    // version accepted on each other channel followed before ("channelmax NAME N", the
    // default channel written "default"). Older launchers skip both lines.
    std::string channel;
    std::map<std::string, std::int32_t> channelMax;
    bool operator==(const LauncherState&) const = default;
};

// The highest version accepted on `channel`; false when none was ever recorded there
// (any version is then acceptable on it).
bool channelMaximum(const LauncherState& state, const std::string& channel, std::int32_t& highest);
// Follows `channel` from now on with `highest` as its maximum; the channel left keeps
// its maximum among the others.
void followChannel(LauncherState& state, const std::string& channel, std::int32_t highest);

// Never fails: a missing, unreadable, too large or foreign file gives the empty state.
LauncherState loadLauncherState();
// The update run's reader: false only when the file is there but cannot be read, which
// must stop the run rather than look like a first install. Otherwise as above.
bool readLauncherState(LauncherState& state);
// Parses a state text (the reader's lenient rules); the empty state for a wrong first line.
LauncherState parseLauncherState(std::string_view text);
// The writer's exact form.
std::string formatLauncherState(const LauncherState& state);
// Records the manifest as applied; writes "manifest.txt" first, then "state.txt".
// manifestInPlace: "manifest.txt" already holds exactly this text (the run read it and
// checked its digest, and an earlier commit flushed it), so only the state is written.
// On failure `detail` (when given) receives the failing system call's text.
bool commitLauncherState(LauncherState& state, const Manifest& manifest, std::string_view manifestText,
                         bool manifestInPlace = false, std::string* detail = nullptr);

}  // namespace orv
