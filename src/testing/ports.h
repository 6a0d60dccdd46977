// Ports on 127.0.0.1 for the servers a test starts (nginx, an rsync daemon, a WebDAV
// server): one the system hands out, and whether something accepts on one yet.
#pragma once

namespace orv::testing {

// A port that was free a moment ago (bound to port 0, then released); 0 when the system
// gives none.
int freeLoopbackPort();
// Whether a connection to the port on 127.0.0.1 is accepted now.
bool acceptsOnLoopback(int port);

}  // namespace orv::testing
