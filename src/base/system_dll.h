// DLLs from System32 only. A player's first start is usually from the browser's download
// folder, where any page can drop a DLL; Windows looks there first for every DLL that is
// not on its KnownDLLs list. So our executables import only KnownDLLs at load time and take
// every other DLL (WinHTTP, GDI+) from System32 on first use, through loadSystemDll.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv {

// First thing in main: every later load by name, ours and those that Windows' own DLLs
// make, searches System32 only (SetDefaultDllDirectories where the system has it; Windows 7
// without update KB2533623 lacks it). Does nothing on other systems.
void restrictDllSearchToSystem32();

#ifdef _WIN32
// The DLL of that file name from System32 (LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32,
// or loadSystemDllByPath where that flag is unknown); null when it cannot be loaded. Never
// freed: the DLLs loaded this way stay for the life of the process.
HMODULE loadSystemDll(const wchar_t* fileName);
// The fallback for systems without the search flags: the absolute System32 path, whose
// folder is also where the DLL's own imports are looked up first.
HMODULE loadSystemDllByPath(const wchar_t* fileName);

// One function of a loaded DLL into a typed pointer; false (and null) when it is missing.
template <typename Function>
bool resolveFunction(HMODULE module, const char* name, Function*& function) {
    FARPROC found = GetProcAddress(module, name);
    // Through the generic function pointer type, which converts to any other without a warning.
    function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
    return found != nullptr;
}
#endif

}  // namespace orv
