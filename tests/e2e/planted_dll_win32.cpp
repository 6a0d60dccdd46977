// Test helper: what a web page could drop beside the launcher in the download folder, built
// as winhttp.dll, gdiplus.dll or a DLL of a name of its own. Loaded by anything, it leaves
// "<its file name>.loaded" beside itself and, when built with PLANTED_EXIT_CODE, ends the
// process at once with that code, before the program it was loaded into runs on.
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::wstring marker = std::wstring(path, length) + L".loaded";
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "loaded\n", 7, &written, nullptr);
            CloseHandle(file);
        }
    }
#ifdef PLANTED_EXIT_CODE
    TerminateProcess(GetCurrentProcess(), PLANTED_EXIT_CODE);
#endif
    return TRUE;
}

// The one function each real DLL's importer below takes from it, so that a load-time import
// binds to this file (exported undecorated, like the system's).
extern "C" __declspec(dllexport) BOOL WINAPI WinHttpCheckPlatform() {
    return FALSE;
}
extern "C" __declspec(dllexport) void WINAPI GdiplusShutdown(ULONG_PTR) {}
