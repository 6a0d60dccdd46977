// Stands in for the game client in the GUI tests: records how it was started (command
// line and working folder) in "client-started.txt" of its working folder, then ends.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::FILE* file = std::fopen("client-started.txt", "wb");
    if (!file) return 1;
    std::fprintf(file, "commandline=%s\nfolder=%s\n", GetCommandLineA(), folder);
    std::fclose(file);
    return 0;
}
