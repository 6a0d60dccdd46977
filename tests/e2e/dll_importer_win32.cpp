// Test helper: a program that imports winhttp.dll and gdiplus.dll at load time, as the
// launcher did. It shows that a planted DLL of either name is loaded in this wine set-up
// (the planted one ends it with its own exit code), and it is the sample that the check of
// the launcher's import table must refuse.
#include <windows.h>
#include <winhttp.h>
#include <objidl.h>
#include <gdiplus.h>

int main(int argc, char**) {
    // Never true when run by the tests; it keeps both imports in the table.
    if (argc > 100) {
        Gdiplus::GdiplusShutdown(0);
        return WinHttpCheckPlatform() ? 1 : 2;
    }
    return 0;
}
