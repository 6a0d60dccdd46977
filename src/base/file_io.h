// Whole-file reads with a limit and atomic replacement of a file: what every reader and
// writer of the project's own files (the launcher's records, the publisher's tree) uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Whole file; false when missing, unreadable or longer than the limit.
bool readFileLimited(const std::string& path, std::string& content, std::uint64_t limit);

// The same read, telling a file that is not there from one that is there but cannot be
// read (an I/O error, no permission): a run must not take the latter for a first install.
enum class ReadOutcome { Read, Missing, TooLarge, Failed };
ReadOutcome readFileChecked(const std::string& path, std::string& content, std::uint64_t limit);

// Replaces the file through its ".part" twin: the target is always either the old file
// or the complete new one. The twin is flushed to disk before the move, so a power loss
// cannot leave a renamed but empty target.
//
// Files whose every reader verifies them (staged chunks: length and digest are checked
// at each use, and a bad one is fetched again) may skip the flushes with durable false:
// a power loss then costs a download, never a wrong byte, and an install saves two
// disk flushes per chunk.
//
// On failure `detail` (when given) receives the failing system call's text.
bool writeFileAtomic(const std::string& path, std::string_view content, bool durable = true,
                     std::string* detail = nullptr);

}  // namespace orv
