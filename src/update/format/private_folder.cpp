/*
 * Joins a relative path to the private folder with '/'.
 */
#include "update/format/private_folder.h"

namespace orv {

std::string dataPath(std::string_view relative) {
    std::string path(privateFolder);
    path += '/';
    path += relative;
    return path;
}

}  // namespace orv
