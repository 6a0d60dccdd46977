/*
 * Writes and reads the text listing the compressed size of each object of one release. Both
 * directions share the format line and tie the document to a manifest digest, which the reader
 * compares with the one its caller expects. Reading goes line by line into a local map, handed
 * over only after the whole text has passed.
 */
#include "update/format/object_sizes.h"

#include "base/digest.h"
#include "base/text.h"

namespace orv {

namespace {
constexpr std::string_view magic = "ORVSIZES 1";
}

std::string objectSizesPath(std::string_view manifestDigest) { return "sizes/" + std::string(manifestDigest); }

std::string formatObjectSizes(std::string_view manifestDigest,
                              const std::vector<std::pair<std::string, std::uint64_t>>& objects) {
    std::string text(magic);
    text += "\nmanifest ";
    text += manifestDigest;
    text += '\n';
    for (const auto& [digest, size] : objects) text += digest + " " + std::to_string(size) + "\n";
    return text;
}

bool parseObjectSizes(std::string_view text, std::string_view manifestDigest, ObjectSizes& sizes, std::string& error) {
    ObjectSizes read;
    std::size_t start = 0;
    int line = 0;
    bool manifestNamed = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view current = text.substr(start, end - start);
        // Steps over the LF. For a last line without one, start becomes size + 1 and the loop
        // still ends.
        start = end + 1;
        ++line;
        if (line == 1) {
            if (current != magic) {
                error = "tamanhos de formato desconhecido";
                return false;
            }
            continue;
        }
        // Accepted anywhere after the first line, and more than once, as long as each names the
        // expected digest.
        if (current.rfind("manifest ", 0) == 0) {
            if (current.substr(9) != manifestDigest) {
                error = "tamanhos de outra lista de arquivos";
                return false;
            }
            manifestNamed = true;
            continue;
        }
        std::uint64_t size = 0;
        const std::size_t space = current.find(' ');
        if (space == std::string_view::npos || !isDigestHex(current.substr(0, space)) ||
            !parseDecimal(current.substr(space + 1), size)) {
            error = "linha de tamanho invalida (" + std::to_string(line) + ")";
            return false;
        }
        // A repeated digest keeps its last size.
        read[std::string(current.substr(0, space))] = size;
    }
    if (!manifestNamed) {
        // line is 0 only for empty text.
        error = line == 0 ? "tamanhos de formato desconhecido" : "tamanhos sem lista de arquivos";
        return false;
    }
    sizes = std::move(read);
    return true;
}

}  // namespace orv
