#include "base/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "base/text.h"

namespace orv {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    // Split by the same rules as the C runtime's; should the two ever disagree on the
    // count, the runtime's (ANSI) arguments are the ones main() was given.
    if (wide && count == argc) {
        for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
    } else {
        arguments.assign(argv, argv + argc);
    }
    if (wide) LocalFree(wide);
    return arguments;
}

}  // namespace orv
