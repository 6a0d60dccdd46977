#include "base/system_dll.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace orv {
namespace {

// Built beside this test program only (tests/e2e/planted_dll_win32.cpp): the stand-in for a
// DLL dropped into the download folder.
constexpr const wchar_t* plantedName = L"orv-planted-probe.dll";

std::wstring ownFolder() {
    wchar_t path[MAX_PATH] = {};
    std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return own.substr(0, own.find_last_of(L"\\/") + 1);
}

std::wstring systemFolder() {
    wchar_t path[MAX_PATH] = {};
    std::wstring folder(path, GetSystemDirectoryW(path, MAX_PATH));
    return folder + L"\\";
}

std::wstring modulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH));
}

bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// One test, because its steps must run in this order: once the planted DLL is loaded, any
// later load of its name gets the loaded module, wherever it came from.
TEST(SystemDll, NeverTakesADllFromTheProgramFolder) {
    const std::wstring planted = ownFolder() + plantedName;
    const std::wstring marker = planted + L".loaded";
    DeleteFileW(marker.c_str());
    ASSERT_NE(GetFileAttributesW(planted.c_str()), INVALID_FILE_ATTRIBUTES) << "test DLL not built";

    EXPECT_EQ(loadSystemDll(plantedName), nullptr);
    EXPECT_EQ(loadSystemDllByPath(plantedName), nullptr);
    // What the launcher does first thing: a plain load by name then searches System32 only.
    restrictDllSearchToSystem32();
    EXPECT_EQ(LoadLibraryW(plantedName), nullptr);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "the planted DLL ran";

    // The DLL is there and loads when the program's folder is asked for.
    HMODULE fromProgramFolder = LoadLibraryExW(plantedName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    EXPECT_NE(fromProgramFolder, nullptr);
    EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    if (fromProgramFolder) FreeLibrary(fromProgramFolder);
    DeleteFileW(marker.c_str());
}

TEST(SystemDll, LoadsTheSystemCopyAndResolvesItsFunctions) {
    const std::wstring system = systemFolder();
    HMODULE byFlag = loadSystemDll(L"winhttp.dll");
    ASSERT_NE(byFlag, nullptr);
    EXPECT_TRUE(startsWithIgnoringCase(modulePath(byFlag), system)) << modulePath(byFlag);
    HMODULE byPath = loadSystemDllByPath(L"gdiplus.dll");
    ASSERT_NE(byPath, nullptr);
    EXPECT_TRUE(startsWithIgnoringCase(modulePath(byPath), system)) << modulePath(byPath);
    EXPECT_EQ(loadSystemDll(L"orv-no-such-library.dll"), nullptr);


    using CheckPlatform = BOOL WINAPI();
    CheckPlatform* function = nullptr;
    EXPECT_TRUE(resolveFunction(byFlag, "WinHttpCheckPlatform", function));
    EXPECT_NE(function, nullptr);
    EXPECT_FALSE(resolveFunction(byFlag, "WinHttpNoSuchFunction", function));
    EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace orv
