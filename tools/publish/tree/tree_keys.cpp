/*
 * Keeps the list of public keys that have signed a tree's pointers, as a magic line followed by
 * one "key" line per key. Both recording and loading go through readKeyTexts, which checks every
 * line, so a damaged list is neither extended nor used.
 */
#include "publish/tree/tree_keys.h"

#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "publish/platform/utf8_path.h"

namespace orv::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view keysMagic = "ORVPUBLISH-KEYS 1";
constexpr std::string_view keyLine = "key ";
constexpr std::uint64_t maxKeysFile = 65536;

bool readKeyTexts(const std::string& tree, bool& known, std::vector<std::string>& texts, std::string& error) {
    known = false;
    texts.clear();
    const std::string path = tree + "/" + treeKeysPath;
    std::error_code code;
    if (!fs::exists(pathFromUtf8(path), code)) return true;
    std::string text;
    if (!readFileLimited(path, text, maxKeysFile)) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // A last line without a newline has end at text.size(), so start lands one past it and the
        // loop stops.
        start = end + 1;
        Ed25519PublicKey ignored;
        // The first line must equal the magic exactly. The prefix is compared before substr runs,
        // so a line shorter than it, such as a blank one, is reported as damaged instead of
        // throwing.
        if (first ? line != keysMagic
                  : line.compare(0, keyLine.size(), keyLine) != 0 ||
                        !decodePublicKeyText(line.substr(keyLine.size()), ignored)) {
            error = "\"" + path + "\" is damaged (line \"" + line +
                    "\"); restore it, or remove it to skip the key check of push";
            return false;
        }
        if (!first) texts.push_back(line.substr(keyLine.size()));
        first = false;
    }
    // An empty file has no magic line, so it counts as unknown, just like a missing one.
    known = !first;
    return true;
}

}  // namespace

bool recordTreeKey(TreeWriter& tree, const SigningKey& key, std::string& error) {
    bool known = false;
    std::vector<std::string> texts;
    if (!readKeyTexts(tree.root(), known, texts, error)) return false;
    const std::string hex = key.publicHex();
    for (const std::string& text : texts) {
        // A key already listed needs no write, so signing again with it leaves the file untouched.
        if (text == hex) return true;
    }
    texts.push_back(hex);
    std::string document = std::string(keysMagic) + "\n";
    for (const std::string& text : texts) document += std::string(keyLine) + text + "\n";
    return tree.writeFile(treeKeysPath, document, Durability::Now, error);
}

bool loadTreeKeys(const std::string& tree, bool& known, std::vector<Ed25519PublicKey>& keys, std::string& error) {
    keys.clear();
    std::vector<std::string> texts;
    if (!readKeyTexts(tree, known, texts, error)) return false;
    // The result can be ignored because readKeyTexts has already decoded each of these texts once.
    for (const std::string& text : texts) decodePublicKeyText(text, keys.emplace_back());
    return true;
}

}  // namespace orv::publish
