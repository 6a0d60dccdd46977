// The file calls that an install must make on Windows, alone: no network, no codec, no
// hashing. Under wine this is the floor for update_bench.sh's wine case: wine answers
// every name that does not exist yet (a new ".part" twin, a move's target) by listing
// the whole folder, and the staging folder is one flat folder of every staged chunk.
//   1. CHUNKS staged chunks of CHUNK_BYTES: each written to its ".part" twin and moved
//      to its own name, in one folder, on 6 threads (the download workers);
//   2. each read back and deleted, on 8 threads (the build threads);
//   3. FILES files of FILE_BYTES in 16 folders: each written to its ".orvnew" staging
//      file and flushed (FlushFileBuffers), on 8 threads;
//   4. each moved into place with MOVEFILE_WRITE_THROUGH, one after another.
// Usage: bench_file_calls_win32 FOLDER [CHUNKS CHUNK_BYTES FILES FILE_BYTES]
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

// 64 hex characters, like a digest.
std::wstring chunkName(const std::wstring& folder, int i) {
    wchar_t name[80];
    std::swprintf(name, 80, L"%08x", static_cast<unsigned>(i) * 2654435761u);
    std::wstring text;
    for (int k = 0; k < 8; ++k) text += name;
    return folder + L"\\tmp\\" + text;
}

std::wstring fileName(const std::wstring& folder, int i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"\\data%02d\\file%05d.bin", i % 16, i);
    return folder + name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: bench_file_calls_win32 FOLDER [CHUNKS CHUNK_BYTES FILES FILE_BYTES]\n");
        return 2;
    }
    wchar_t folderBuffer[MAX_PATH];
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, folderBuffer, MAX_PATH);
    const std::wstring folder = folderBuffer;
    const int chunks = argc == 6 ? std::atoi(argv[2]) : 3400;
    const int chunkBytes = argc == 6 ? std::atoi(argv[3]) : 115000;
    const int files = argc == 6 ? std::atoi(argv[4]) : 2000;
    const int fileBytes = argc == 6 ? std::atoi(argv[5]) : 268000;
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

    const double staging = onThreads(6, chunks, [&](int i) {
        const std::wstring name = chunkName(folder, i);
        check(writeAll(name + L".part", chunk, false), "writing a staged chunk");
        check(MoveFileExW((name + L".part").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0,
              "moving a staged chunk");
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
    const auto moveStart = Clock::now();
    for (int i = 0; i < files; ++i) {
        const std::wstring name = fileName(folder, i);
        check(MoveFileExW((name + L".orvnew").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0,
              "moving a file into place");
    }
    const double moving = std::chrono::duration<double>(Clock::now() - moveStart).count();

    std::printf("staging %d chunks of %d bytes on 6 threads: %.3f s\n", chunks, chunkBytes, staging);
    std::printf("reading and deleting them on 8 threads: %.3f s\n", reading);
    std::printf("writing and flushing %d files of %d bytes on 8 threads: %.3f s\n", files, fileBytes, building);
    std::printf("moving them into place one by one: %.3f s\n", moving);
    std::printf("total %.3f\n", staging + reading + building + moving);
    return failed.load() ? 1 : 0;
}
