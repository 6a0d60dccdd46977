// Processes the launcher starts (the game client, its own restart) and the
// single-instance mutex it holds while running, which a self-restart releases first.
#pragma once

#include <windows.h>

#include <string>

namespace orv {

// CreateProcessW with the path as application name, no command line, no inheritance, no
// flags, the current environment, the working folder when given; both handles closed.
bool startProcess(const std::wstring& executable, const std::wstring& workingFolder);

// Keeps the mutex this process created as the first instance, until released.
void holdInstanceMutex(HANDLE mutex);

// Releases and closes the single-instance mutex when this process holds it.
void releaseInstanceMutex();

}  // namespace orv
