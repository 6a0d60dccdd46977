/*
 * Turns the control group files of Linux into one CPU count and one memory size. readCgroupLimits
 * takes each line of /proc/self/cgroup, works out which folders may hold that group's files, and
 * tries the limit files of the group and of each ancestor there. The parsers answer 0 for "no
 * limit" and for text they cannot read, and tighter skips zeros, so a missing or odd file never
 * loosens a limit found elsewhere. All reading goes through the ReadText it is given;
 * currentCgroupLimits supplies the one for the live system.
 */
#include "publish/platform/cgroup_limits.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace orv::publish {

namespace {

// The kernel ends these files with a newline, which number would otherwise refuse as a leftover
// character.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// The whole text has to be digits: "12K" stops at the K and fails, and so do a sign, a word or a
// value too large for 64 bits. value may have been changed even then (12 for "12K"), so callers
// must go by the result.
bool number(std::string_view text, std::uint64_t& value) {
    text = trimmed(text);
    if (text.empty()) return false;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return problem == std::errc() && end == text.data() + text.size();
}

unsigned cpusOf(std::uint64_t quota, std::uint64_t period) {
    if (quota == 0 || period == 0) return 0;
    // Rounds up, so part of a CPU counts as one: (250000 + 99999) / 100000 is 3. The cap below
    // keeps a huge quota from being cut off in the narrower type.
    const std::uint64_t cpus = (quota + period - 1) / period;
    return static_cast<unsigned>(std::min<std::uint64_t>(cpus, 1u << 16));
}

// The tighter of two limits where 0 means none.
template <typename T>
T tighter(T a, T b) {
    // A plain min would let "no limit" win: tighter(0, 3) has to be 3.
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

// "/a/b" -> "/a/b", "/a", "" (the hierarchy's root).
std::vector<std::string> groupAndAncestors(std::string path) {
    std::vector<std::string> out;
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
        // Added before the test for the end, so the root is always the last entry. A path of "/"
        // has become empty by now and gives the root alone.
        out.push_back(path);
        if (path.empty()) break;
        const std::size_t cut = path.rfind('/');
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    return out;
}

}  // namespace

unsigned cpusFromCpuMax(std::string_view text) {
    text = trimmed(text);
    const std::size_t space = text.find(' ');
    // A quota means nothing without its period. A third field is refused further down, as "100000
    // 7" is no number.
    if (space == std::string_view::npos) return 0;
    std::uint64_t quota = 0;
    std::uint64_t period = 0;
    // "max" fails as a number: no limit.
    if (!number(text.substr(0, space), quota) || !number(text.substr(space + 1), period)) return 0;
    return cpusOf(quota, period);
}

unsigned cpusFromCfsQuota(std::string_view quota, std::string_view period) {
    std::uint64_t q = 0;
    std::uint64_t p = 0;
    // "-1" fails as an unsigned number: no limit.
    if (!number(quota, q) || !number(period, p)) return 0;
    return cpusOf(q, p);
}

// The cut at 2^62 lies well below 2^63 less a page, so "no limit" is recognised whatever the page
// size.
std::uint64_t memoryFromLimit(std::string_view text) {
    std::uint64_t bytes = 0;
    if (!number(text, bytes)) return 0;
    // Version 1 writes "no limit" as the largest page-aligned signed 64-bit value.
    if (bytes >= (std::uint64_t{1} << 62)) return 0;
    return bytes;
}

CgroupLimits readCgroupLimits(const ReadText& read) {
    CgroupLimits limits;
    std::string groups;
    if (!read("/proc/self/cgroup", groups)) return limits;
    const std::string root = "/sys/fs/cgroup";
    std::istringstream lines(groups);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH"; version 2 is "0::PATH".
        const std::size_t first = line.find(':');
        // A line with no colon, or with just one, gives npos and is skipped. The path is all that
        // follows the second colon, so it may contain colons itself.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::vector<std::string> folders;
        if (controllers.empty()) {
            folders.push_back(root);
        } else {
            // Version 1 mounts each hierarchy under its controllers' names ("cpu,cpuacct");
            // only those the publisher reads are looked at.
            std::istringstream names(controllers);
            std::string name;
            bool cpu = false;
            bool memory = false;
            while (std::getline(names, name, ',')) {
                // Whole names are compared, so cpuacct or cpuset alone does not count as cpu.
                cpu = cpu || name == "cpu";
                memory = memory || name == "memory";
            }
            if (!cpu && !memory) continue;
            // Both the joined name and the single ones are tried, since either may be present. For
            // a hierarchy named just "memory" that is the same folder twice, which does no harm: a
            // limit taken twice stays the same.
            folders.push_back(root + "/" + controllers);
            if (cpu) folders.push_back(root + "/cpu");
            if (memory) folders.push_back(root + "/memory");
        }
        std::string a;
        std::string b;
        for (const std::string& folder : folders) {
            // A group namespace shows the process's own group as the root: the path names
            // nothing below the mount then, and the root's files are its limits.
            for (const std::string& group : groupAndAncestors(path)) {
                // group starts with a slash or is empty, so joining needs no separator and the
                // root gives the folder itself.
                const std::string at = folder + group;
                if (controllers.empty()) {
                    if (read(at + "/cpu.max", a)) limits.cpus = tighter(limits.cpus, cpusFromCpuMax(a));
                    if (read(at + "/memory.max", a))
                        limits.memoryBytes = tighter(limits.memoryBytes, memoryFromLimit(a));
                    continue;
                }
                // The quota counts only together with the period from the same group. Folders that
                // lack these files simply fail to read.
                if (read(at + "/cpu.cfs_quota_us", a) && read(at + "/cpu.cfs_period_us", b))
                    limits.cpus = tighter(limits.cpus, cpusFromCfsQuota(a, b));
                if (read(at + "/memory.limit_in_bytes", a))
                    limits.memoryBytes = tighter(limits.memoryBytes, memoryFromLimit(a));
            }
        }
    }
    return limits;
}

CgroupLimits currentCgroupLimits() {
    return readCgroupLimits([](const std::string& path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        // Copied to the end of the stream, since files under /proc report a size of 0. An empty
        // file still counts as read, and the parsers make "no limit" of it.
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        return !in.bad();
    });
}

}  // namespace orv::publish
