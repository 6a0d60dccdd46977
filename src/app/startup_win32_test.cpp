// The Win32 start-up host on the real system (under wine in our runs).
#include "app/startup_win32.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shobjidl.h>

#include <string>
#include <thread>

#include "base/text.h"
#include "testing/temp_dir.h"
#include "ui/process_win32.h"

namespace orv {
namespace {

using orv::testing::readFile;
using orv::testing::TempDir;
using orv::testing::TempGameDir;
using orv::testing::writeFile;

// A mutex name of the tests' own, so a launcher running on this machine is not disturbed.
constexpr const wchar_t* testMutexName = L"ORVKelvaneLauncherStartupTest";

std::wstring wide(const TempDir& dir, const std::wstring& relative) { return dir.path().wstring() + L"\\" + relative; }

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so without the first
// comparison a missing path would pass as a folder.
bool isFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct ShellLinkFields {
    std::wstring path;
    std::wstring workingFolder;
    std::wstring description;
    std::wstring arguments;
};

// Reads a shortcut back the way the shell does.
bool readShortcut(const std::wstring& linkPath, ShellLinkFields& fields) {
    // Each successful CoInitialize, also one that finds COM already initialised on this thread,
    // needs its own CoUninitialize. That is why everything below runs down to the single exit.
    if (FAILED(CoInitialize(nullptr))) return false;
    bool ok = false;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which the releases
    // below check for.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
        wchar_t buffer[MAX_PATH] = {};
        ok = SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, 0));
        fields.path = buffer;
        // Emptied before each getter, so a field never repeats the text of the one before it.
        // After a failure the remaining getters are skipped and their fields come out empty.
        buffer[0] = 0;
        ok = ok && SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH));
        fields.workingFolder = buffer;
        buffer[0] = 0;
        ok = ok && SUCCEEDED(link->GetDescription(buffer, MAX_PATH));
        fields.description = buffer;
        buffer[0] = 0;
        ok = ok && SUCCEEDED(link->GetArguments(buffer, MAX_PATH));
        fields.arguments = buffer;
    }
    // Both interfaces have to go before CoUninitialize, which may unload the library that
    // implements them.
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    return ok;
}

class Win32Startup : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so no test sees the window or mutex state of
    // another test's host.
    Win32StartupHost host{GetModuleHandleW(nullptr), SW_SHOWNORMAL, testMutexName};
};

TEST_F(Win32Startup, ShellFoldersExist) {
    std::wstring appData;
    std::wstring desktop;
    ASSERT_TRUE(host.localAppDataFolder(appData));
    ASSERT_TRUE(host.desktopFolder(desktop));
    EXPECT_FALSE(appData.empty());
    EXPECT_FALSE(desktop.empty());
    EXPECT_NE(appData, desktop);
    EXPECT_TRUE(isFolder(appData)) << orv::toUtf8(appData);
    EXPECT_TRUE(isFolder(desktop)) << orv::toUtf8(desktop);
}

TEST_F(Win32Startup, FolderTreeIsCreatedWithItsParentsAndAgainReportsItExists) {
    TempDir dir;
    const std::wstring nested = wide(dir, L"Local\\ORV Kelvane\\deep");
    EXPECT_EQ(host.createFolderTree(nested), 0);
    EXPECT_TRUE(isFolder(nested));
    // The existing tree is reported by its own code, not by 0, so a caller can tell the two cases
    // apart.
    EXPECT_EQ(host.createFolderTree(nested), ERROR_ALREADY_EXISTS);
}

TEST_F(Win32Startup, FilesAndFoldersAreToldApart) {
    TempGameDir game;
    writeFile("otclient_dx.exe", "x");
    // The relative names here and the full paths below meet in the same folder, because
    // TempGameDir's folder is the current one.
    ASSERT_TRUE(CreateDirectoryA("init.lua", nullptr));
    EXPECT_TRUE(host.isRegularFile("otclient_dx.exe"));
    EXPECT_FALSE(host.isRegularFile("init.lua"));  // a folder of a marker's name is no marker
    EXPECT_FALSE(host.isRegularFile("instalado.txt"));
    EXPECT_TRUE(host.fileExists(wide(game.dir(), L"otclient_dx.exe")));
    EXPECT_FALSE(host.fileExists(wide(game.dir(), L"init.lua")));
    EXPECT_FALSE(host.fileExists(wide(game.dir(), L"missing.exe")));
}

