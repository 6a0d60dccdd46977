/*
 * Gives tests a folder of their own, a scoped change of the current directory, and file helpers
 * that abort instead of reporting an error. The destructors use the error_code overloads, so a
 * file system failure during clean-up does not throw. A fixture that combines the two has to
 * create the folder before entering it and leave it before it is removed, which the member order
 * provides.
 */
#include "testing/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace orv::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter gives two folders made within one clock tick different seeds.
    std::mt19937_64 rng(static_cast<unsigned long long>(stamp) ^ counter.fetch_add(1));
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("orv-test-" + std::to_string(rng() % 1000000000ULL));
        std::error_code error;
        // For a folder that already exists create_directory returns false, so a taken name leads
        // to another attempt and not to a shared folder.
        if (fs::create_directory(candidate, error)) {
            path_ = fs::canonical(candidate);
            return;
        }
    }
    std::fprintf(stderr, "cannot create a temporary folder\n");
    std::abort();
}

TempDir::~TempDir() {
    std::error_code error;
    // Read-only files left by tests must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

std::string TempDir::str() const { return path_.generic_string(); }

std::string TempDir::file(std::string_view relative) const { return str() + "/" + std::string(relative); }

CurrentDir::CurrentDir(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }

CurrentDir::~CurrentDir() {
    std::error_code error;
    fs::current_path(previous_, error);
}

void writeFile(const std::string& path, std::string_view content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Buffered bytes may fail to reach the disk only at fclose, so its result counts too.
    if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write test file %s\n", path.c_str());
        std::abort();
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read test file %s\n", path.c_str());
        std::abort();
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    std::size_t i = 0;
    while (i + 8 <= size) {
        std::uint64_t v = rng();
        // Shifts fix the byte order: 0x0102 gives 02, 01 and six zeros on any machine.
        for (int k = 0; k < 8; ++k) out[i++] = static_cast<char>(v >> (8 * k));
    }
    while (i < size) out[i++] = static_cast<char>(rng());
    return out;
}

}  // namespace orv::testing
