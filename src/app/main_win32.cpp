// Entry of "ORV Kelvane.exe". The launcher takes no command-line options.
#include <windows.h>

#include "app/startup_win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    return orv::runLauncher(instance, showCommand);
}
