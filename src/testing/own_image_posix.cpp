/*
 * Finds the running program through /proc/self/exe and creates a symbolic link to it.
 */
#include "testing/own_image.h"

#include <climits>
#include <unistd.h>

namespace orv::testing {

bool linkRunningProgram(const std::string& path) {
    // readlink adds no terminator; the zeroed extra byte supplies it.
    char image[PATH_MAX + 1] = {};
    const ssize_t length = ::readlink("/proc/self/exe", image, PATH_MAX);
    return length > 0 && ::symlink(image, path.c_str()) == 0;
}

}  // namespace orv::testing
