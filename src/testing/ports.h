// Ports on 127.0.0.1 for the servers a test starts (nginx, an rsync daemon, a WebDAV
// server): one the system hands out, a connection to one, and whether something accepts
// on one yet.
#pragma once

namespace orv::testing {

// A port that was free a moment ago (bound to port 0, then released); 0 when the system
// gives none.
int freeLoopbackPort();
// A socket connected to the port on 127.0.0.1 (the caller closes it), or -1.
int connectLoopback(int port);
// Whether a connection to the port on 127.0.0.1 is accepted now.
bool acceptsOnLoopback(int port);

}  // namespace orv::testing
