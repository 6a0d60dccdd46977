#include "base/system_dll.h"

namespace orv {

// The dynamic loader takes libraries from the system's own folders and never from the
// executable's folder, so there is nothing to restrict.
void restrictDllSearchToSystem32() {}

}  // namespace orv