TEST_F(Win32Startup, CopyOverwritesOnlyWhenAsked) {
    TempGameDir game;
    writeFile("new.exe", "new launcher");
    writeFile("ORV Kelvane.exe", "installed");
    const std::wstring from = wide(game.dir(), L"new.exe");
    const std::wstring to = wide(game.dir(), L"ORV Kelvane.exe");
    EXPECT_FALSE(host.copyFile(from, to, true));
    EXPECT_EQ(readFile("ORV Kelvane.exe"), "installed");
    EXPECT_TRUE(host.copyFile(from, to, false));
    EXPECT_EQ(readFile("ORV Kelvane.exe"), "new launcher");
    EXPECT_TRUE(host.copyFile(from, L"copy.exe", true));  // relative to the current folder
    EXPECT_EQ(readFile("copy.exe"), "new launcher");
    // Permission to overwrite does not help when the source is missing.
    EXPECT_FALSE(host.copyFile(wide(game.dir(), L"missing.exe"), to, false));
}

TEST_F(Win32Startup, MarkerHoldsExactlyItsBytesAndReplacesAnOlderOne) {
    TempGameDir game;
    // Longer than the marker on purpose: a write that did not truncate would leave 463 of the 500
    // old bytes behind the 37 new ones.
    writeFile("instalado.txt", std::string(500, 'x'));
    // The array's size counts the terminating zero, so 38 - 1 = 37 bytes go to the file.
    host.writeMarker(wide(game.dir(), L"instalado.txt"), std::string(installMarkerText, sizeof installMarkerText - 1));
    EXPECT_EQ(readFile("instalado.txt"), "Pasta de instalacao do ORV Kelvane.\r\n");
    EXPECT_EQ(readFile("instalado.txt").size(), 37u);
}

TEST_F(Win32Startup, ShortcutReadsBackWithTargetWorkingFolderAndDescription) {
    TempDir dir;
    const std::wstring folder = wide(dir, L"ORV Kelvane");
    ASSERT_EQ(host.createFolderTree(folder), 0);
    const std::wstring target = folder + L"\\ORV Kelvane.exe";
    writeFile(dir.file("ORV Kelvane/ORV Kelvane.exe"), "exe");
    const std::wstring link = wide(dir, L"ORV Kelvane.lnk");
    host.createShortcut(link, target, folder, L"ORV Kelvane");
    ASSERT_TRUE(host.fileExists(link));
    ShellLinkFields fields;
    ASSERT_TRUE(readShortcut(link, fields));
    // Compared without regard to case, since Windows paths that differ only in case name the same
    // file. The -1 lengths mean zero-terminated texts.
    EXPECT_TRUE(CompareStringOrdinal(fields.path.c_str(), -1, target.c_str(), -1, TRUE) == CSTR_EQUAL)
        << toUtf8(fields.path);
    EXPECT_EQ(fields.workingFolder, folder);
    EXPECT_EQ(fields.description, L"ORV Kelvane");
    EXPECT_EQ(fields.arguments, L"");
}

TEST_F(Win32Startup, ShortcutIntoAMissingFolderFailsSilently) {
    TempDir dir;
    const std::wstring link = wide(dir, L"no such folder\\ORV Kelvane.lnk");
    host.createShortcut(link, wide(dir, L"x.exe"), dir.path().wstring(), L"ORV Kelvane");
    EXPECT_FALSE(host.fileExists(link));
}

TEST_F(Win32Startup, SecondClaimOfTheMutexFindsTheFirst) {
    ASSERT_EQ(host.claimSingleInstance(), InstanceClaim::First);
    // Opening an existing name succeeds and returns a valid handle; only GetLastError tells that
    // the mutex was there, so it is read before another system call can change it. The request for
    // ownership is ignored in that case, so closing this handle releases nothing.
    HANDLE second = CreateMutexW(nullptr, TRUE, testMutexName);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(second);
    // Both hosts run on one thread, and a thread can take a mutex it already owns again. A claim
    // decided by waiting on the mutex would therefore succeed here; this one has to go by the name
    // being there.
    Win32StartupHost other(GetModuleHandleW(nullptr), SW_SHOWNORMAL, testMutexName);
    EXPECT_EQ(other.claimSingleInstance(), InstanceClaim::AlreadyRunning);

    // Released before a self-restart: the new launcher is the first again.
    releaseInstanceMutex();
    // An earlier AlreadyRunning is not final: the same host may claim again.
    EXPECT_EQ(other.claimSingleInstance(), InstanceClaim::First);
    releaseInstanceMutex();
}

