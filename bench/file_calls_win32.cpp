// The file calls that an install must make on Windows, alone: no network, no codec, no
// hashing. Under wine this is the floor for update_bench.sh's wine case: wine answers
// every name that does not exist yet (a new staged chunk, a ".part" twin, a move's
// target) by listing the whole folder it goes into.
//   1. CHUNKS staged chunks of CHUNK_BYTES, on 6 threads (the download workers), laid
//      out as --staging says: "fanout" (the engine's: written once under its own name in
//      a subfolder named by the digest's first two characters), "flat" (the same in one
//      folder), "flat-part" (one folder, each through a ".part" twin: the older layout)
//      or "fanout-part";
//   2. each read back and deleted, on 8 threads (the build threads);
//   3. FILES files of FILE_BYTES in 16 folders: each written to its ".orvnew" staging
//      file and flushed (FlushFileBuffers), on 8 threads;
//   4. each target asked about --probes times (default 1: the engine's one question per
//      file before its move), then moved into place with MOVEFILE_WRITE_THROUGH, on
//      --move-threads threads (default 1: one after another).
// Usage: bench_file_calls_win32 FOLDER [CHUNKS CHUNK_BYTES FILES FILE_BYTES]
//        [--staging fanout|flat|flat-part|fanout-part] [--probes N] [--move-threads N]
// Prints one line per step and "total SECONDS".
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> failed{false};

void check(bool ok, const char* what) {
    if (!ok && !failed.exchange(true)) std::fprintf(stderr, "%s failed (%lu)\n", what, GetLastError());
}

// Runs body(i) for i in [0, count) on `threads` threads; the seconds it took.
double onThreads(int threads, int count, const std::function<void(int)>& body) {
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;) body(i);
        });
    }
    for (auto& thread : pool) thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool writeAll(const std::wstring& path, const std::vector<char>& bytes, bool flush) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    if (flush) ok = FlushFileBuffers(file) && ok;
    return CloseHandle(file) && ok;
}

bool readAll(const std::wstring& path, std::vector<char>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const bool ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
    return CloseHandle(file) && ok;
}

bool fanout = true;
bool twins = false;

// 64 hex characters, like a digest; in the fan-out its first two name the subfolder.
std::wstring chunkName(const std::wstring& folder, int i) {
    wchar_t name[80];
    std::swprintf(name, 80, L"%08x", static_cast<unsigned>(i) * 2654435761u);
    std::wstring text;
    for (int k = 0; k < 8; ++k) text += name;
    return folder + L"\\tmp\\" + (fanout ? text.substr(0, 2) + L"\\" : std::wstring()) + text;
}

std::wstring fileName(const std::wstring& folder, int i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"\\data%02d\\file%05d.bin", i % 16, i);
    return folder + name;
}

}  // namespace

int usage() {
    std::fprintf(stderr,
                 "usage: bench_file_calls_win32 FOLDER [CHUNKS CHUNK_BYTES FILES FILE_BYTES] "
                 "[--staging fanout|flat|flat-part|fanout-part] [--probes N] [--move-threads N]\n");
    return 2;
}

int main(int argc, char** argv) {
    std::vector<std::string> sizes;
    std::string staging = "fanout";
    int probes = 1;
    int moveThreads = 1;
    for (int a = 2; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("--", 0) != 0) {
            sizes.push_back(arg);
            continue;
        }
        if (a + 1 == argc) return usage();
        const std::string value = argv[++a];
        if (arg == "--staging") {
            staging = value;
        } else if (arg == "--probes") {
            probes = std::atoi(value.c_str());
        } else if (arg == "--move-threads") {
            moveThreads = std::atoi(value.c_str());
        } else {
            return usage();
        }
    }
    if (argc < 2 || (sizes.size() != 0 && sizes.size() != 4) || probes < 0 || moveThreads < 1) return usage();
    if (staging != "fanout" && staging != "flat" && staging != "flat-part" && staging != "fanout-part") return usage();
    fanout = staging.rfind("fanout", 0) == 0;
    twins = staging.find("-part") != std::string::npos;
    wchar_t folderBuffer[MAX_PATH];
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, folderBuffer, MAX_PATH);
    const std::wstring folder = folderBuffer;
    const bool given = sizes.size() == 4;
    const int chunks = given ? std::atoi(sizes[0].c_str()) : 3400;
    const int chunkBytes = given ? std::atoi(sizes[1].c_str()) : 115000;
    const int files = given ? std::atoi(sizes[2].c_str()) : 2000;
    const int fileBytes = given ? std::atoi(sizes[3].c_str()) : 268000;
    if (chunks < 1 || chunkBytes < 1 || files < 1 || fileBytes < 1) {
        std::fprintf(stderr, "bench_file_calls_win32: counts and sizes must be positive\n");
        return 2;
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    check(CreateDirectoryW((folder + L"\\tmp").c_str(), nullptr) != 0, "creating the staging folder");
    for (int f = 0; f < 16; ++f) {
        wchar_t name[16];
        std::swprintf(name, 16, L"\\data%02d", f);
        check(CreateDirectoryW((folder + name).c_str(), nullptr) != 0, "creating a game folder");
    }
    const std::vector<char> chunk(static_cast<std::size_t>(chunkBytes), 'c');
    const std::vector<char> file(static_cast<std::size_t>(fileBytes), 'f');

    const double stagingTime = onThreads(6, chunks, [&](int i) {
        const std::wstring name = chunkName(folder, i);
        if (fanout) {
            // As the engine does: the subfolder is made when its first chunk cannot be written.
            const std::wstring sub = name.substr(0, name.rfind(L'\\'));
            const std::wstring first = twins ? name + L".part" : name;
            if (writeAll(first, chunk, false)) {
                if (twins) {
                    check(MoveFileExW(first.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0,
                          "moving a staged chunk");
                }
                return;
            }
            CreateDirectoryW(sub.c_str(), nullptr);
        }
        if (twins) {
            check(writeAll(name + L".part", chunk, false), "writing a staged chunk");
            check(MoveFileExW((name + L".part").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0,
                  "moving a staged chunk");
        } else {
            check(writeAll(name, chunk, false), "writing a staged chunk");
        }
    });
    const double reading = onThreads(8, chunks, [&](int i) {
        std::vector<char> back(chunk.size());
        const std::wstring name = chunkName(folder, i);
        check(readAll(name, back), "reading a staged chunk");
        check(DeleteFileW(name.c_str()) != 0, "deleting a staged chunk");
    });
    const double building = onThreads(8, files, [&](int i) {
        check(writeAll(fileName(folder, i) + L".orvnew", file, true), "writing a staging file");
    });
    const double moving = onThreads(moveThreads, files, [&](int i) {
        const std::wstring name = fileName(folder, i);
        for (int p = 0; p < probes; ++p) GetFileAttributesW(name.c_str());
        check(MoveFileExW((name + L".orvnew").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0,
              "moving a file into place");
    });

    std::printf("staging %d chunks of %d bytes on 6 threads (%s): %.3f s\n", chunks, chunkBytes, staging.c_str(),
                stagingTime);
    std::printf("reading and deleting them on 8 threads: %.3f s\n", reading);
    std::printf("writing and flushing %d files of %d bytes on 8 threads: %.3f s\n", files, fileBytes, building);
    std::printf("asking about each target %d times and moving it into place on %d threads: %.3f s\n", probes,
                moveThreads, moving);
    std::printf("total %.3f\n", stagingTime + reading + building + moving);
    return failed.load() ? 1 : 0;
}
