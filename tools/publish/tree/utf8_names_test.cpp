// Folders named in any script: the game folder, the tree and the key file may carry
// letters the system's ANSI code page cannot spell ("ação", "Łódź", "地図"). The tool
// takes them as UTF-8 and must reach the very folders the system shows under those names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "publish/platform/text.h"
#include "publish/command/cli.h"
#include "publish/test_cli.h"
#include "publish/make/game_folder.h"
#include "publish/tree/tree_writer.h"
#include "testing/temp_dir.h"
#include "update/format/latest.h"
#include "update/format/manifest.h"
#include "base/file_io.h"
#include "update/format/objects.h"

namespace orv::publish {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;
using testing::run;

std::string bytes(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// A folder of the temporary root as the system names it and as the tool is given it.
struct Place {
    fs::path system;
    std::string utf8;
};

Place place(const orv::testing::TempDir& root, std::u8string_view relative) {
    return Place{root.path() / fs::path(relative), root.str() + "/" + bytes(relative)};
}

// Written into a folder the system created, so a wrong reading of the name cannot
// create the file somewhere else and still pass.
void putFile(const Place& folder, const std::string& relative, const std::string& content) {
    const fs::path target = folder.system / fs::path(std::u8string(relative.begin(), relative.end()));
    fs::create_directories(target.parent_path());
    std::FILE* file = openFile(folder.utf8 + "/" + relative, "wb");
    ASSERT_NE(file, nullptr) << relative;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_EQ(fs::file_size(target), content.size()) << relative;
}

// The manifest the tree's latest names, read back through the system's names.
Manifest servedManifest(const Place& tree, const std::string& publicHex) {
    Manifest manifest;
    std::string pointer;
    std::string body;
    std::string text;
    std::string error;
    Latest latest;
    EXPECT_TRUE(fs::is_regular_file(tree.system / "latest"));
    EXPECT_TRUE(readFileLimited(tree.utf8 + "/latest", pointer, 65536));
    Ed25519PublicKey key;
    EXPECT_TRUE(decodePublicKeyText(publicHex, key)) << publicHex;
    EXPECT_TRUE(parseLatest(pointer, {key}, latest, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(tree.system / "manifests" / latest.manifestDigest));
    EXPECT_TRUE(readFileLimited(tree.utf8 + "/manifests/" + latest.manifestDigest, body, latest.manifestSize + 65536));
    EXPECT_TRUE(inflateExact(body, latest.manifestSize, text));
    EXPECT_TRUE(parseManifest(text, manifest, error)) << error;
    return manifest;
}

TEST(Utf8Folders, ReleaseVerifyListAndPruneInFoldersNamedInAnyScript) {
    struct Case {
        const char8_t* game;
        const char8_t* tree;
        const char8_t* key;
    };
    const Case cases[] = {
        {u8"Kelvan\u00e9", u8"tree", u8"release.pem"},                     // the game folder itself
        {u8"game", u8"Kelvan\u00e9/tree", u8"chaves/a\u00e7\u00e3o.pem"},  // the tree's parent, the key
        {u8"\u0141\u00f3d\u017a/ORV", u8"\u0141\u00f3d\u017a/tree", u8"\u0141\u00f3d\u017a/k.pem"},  // not in 1252
        {u8"\u30de\u30c3\u30d7/\u5730\u56f3", u8"\u516c\u958b/\u30c4\u30ea\u30fc", u8"\u9375/\u7f72\u540d.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bytes(c.game) + " | " + bytes(c.tree) + " | " + bytes(c.key));
        orv::testing::TempDir root;
        const Place game = place(root, c.game);
        const Place tree = place(root, c.tree);
        const Place key = place(root, c.key);
        ASSERT_TRUE(fs::create_directories(game.system));
        fs::create_directories(key.system.parent_path());

        Outcome keygen = run({"keygen", "--out", key.utf8});
        ASSERT_EQ(keygen.status, exitOk) << keygen.err;
        ASSERT_TRUE(fs::is_regular_file(key.system));
        const std::string hex = keygen.out.substr(0, 64);

        const std::string data = orv::testing::randomBytes(30000, 7);
        putFile(game, "Dados/acao.pak", data);
        putFile(game, "readme.txt", "primeira");
        Outcome first = run({"release", "--key", key.utf8, "--game", game.utf8, "--version", "1", "--out", tree.utf8});
        ASSERT_EQ(first.status, exitOk) << first.err;
        EXPECT_NE(first.out.find(tree.utf8), std::string::npos) << first.out;  // shown as given

        putFile(game, "readme.txt", "segunda, mais longa");
        Outcome second = run({"release", "--key", key.utf8, "--game", game.utf8, "--version", "2", "--out", tree.utf8});
        ASSERT_EQ(second.status, exitOk) << second.err;

        // The content published is the content of the files in the folder the system named.
        Manifest manifest = servedManifest(tree, hex);
        EXPECT_EQ(manifest.version, 2u);
        ASSERT_EQ(manifest.files.size(), 2u);
        EXPECT_EQ(manifest.files[0].path, "Dados/acao.pak");
        EXPECT_EQ(manifest.files[0].digest, sha256Hex(data));
        EXPECT_EQ(manifest.files[1].path, "readme.txt");
        EXPECT_EQ(manifest.files[1].digest, sha256Hex(std::string("segunda, mais longa")));

        Outcome verify = run({"verify", "--tree", tree.utf8, "--key-hex", hex});
        EXPECT_EQ(verify.status, exitOk) << verify.err;
        EXPECT_EQ(verify.out.rfind("ok: version 2", 0), 0u) << verify.out;

        Outcome list = run({"list", "--tree", tree.utf8});
        EXPECT_EQ(list.status, exitOk) << list.err;
        EXPECT_NE(list.out.find('1'), std::string::npos) << list.out;
        EXPECT_TRUE(fs::is_regular_file(tree.system / "releases" / "1.txt"));

        Outcome prune = run({"prune", "--tree", tree.utf8, "--keep", "1", "--min-age", "0"});
        EXPECT_EQ(prune.status, exitOk) << prune.err;
        EXPECT_NE(prune.out.find("removed releases: 1\n"), std::string::npos) << prune.out;
        EXPECT_NE(prune.out.find("removed manifests: 1\n"), std::string::npos) << prune.out;
        EXPECT_FALSE(fs::exists(tree.system / "releases" / "1.txt"));
        EXPECT_EQ(run({"verify", "--tree", tree.utf8, "--key-hex", hex}).status, exitOk);
    }
}

// A name inside the game folder is a manifest path, which the launcher takes only in
// printable ASCII: such files are refused by their real name, and nothing is published.
TEST(Utf8Folders, NamesInsideTheGameFolderOutsideAsciiAreRefusedByTheirName) {
    orv::testing::TempDir root;
    const Place game = place(root, u8"Kelvan\u00e9");
    const Place tree = place(root, u8"Kelvan\u00e9 tree");
    const Place key = place(root, u8"chave.pem");
    ASSERT_TRUE(fs::create_directories(game.system));
    ASSERT_EQ(run({"keygen", "--out", key.utf8}).status, exitOk);
    const std::string refused[] = {bytes(u8"Dados/a\u00e7\u00e3o.pak"), bytes(u8"\u30de\u30c3\u30d7/\u5730\u56f3.bin")};
    for (const std::string& name : refused) putFile(game, name, "recusado");
    putFile(game, "ok.txt", "aceito");

    Outcome release = run({"release", "--key", key.utf8, "--game", game.utf8, "--version", "1", "--out", tree.utf8});
    EXPECT_EQ(release.status, exitFailed);
    for (const std::string& name : refused) {
        EXPECT_NE(release.err.find(quotedPath(name) + ": the launcher refuses this path"), std::string::npos)
            << name << ": " << release.err;
    }
    EXPECT_FALSE(fs::exists(tree.system / "latest"));

    // The containment checks compare the same names the system sees: a key or a tree
    // inside the game folder would be published with it.
    fs::remove_all(game.system / fs::path(u8"\u30de\u30c3\u30d7"));
    fs::remove_all(game.system / "Dados");
    const Place inner = place(root, u8"Kelvan\u00e9/\u5730\u56f3");
    Outcome treeInside =
        run({"release", "--key", key.utf8, "--game", game.utf8, "--version", "1", "--out", inner.utf8});
    EXPECT_EQ(treeInside.status, exitFailed);
    EXPECT_NE(treeInside.err.find("lies inside the game folder"), std::string::npos) << treeInside.err;
    fs::copy_file(key.system, game.system / "k.pem");
    Outcome keyInside =
        run({"release", "--key", game.utf8 + "/k.pem", "--game", game.utf8, "--version", "1", "--out", tree.utf8});
    EXPECT_EQ(keyInside.status, exitFailed);
    EXPECT_NE(keyInside.err.find("would be published"), std::string::npos) << keyInside.err;
    EXPECT_FALSE(fs::exists(inner.system));
    EXPECT_FALSE(fs::exists(tree.system / "latest"));
}

}  // namespace
}  // namespace orv::publish
