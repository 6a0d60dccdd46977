#include "update/format/launcher_state.h"

#include <limits>
#include <string_view>
#include <type_traits>

#include "update/format/latest.h"
#include "base/file_io.h"
#include "update/format/private_folder.h"

namespace orv {

namespace {

constexpr std::string_view stateMagic = "ORVSTATE 1";
constexpr std::size_t stampDigestLength = 64;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts whitespace-separated tokens off the front of a line; `position` ends up right
// after the token returned.
std::string_view nextToken(std::string_view line, std::size_t& position) {
    while (position < line.size() && isBlank(line[position])) ++position;
    const std::size_t start = position;
    while (position < line.size() && !isBlank(line[position])) ++position;
    return line.substr(start, position - start);
}

// A token of an optional sign and at least one digit. Its value is clamped to
// [low, high]: the file is outside input, and a 30-digit number must not overflow.
template <typename T>
bool readNumber(std::string_view token, T& value) {
    constexpr T low = std::numeric_limits<T>::min();
    constexpr T high = std::numeric_limits<T>::max();
    value = 0;
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i == token.size()) return false;
    T result = 0;
    bool clamped = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c < '0' || c > '9') return false;
        const T digit = static_cast<T>(c - '0');
        if (clamped) continue;
        if constexpr (std::is_unsigned_v<T>) {
            if (negative) continue;  // every negative value clamps to 0
        }
        if (negative) {
            if (result < (low + digit) / 10) {
                result = low;
                clamped = true;
            } else {
                result = static_cast<T>(result * 10 - digit);
            }
        } else {
            if (result > (high - digit) / 10) {
                result = high;
                clamped = true;
            } else {
                result = static_cast<T>(result * 10 + digit);
            }
        }
    }
    value = result;
    return true;
}

// Reads the next token as a number; a missing or non-numeric token gives 0 and false,
// which ends the reading of the line.
template <typename T>
bool readNumberToken(std::string_view line, std::size_t& position, T& value) {
    return readNumber(nextToken(line, position), value);
}

void readLine(std::string_view line, LauncherState& state) {
    std::size_t position = 0;
    const std::string_view kind = nextToken(line, position);
    if (kind == "applied") {
        state.appliedDigest.assign(nextToken(line, position));
        readNumberToken(line, position, state.appliedVersion);
    } else if (kind == "maxversion") {
        readNumberToken(line, position, state.maxVersion);
    } else if (kind == "channel") {
        const std::string_view name = nextToken(line, position);
        if (validChannelName(name))
            state.channel.assign(name);
        else if (name == defaultChannelWord)
            state.channel.clear();
    } else if (kind == "channelmax") {
        const std::string_view name = nextToken(line, position);
        std::int32_t highest = 0;
        if (!validChannelName(name) && name != defaultChannelWord) return;
        if (!readNumberToken(line, position, highest)) return;
        state.channelMax[name == defaultChannelWord ? std::string() : std::string(name)] = highest;
    } else if (kind == "f") {
        FileStamp stamp;
        if (!readNumberToken(line, position, stamp.size)) return;
        if (!readNumberToken(line, position, stamp.mtime)) return;
        const std::string_view digest = nextToken(line, position);
        std::string_view path = line.substr(position);
        // One separator space; any further leading space belongs to the path.
        if (!path.empty() && path.front() == ' ') path.remove_prefix(1);
        if (path.empty() || digest.size() != stampDigestLength) return;
        stamp.digest.assign(digest);
        // The writer's lines come in map order: with the end as hint each is an append.
        state.files.insert_or_assign(state.files.end(), std::string(path), std::move(stamp));
    }
}

// One whitespace-free token on one line: what nextToken gives back unchanged.
bool isWritableToken(const std::string& token) {
    if (token.empty()) return false;
    for (char c : token) {
        if (isBlank(c) || c == '\n') return false;
    }
    return true;
}

// The reader keeps a stamp only with a 64-byte single-token digest and a path on one
// line; anything else would be dropped or, with a line break, misread as other lines.
bool isWritableStamp(const std::string& path, const FileStamp& stamp) {
    if (path.empty() || path.find('\n') != std::string::npos) return false;
    return stamp.digest.size() == stampDigestLength && isWritableToken(stamp.digest);
}

}  // namespace

