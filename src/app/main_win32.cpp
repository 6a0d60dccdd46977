// Entry of "ORV Kelvane.exe". The launcher takes no command-line options.
#include <windows.h>

#include "app/startup_win32.h"
#include "base/allocator.h"
#include "base/system_dll.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Before anything can load a DLL: the download folder we may run from is never searched.
    orv::restrictDllSearchToSystem32();
    orv::keepAllocatorFromHoarding();
    return orv::runLauncher(instance, showCommand);
}