// A launcher that is closing holds the mutex a little longer; a new start waits for it.
TEST_F(Win32Startup, WaitForInstanceTakesTheMutexOnceTheFirstLetsGo) {
    for (bool release : {true, false}) {  // released, or left abandoned by an ending thread
        SCOPED_TRACE(release);
        HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The holder needs a thread of its own because a mutex belongs to the thread that took it.
        // Held by the test's thread, it would let waitForInstance through at once.
        std::thread first([&] {
            HANDLE mutex = CreateMutexW(nullptr, TRUE, testMutexName);
            SetEvent(taken);
            Sleep(300);
            // Without the release, the thread ends while still owning the mutex. Windows then
            // marks it abandoned and hands it to the next waiter, which must count as First too.
            if (release) ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        // Without this wait the claim below could run before the thread has created the mutex, and
        // would return First. The thread's 300 ms sleep then leaves time to claim while the mutex
        // is still held.
        WaitForSingleObject(taken, 5000);
        Win32StartupHost second(GetModuleHandleW(nullptr), SW_SHOWNORMAL, testMutexName);
        ASSERT_EQ(second.claimSingleInstance(), InstanceClaim::AlreadyRunning);
        EXPECT_EQ(second.waitForInstance(10000), InstanceClaim::First);
        first.join();
        // Frees the name for the next pass, whose thread must own the mutex from its creation.
        releaseInstanceMutex();
        CloseHandle(taken);
    }

    // One that keeps it past the wait is still running.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread first([&] {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, testMutexName);
        SetEvent(taken);
        // The limit lets the thread end by itself even if the stop event is never set.
        WaitForSingleObject(stop, 10000);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    WaitForSingleObject(taken, 5000);
    Win32StartupHost second(GetModuleHandleW(nullptr), SW_SHOWNORMAL, testMutexName);
    ASSERT_EQ(second.claimSingleInstance(), InstanceClaim::AlreadyRunning);
    // The holder lets go only after stop is set below, so these 200 ms must run out.
    EXPECT_EQ(second.waitForInstance(200), InstanceClaim::AlreadyRunning);
    SetEvent(stop);
    // The thread waits on stop, so it has to finish before the event handles are closed.
    first.join();
    CloseHandle(stop);
    CloseHandle(taken);
}

TEST_F(Win32Startup, OwnPathNamesThisProgram) {
    const std::wstring path = host.ownPath();
    const std::string narrow = host.ownPathNarrow();
    ASSERT_FALSE(path.empty());
    // The name of the test program itself; renaming that executable means changing it here as
    // well.
    EXPECT_EQ(fileNameOfPath(narrow), "app_tests.exe");
    std::wstring folder;
    ASSERT_TRUE(folderOfPath(path, folder));
    EXPECT_TRUE(isFolder(folder));
}

TEST_F(Win32Startup, MissingProgramDoesNotStart) {
    TempGameDir game;
    EXPECT_FALSE(host.startProcess(wide(game.dir(), L"ORV Kelvane.exe"), game.dir().path().wstring()));
    // A bare name with no working folder has to fail as well, not only a full path.
    EXPECT_FALSE(host.startProcess(L"ORV Kelvane.exe", std::wstring()));
}

TEST_F(Win32Startup, SkinWindowHasNoFrameAndTheClassicOneHasACaption) {
    int width = 0;
    int height = 0;
    // With no frame to add, the outer size is exact. The classic frame depends on the system's
    // metrics, so only lower bounds are checked for it.
    host.outerWindowSize(windowGeometry(true, 0.75), width, height);
    EXPECT_EQ(width, 1152);
    EXPECT_EQ(height, 768);
    host.outerWindowSize(windowGeometry(false, 0.75), width, height);
    EXPECT_GT(width, 640);
    // More than 410 is asked for, so thin borders of a few pixels would not pass for a caption.
    EXPECT_GT(height, 400 + 10);  // the caption
}

}  // namespace
}  // namespace orv
