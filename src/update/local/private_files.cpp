#include "update/local/private_files.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include <libdeflate.h>

#include "base/fs.h"

namespace orv {

std::string dataPath(std::string_view relative) {
    std::string path(privateFolder);
    path += '/';
    path += relative;
    return path;
}

bool readFileLimited(const std::string& path, std::string& content, std::uint64_t limit) {
    return readFileChecked(path, content, limit) == ReadOutcome::Read;
}

ReadOutcome readFileChecked(const std::string& path, std::string& content, std::uint64_t limit) {
    errno = 0;
    std::FILE* file = openFile(path, "rb");
    if (!file) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
    content.clear();
    // Read at once into room for the length the file has now (one byte more shows that it
    // grew): a 3 MB manifest is then not grown and copied block by block. Whatever the
    // length turns out to be, the loop below reads the rest and applies the limit.
    std::uint64_t expected = 0;
    std::int64_t mtime = 0;
    if (statFile(path, expected, mtime) && expected < limit) {
        content.resize(static_cast<std::size_t>(expected) + 1);
        content.resize(std::fread(content.data(), 1, content.size(), file));
    }
    std::vector<char> buffer(65536);
    for (;;) {
        if (std::ferror(file)) break;
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0) break;
        content.append(buffer.data(), got);
        if (content.size() > limit) {
            std::fclose(file);
            return ReadOutcome::TooLarge;
        }
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? ReadOutcome::Failed : ReadOutcome::Read;
}

bool writeFileAtomic(const std::string& path, std::string_view content, bool durable, std::string* detail) {
    // The cause is taken before the clean-up, which sets an error of its own.
    auto fail = [detail](const std::string& twin) {
        if (detail) *detail = lastErrorText();
        if (!twin.empty()) deleteFile(twin);
        return false;
    };
    const std::string twin = path + ".part";
    std::FILE* file = openFile(twin, "wb");
    if (!file) return fail(std::string());
    if (std::fwrite(content.data(), 1, content.size(), file) != content.size() || (durable && !flushToDisk(file))) {
        const std::string cause = lastErrorText();
        std::fclose(file);
        fail(twin);
        if (detail) *detail = cause;
        return false;
    }
    if (std::fclose(file) != 0) return fail(twin);
    // A read-only target refuses the move; only then is its attribute cleared. (Asking
    // first would cost every new file a look-up, under wine a scan of its folder.)
    if (!moveFileReplacing(twin, path, durable)) {
        clearReadOnly(path);
        if (!moveFileReplacing(twin, path, durable)) return fail(twin);
    }
    if (durable) flushPendingMoves();
    return true;
}

bool inflateExact(std::string_view compressed, std::uint64_t expectedSize, std::string& content) {
    // Every caller stays far below this (at most 64 MiB); the 32-bit build must not wrap.
    if (expectedSize > std::numeric_limits<std::size_t>::max() / 2) return false;
    content.assign(static_cast<std::size_t>(expectedSize), '\0');
    // libdeflate inflates a whole buffer whose size is known about three times as fast as
    // zlib's streaming inflate. It reads the same zlib format: header, Adler-32 included.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return false;
    std::size_t read = 0;
    std::size_t written = 0;
    const libdeflate_result status = libdeflate_zlib_decompress_ex(
        decompressor, compressed.data(), compressed.size(), content.data(), content.size(), &read, &written);
    libdeflate_free_decompressor(decompressor);
    // Exactly the expected length, and nothing after the end of the stream.
    return status == LIBDEFLATE_SUCCESS && written == content.size() && read == compressed.size();
}

}  // namespace orv
