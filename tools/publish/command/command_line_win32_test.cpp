// The real orv-publish.exe started with a wide command line, as Explorer or a console
// starts it: folder names its ANSI argv cannot spell must still reach the program whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/temp_dir.h"

#ifndef ORV_PUBLISH_EXE
#error "the build defines ORV_PUBLISH_EXE as the path of orv-publish"
#endif

namespace orv::publish {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    // Starts as a value other than 0, so that a log file or process that could not be opened or
    // started does not look like success.
    DWORD status = 0xffffffff;
    std::string output;  // stdout and stderr together
};

// Starts the program, waits for it to end and reads back what it wrote to logFile. Each argument
// is put in quotes with no escaping, so it must not contain a quote or end in a backslash.
ProgramRun runPublisher(const std::vector<std::wstring>& args, const fs::path& logFile) {
    std::wstring command = L"\"" + fromUtf8(ORV_PUBLISH_EXE) + L"\"";
    for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";
    // The TRUE makes the log handle inheritable. Together with the TRUE for inherited handles in
    // CreateProcessW, that is what lets the child write to it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties an existing file, so several runs can share one log path and each
    // output holds only its own run.
    HANDLE log = CreateFileW(logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ProgramRun run;
    if (log == INVALID_HANDLE_VALUE) return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer instead
    // of a constant. With no application name, the program is taken from the quoted first word.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(log);
    std::FILE* in = _wfopen(logFile.c_str(), L"rb");
    if (in) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) run.output.append(buffer, got);
        std::fclose(in);
    }
    return run;
}

// Takes a key, a game folder and a tree with non-ANSI names through keygen, release and verify.
// Checking the files under their wide paths shows that the names arrived unchanged, not merely
// that the program succeeded.
TEST(PublisherCommandLine, WideArgumentsReachTheFoldersTheyName) {
    orv::testing::TempDir root;
    // "Łódź" has no spelling in code page 1252, "地図" in none of the Western ones.
    const fs::path base = root.path() / fs::path(u8"\u0141\u00f3d\u017a");
    const fs::path game = base / fs::path(u8"\u5730\u56f3 Kelvan\u00e9");
    const fs::path tree = base / fs::path(u8"\u30c4\u30ea\u30fc");
    const fs::path key = base / fs::path(u8"ch\u00e1ve.pem");
    const fs::path log = root.path() / "log.txt";
    // This also creates base, the folder keygen writes the key file into.
    ASSERT_TRUE(fs::create_directories(game / "bin"));
    {
        std::FILE* file = _wfopen((game / "bin" / "client.exe").c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fputs("client", file);
        std::fclose(file);
    }

    ProgramRun keygen = runPublisher({L"keygen", L"--out", key.wstring()}, log);
    ASSERT_EQ(keygen.status, 0u) << keygen.output;
    ASSERT_TRUE(fs::is_regular_file(key));
    // The log mixes both output streams, so this needs the key's 64 hex characters to come first
    // in it, ahead of the note keygen writes to stderr.
    const std::string hex = keygen.output.substr(0, 64);

    ProgramRun release = runPublisher({L"release", L"--key", key.wstring(), L"--game", game.wstring(), L"--version",
                                       L"1", L"--out", tree.wstring(), L"--run", L"dx=bin/client.exe"},
                                      log);
    ASSERT_EQ(release.status, 0u) << release.output;
    EXPECT_TRUE(fs::is_regular_file(tree / "latest"));
    EXPECT_TRUE(fs::is_regular_file(tree / "releases" / "1.txt"));

    ProgramRun verify = runPublisher({L"verify", L"--tree", tree.wstring(), L"--key-hex", fromUtf8(hex)}, log);
    EXPECT_EQ(verify.status, 0u) << verify.output;
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(verify.output.rfind("ok: version 1", 0), 0u) << verify.output;
}

}  // namespace
}  // namespace orv::publish
