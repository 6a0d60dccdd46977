// The sizes document of a release (update/object_sizes.h): the compressed length of every
// object its manifest names, as this tree stores them, for the plans of orv-update.
#pragma once

#include <string>

#include "publish/tree/tree_writer.h"

namespace orv::publish {

// Writes "sizes/<digest>" for the manifest text. Objects the tree lacks leave the
// document out (a plan then states an estimate); only a failed write is an error.
bool writeObjectSizes(TreeWriter& tree, const std::string& manifestText, const std::string& manifestDigest,
                      std::string& error);

}  // namespace orv::publish
