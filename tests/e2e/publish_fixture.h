// End-to-end fixture: a signing key, a game source folder and a release tree made with
// the real orv-publish, as the game team makes them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "base/digest.h"
#include "testing/temp_dir.h"
#include "update/format/latest.h"

namespace orv::testing {

// Drives the orv-publish executable through a shell and keeps what it printed. Constructing the
// fixture runs keygen and picks the public key out of its output, so key() is ready before the
// first release. A test then shapes the source folder with put and drop and calls publish, which
// signs with the same key file and writes the tree.
struct CommandResult {
    // Stays -1 when popen fails, and is set to -1 when the shell did not exit normally.
    int exitCode = -1;
    std::string output;
};

inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    // popen captures stdout alone; the redirect brings error text into output too.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class PublishFixture {
public:
    PublishFixture() {
        keyFile_ = keys_.file("release.pem");
        CommandResult made = runCommand(shellQuote(ORV_PUBLISH_EXE) + " keygen --out " + shellQuote(keyFile_));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        // The public key is the last 64-character word printed.
        std::string hex;
        for (std::size_t i = 0; i + 64 <= made.output.size(); ++i) {
            std::string word = made.output.substr(i, 64);
            if (isDigestHex(word) &&
                (i + 64 == made.output.size() || !std::isxdigit(static_cast<unsigned char>(made.output[i + 64])))) {
                hex = word;
            }
        }
        EXPECT_TRUE(decodePublicKeyText(hex, key_)) << made.output;
        keyHex_ = hex;
    }

    const Ed25519PublicKey& key() const { return key_; }
    const std::string& keyHex() const { return keyHex_; }
    const std::string& keyFile() const { return keyFile_; }
    std::string source(const std::string& relative = "") const {
        return relative.empty() ? source_.str() : source_.file(relative);
    }
    const std::string tree() const { return tree_.str(); }

    // Writes a file of the game source, creating its folders.
    void put(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(source_.file(relative)).parent_path());
        writeFile(source_.file(relative), content);
    }
    void drop(const std::string& relative) const { std::filesystem::remove(source_.file(relative)); }

    // Without `packs` a release has no packs: the runs of these tests fetch objects, and
    // the cases about objects (a tampered or missing one, a mirror failing in the middle of
    // one) would otherwise never ask for them. With it, packs at a low level (quick to make).
    // The cases drop files and skip versions as their scenario needs: the publisher's own
    // tests cover its guards against that.
    CommandResult publish(std::uint32_t version, const std::string& extra = "",
                          const std::string& treeFolder = "") const {
        const std::string packing = packs ? " --pack-level 3 " : " --no-packs ";
        return runCommand(shellQuote(ORV_PUBLISH_EXE) + " release --key " + shellQuote(keyFile_) + " --game " +
                          shellQuote(source_.str()) + " --version " + std::to_string(version) + " --out " +
                          shellQuote(treeFolder.empty() ? tree_.str() : treeFolder) + " --jobs 4 --allow-drop --allow-jump" + packing + extra);
    }
    bool packs = false;

private:
    TempDir keys_;
    TempDir source_;
    TempDir tree_;
    std::string keyFile_;
    Ed25519PublicKey key_;
    std::string keyHex_;
};

}  // namespace orv::testing
