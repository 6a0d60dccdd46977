// Stands in for the game client in the GUI tests: records how it was started (command
// line and working folder, the folder as UTF-8 and of any length) in
// "client-started.txt" of its working folder, then ends.
#include <windows.h>

#include <cstdio>
#include <vector>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::vector<wchar_t> folder(32768, L'\0');
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length >= folder.size()) folder[0] = L'\0';
    std::vector<char> narrow(4 * folder.size(), '\0');
    WideCharToMultiByte(CP_UTF8, 0, folder.data(), -1, narrow.data(), static_cast<int>(narrow.size()), nullptr,
                        nullptr);
    std::FILE* file = _wfopen(L"client-started.txt", L"wb");
    if (!file) return 1;
    std::fprintf(file, "commandline=%s\nfolder=%s\n", GetCommandLineA(), narrow.data());
    std::fclose(file);
    return 0;
}
