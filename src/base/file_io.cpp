#include "base/file_io.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/fs.h"

namespace orv {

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

}  // namespace orv
