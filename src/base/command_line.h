// A console program's arguments as UTF-8 texts, the narrow form of every path here.
// Windows hands main() its arguments in the ANSI code page, where a letter it cannot spell
// (the "Ł" of a folder "Łódź") becomes "?"; the wide command line still has them all.
#pragma once

#include <string>
#include <vector>

namespace orv {

// argv[0] to argv[argc - 1] as UTF-8 (on POSIX systems argv as it comes).
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace orv
