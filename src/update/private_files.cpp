#include "update/private_files.h"

#include <cstdio>
#include <limits>
#include <vector>
#include <zlib.h>

#include "base/fs.h"

namespace orv {

std::string dataPath(std::string_view relative) {
    std::string path(privateFolder);
    path += '/';
    path += relative;
    return path;
}

bool readFileLimited(const std::string& path, std::string& content, std::uint64_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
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
            return false;
        }
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

bool writeFileAtomic(const std::string& path, std::string_view content, bool durable) {
    const std::string twin = path + ".part";
    std::FILE* file = std::fopen(twin.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (durable) ok = flushToDisk(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        deleteFile(twin);
        return false;
    }
    clearReadOnly(path);
    if (!moveFileReplacing(twin, path, durable)) {
        deleteFile(twin);
        return false;
    }
    if (durable) flushPendingMoves();
    return true;
}

bool inflateExact(std::string_view compressed, std::uint64_t expectedSize, std::string& content) {
    // zlib counts in uInt; every caller stays far below that (at most 64 MiB).
    if (expectedSize > std::numeric_limits<uInt>::max() || compressed.size() > std::numeric_limits<uInt>::max()) {
        return false;
    }
    content.assign(static_cast<std::size_t>(expectedSize), '\0');
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    // A zero-size output still needs a valid pointer for zlib.
    Bytef dummy = 0;
    stream.next_out = expectedSize ? reinterpret_cast<Bytef*>(content.data()) : &dummy;
    stream.avail_out = static_cast<uInt>(expectedSize);
    int status = inflate(&stream, Z_FINISH);
    bool ok = status == Z_STREAM_END && stream.total_out == expectedSize && stream.avail_in == 0;
    inflateEnd(&stream);
    return ok;
}

}  // namespace orv
