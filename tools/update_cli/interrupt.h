// Ctrl-C asks the running update to stop; the run then ends with "Cancelado.".
#pragma once

#include <atomic>

namespace orv::cli {

void installInterruptHandler(std::atomic<bool>& cancel);

}  // namespace orv::cli