bool channelMaximum(const LauncherState& state, const std::string& channel, std::int32_t& highest) {
    // The followed channel's maximum is maxversion: a file of an older launcher has
    // nothing else, and means the default channel.
    if (channel == state.channel) {
        highest = state.maxVersion;
        return true;
    }
    auto found = state.channelMax.find(channel);
    if (found == state.channelMax.end()) return false;
    highest = found->second;
    return true;
}

void followChannel(LauncherState& state, const std::string& channel, std::int32_t highest) {
    if (channel != state.channel) {
        // A maximum of 0 (or below) bars nothing: a first install on a channel keeps no
        // line for the channel it never followed.
        if (state.maxVersion > 0) state.channelMax[state.channel] = state.maxVersion;
        state.channel = channel;
    }
    state.channelMax.erase(channel);
    state.maxVersion = highest;
}

LauncherState parseLauncherState(std::string_view text) {
    LauncherState state;
    std::size_t lineEnd = text.find('\n');
    if (text.substr(0, lineEnd) != stateMagic) return state;
    std::size_t position = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    while (position < text.size()) {
        lineEnd = text.find('\n', position);
        const std::size_t length = (lineEnd == std::string_view::npos ? text.size() : lineEnd) - position;
        readLine(text.substr(position, length), state);
        position += length + 1;
    }
    // The followed channel's maximum is maxversion: a channelmax line for it (written by
    // hand, or by nothing of ours) would not survive the next write.
    state.channelMax.erase(state.channel);
    return state;
}

LauncherState loadLauncherState() {
    LauncherState state;
    readLauncherState(state);
    return state;
}

bool readLauncherState(LauncherState& state) {
    std::string text;
    const ReadOutcome read = readFileChecked(dataPath("state.txt"), text, maxManifestSize);
    state = read == ReadOutcome::Read ? parseLauncherState(text) : LauncherState{};
    return read != ReadOutcome::Failed;
}

std::string formatLauncherState(const LauncherState& state) {
    std::string text;
    text.reserve(64 + state.files.size() * 128);
    text += stateMagic;
    text += '\n';
    // The reader takes the applied digest as one token: an empty one would come back as
    // the version ("applied  0" reads as digest "0"). Without a writable digest the line
    // is left out, which reads back as no applied release.
    if (isWritableToken(state.appliedDigest)) {
        text += "applied ";
        text += state.appliedDigest;
        text += ' ';
        text += std::to_string(state.appliedVersion);
        text += '\n';
    }
    text += "maxversion ";
    text += std::to_string(state.maxVersion);
    text += '\n';
    // Written only once a channel was ever left or joined: a default-channel state stays
    // what it always was.
    if (validChannelName(state.channel)) {
        text += "channel ";
        text += state.channel;
        text += '\n';
    }
    for (const auto& [name, highest] : state.channelMax) {
        if (name == state.channel || (!name.empty() && !validChannelName(name))) continue;
        text += "channelmax ";
        text += name.empty() ? std::string(defaultChannelWord) : name;
        text += ' ';
        text += std::to_string(highest);
        text += '\n';
    }
    for (const auto& [path, stamp] : state.files) {
        if (!isWritableStamp(path, stamp)) continue;
        text += "f ";
        text += std::to_string(stamp.size);
        text += ' ';
        text += std::to_string(stamp.mtime);
        text += ' ';
        text += stamp.digest;
        text += ' ';
        text += path;
        text += '\n';
    }
    return text;
}

bool commitLauncherState(LauncherState& state, const Manifest& manifest, std::string_view manifestText,
                         bool manifestInPlace, std::string* detail) {
    state.appliedDigest = manifest.digest;
    state.appliedVersion = static_cast<std::int32_t>(manifest.version);
    // Manifest first: a state naming a digest must never exist without that manifest.
    if (!manifestInPlace && !writeFileAtomic(dataPath("manifest.txt"), manifestText, true, detail)) return false;
    return writeFileAtomic(dataPath("state.txt"), formatLauncherState(state), true, detail);
}

}  // namespace orv
