/*
 * Checks the limit parsers on single texts, then the whole search on made-up file systems. The
 * second test hands readCgroupLimits a map of paths to contents in place of the real files, so it
 * needs neither Linux nor a container. An expected 0 stands for "no limit" throughout.
 */
#include "publish/platform/cgroup_limits.h"

#include <gtest/gtest.h>

#include <map>

namespace orv::publish {
namespace {

TEST(CgroupLimits, ReadsTheLimitFiles) {
    struct Cpu {
        const char* text;
        unsigned cpus;
    };
    // Quota over period, rounded up: 250000 / 100000 gives 3 and 50000 / 100000 gives 1. The rest
    // have to come out as no limit: a zero on either side (a zero period must not be divided by),
    // a missing period, a word, or a third field. The final newline is optional.
    const Cpu cpuMax[] = {
        {"max 100000\n", 0},
        {"500000 100000\n", 5},
        {"250000 100000", 3},
        {"50000 100000\n", 1},
        {"0 100000\n", 0},
        {"100000 0\n", 0},
        {"", 0},
        {"500000\n", 0},
        {"abc 100000\n", 0},
        {"500000 100000 7", 0},
    };
    for (const Cpu& c : cpuMax) EXPECT_EQ(cpusFromCpuMax(c.text), c.cpus) << c.text;

    EXPECT_EQ(cpusFromCfsQuota("-1\n", "100000\n"), 0u);
    EXPECT_EQ(cpusFromCfsQuota("500000\n", "100000\n"), 5u);
    // Version 1 rounds up in the same way, 1.5 CPUs to 2. A period file holding just a newline is
    // empty once trimmed, so the quota is dropped.
    EXPECT_EQ(cpusFromCfsQuota("150000\n", "100000\n"), 2u);
    EXPECT_EQ(cpusFromCfsQuota("150000\n", "\n"), 0u);

    struct Memory {
        const char* text;
        std::uint64_t bytes;
    };
    // The long number is 2^63 - 4096. "12K" must give 0 rather than the 12 its first digits would
    // make.
    const Memory memory[] = {
        {"max\n", 0},
        {"2147483648\n", 2147483648ull},
        {"9223372036854771712\n", 0},  // version 1's "no limit"
        {"-1\n", 0},
        {"", 0},
        {"12K\n", 0},
    };
    for (const Memory& m : memory) EXPECT_EQ(memoryFromLimit(m.text), m.bytes) << m.text;
}

// A file system of fixture files.
ReadText from(std::map<std::string, std::string> files) {
    // The map is moved into the function, which therefore owns its files and can outlive the call.
    // A path not in the map reads as a file that cannot be opened.
    return [files = std::move(files)](const std::string& path, std::string& text) {
        auto found = files.find(path);
        if (found == files.end()) return false;
        text = found->second;
        return true;
    };
}

TEST(CgroupLimits, TakesTheTightestOfTheGroupAndItsAncestors) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        unsigned cpus;
        std::uint64_t memory;
    };
    // On the host, job-7 has no CPU limit of its own, so its parent's 300000 / 100000 = 3 holds,
    // while its 1073741824 bytes are below the parent's 8589934592. In the version 1 case the pids
    // line is skipped, and the root's "no limit" leaves 536870912 standing. In the namespace case
    // the files exist only under /cpu, not under /cpu,cpuacct, so the single name has to be tried
    // too. In the last, the first two lines add nothing and 1.5 CPUs become 2.
    const Case cases[] = {
        {"no /proc/self/cgroup (not Linux)", {}, 0, 0},
        {"version 2 in a container: the group is the namespace's root",
         {{"/proc/self/cgroup", "0::/\n"},
          {"/sys/fs/cgroup/cpu.max", "500000 100000\n"},
          {"/sys/fs/cgroup/memory.max", "4294967296\n"}},
         5,
         4294967296ull},
        {"version 2 without limits",
         {{"/proc/self/cgroup", "0::/\n"},
          {"/sys/fs/cgroup/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/memory.max", "max\n"}},
         0,
         0},
        {"version 2 on the host: the parent's quota is tighter, the group's memory",
         {{"/proc/self/cgroup", "0::/build.slice/job-7\n"},
          {"/sys/fs/cgroup/build.slice/job-7/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/build.slice/job-7/memory.max", "1073741824\n"},
          {"/sys/fs/cgroup/build.slice/cpu.max", "300000 100000\n"},
          {"/sys/fs/cgroup/build.slice/memory.max", "8589934592\n"}},
         3,
         1073741824ull},
        {"version 1, cpu and memory hierarchies apart",
         {{"/proc/self/cgroup", "12:memory:/docker/abc\n11:cpu,cpuacct:/docker/abc\n3:pids:/docker/abc\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "200000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "536870912\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         2,
         536870912ull},
        {"version 1 in a namespace: the hierarchy's root, under the linked name",
         {{"/proc/self/cgroup", "4:cpu,cpuacct:/\n5:memory:/\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
         0,
         268435456ull},
        {"lines that are not a group's are passed over",
         {{"/proc/self/cgroup", "garbage\n1:name=systemd:/x\n0::/\n"}, {"/sys/fs/cgroup/cpu.max", "150000 100000"}},
         2,
         0},
    };
    for (const Case& c : cases) {
        const CgroupLimits limits = readCgroupLimits(from(c.files));
        EXPECT_EQ(limits.cpus, c.cpus) << c.what;
        EXPECT_EQ(limits.memoryBytes, c.memory) << c.what;
    }
}

}  // namespace
}  // namespace orv::publish
