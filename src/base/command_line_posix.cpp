/*
 * Copies argv byte for byte into strings, with no conversion.
 */
#include "base/command_line.h"

namespace orv {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace orv
