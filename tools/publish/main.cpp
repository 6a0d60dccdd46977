// orv-publish: the game team's release tool.
#include <iostream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "publish/command/cli.h"
#include "publish/platform/platform.h"

int main(int argc, char** argv) {
    // UTF-8 arguments: on Windows argv is in the ANSI code page, which cannot spell every folder name.
    std::vector<std::string> args = orv::commandLineArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return orv::publish::runCommandLine(args, std::cout, std::cerr, orv::publish::stderrIsTerminal());
}
