// Test helper: reads what the launcher's installation left in the shell, the way the
// shell itself reads it.
//   lnk_reader folders       local application data and desktop folders
//   lnk_reader LINK          target, the path its item list opens, working folder,
//                            description and arguments of a shortcut
// Output is UTF-8, one "key=value" per line.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

void print(const char* key, const wchar_t* value) {
    char buffer[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, value, -1, buffer, sizeof buffer, nullptr, nullptr);
    std::printf("%s=%s\n", key, buffer);
}

int folders() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return 1;
    print("appdata", path);
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path))) return 1;
    print("desktop", path);
    return 0;
}

int readLink(const wchar_t* linkPath) {
    if (FAILED(CoInitialize(nullptr))) return 1;
    int code = 1;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(linkPath, STGM_READ))) {
        wchar_t value[MAX_PATH] = {};
        link->GetPath(value, MAX_PATH, nullptr, 0);
        print("target", value);
        // The item list is what the shell opens. Under wine the path above comes from the
        // link's ANSI copy of it, which turns letters outside the code page into look-alikes.
        value[0] = 0;
        PIDLIST_ABSOLUTE items = nullptr;
        if (SUCCEEDED(link->GetIDList(&items)) && items) {
            SHGetPathFromIDListW(items, value);
            CoTaskMemFree(items);
        }
        print("opens", value);
        value[0] = 0;
        link->GetWorkingDirectory(value, MAX_PATH);
        print("workdir", value);
        value[0] = 0;
        link->GetDescription(value, MAX_PATH);
        print("description", value);
        value[0] = 0;
        link->GetArguments(value, MAX_PATH);
        print("arguments", value);
        code = 0;
    }
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lnk_reader folders | lnk_reader LINK\n");
        return 2;
    }
    if (std::wstring(argv[1]) == L"folders") return folders();
    return readLink(argv[1]);
}
