// The CPU and memory limits of the control group the publisher runs in (Linux), so that
// inside a container it takes the container's share, not the host's. Version 2 (one
// hierarchy: cpu.max, memory.max) and version 1 (cpu.cfs_quota_us with cpu.cfs_period_us,
// memory.limit_in_bytes); a limit of any ancestor group holds as well, so the tightest
// from the process's group up to the root counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orv::publish {

// CPUs a version 2 cpu.max allows ("max 100000", "250000 100000": 3), rounded up; 0 for
// no limit or a text that is not one.
unsigned cpusFromCpuMax(std::string_view text);
// The same for version 1's quota and period files ("-1" is no limit).
unsigned cpusFromCfsQuota(std::string_view quota, std::string_view period);
// Bytes of memory.max or memory.limit_in_bytes; 0 for "max", version 1's "no limit"
// (a page-rounded 2^63 - 1) or a text that is not a number.
std::uint64_t memoryFromLimit(std::string_view text);

struct CgroupLimits {
    unsigned cpus = 0;              // 0: no limit found
    std::uint64_t memoryBytes = 0;  // 0: no limit found
};

// Reads a whole file; false when it cannot be read.
using ReadText = std::function<bool(const std::string& path, std::string& text)>;

// The limits of the process's groups, as named by /proc/self/cgroup, from the files under
// /sys/fs/cgroup, through `read` (tests give fixtures).
CgroupLimits readCgroupLimits(const ReadText& read);

// The same from the live system.
CgroupLimits currentCgroupLimits();

}  // namespace orv::publish
