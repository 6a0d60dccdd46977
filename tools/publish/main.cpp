// orv-publish: the game team's release tool.
#include <iostream>
#include <string>
#include <vector>

#include "publish/cli.h"
#include "publish/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return orv::publish::runCommandLine(args, std::cout, std::cerr, orv::publish::stderrIsTerminal());
}
