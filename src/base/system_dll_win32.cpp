#include "base/system_dll.h"

#include <string>

namespace orv {

void restrictDllSearchToSystem32() {
    // kernel32 is always loaded and is itself a KnownDLL; the function is looked up because
    // a load-time import of it would keep the launcher from starting where it is missing.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    decltype(&::SetDefaultDllDirectories) setDefaultDllDirectories = nullptr;
    if (kernel && resolveFunction(kernel, "SetDefaultDllDirectories", setDefaultDllDirectories)) {
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

HMODULE loadSystemDll(const wchar_t* fileName) {
    HMODULE module = LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A system that does not know the flag refuses it as an invalid parameter; any other
    // failure (the DLL is missing or broken) would fail the same way by path.
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) module = loadSystemDllByPath(fileName);
    return module;
}

HMODULE loadSystemDllByPath(const wchar_t* fileName) {
    wchar_t folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(folder, length);
    if (path.back() != L'\\') path += L'\\';
    path += fileName;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace orv
