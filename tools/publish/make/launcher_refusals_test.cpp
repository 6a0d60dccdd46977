// Whatever orv-publish writes passes exactly the checks a launcher makes. Each refusal of
// the launcher's checks of the pointer and the manifest is fed to the publisher's path
// here: the publisher refuses it too, before it writes anything, or cannot produce it.
//
// Those it cannot produce, and why:
// - pointer "latest sem assinatura", "assinatura malformada", "latest de formato
//   desconhecido", "latest incompleto", "linha expires invalida", and a pointer over the
//   size limit: written by the launcher's own writer and read back by signPointer;
// - "assinatura invalida": signPointer reads it back with its own key; which keys the
//   launchers trust is what verify checks (verify_test);
// - pointer "linha manifest invalida": the digest is our own hash; a manifest past the
//   size limit is refused before it goes out ("more than the launcher accepts");
// - manifest "linha F invalida", "chunks nao somam o tamanho de": the digest and the size
//   are what the publisher read, and a file that changes meanwhile is refused;
// - a manifest body too large, not inflating to its size or with other bytes: goLive
//   compresses it itself and reads both documents back through the launcher's chain
//   before it writes either (forged inputs below show that read-back at work).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "publish/make/deflate.h"
#include "publish/tree/go_live.h"
#include "publish/tree/history.h"
#include "publish/tree/inspect.h"
#include "publish/tree/pointer.h"
#include "publish/tree/resign.h"
#include "publish/make/rollback.h"
#include "publish/test_fixture.h"
#include "publish/tree/verify.h"
#include "testing/zlib_util.h"

namespace orv::publish::testing {
namespace {

using LauncherRefusals = PublishFixture;

// The manifest the publisher would write for these paths (empty files, its byte order),
// as text.
std::string manifestTextFor(std::vector<std::string> paths, std::uint32_t version) {
    std::sort(paths.begin(), paths.end());
    Manifest manifest;
    manifest.version = version;
    for (const std::string& path : paths) manifest.files.push_back(ManifestFile{path, sha256Hex(""), 0, {}});
    return formatManifest(manifest);
}

// Game folders whose paths a launcher refuses: the publisher names the file and writes
// nothing; the manifest of the same paths gets the launcher's own refusal.
TEST_F(LauncherRefusals, GameFolderPaths) {
    struct Row {
        std::vector<std::string> files;
        std::string launcher;   // the run's reason after "Lista de arquivos invalida: "; empty: accepted
        std::string publisher;  // part of the publisher's message
    };
    std::vector<Row> rows = {
        {{"x.bin", "x.bin.orvnew"},
         "caminho recusado no manifesto: x.bin.orvnew",
         "\"x.bin.orvnew\": the updater uses this name while it replaces \"x.bin\""},
        {{"Game.exe", "game.exe.ORVOLD"},
         "caminho recusado no manifesto: game.exe.ORVOLD",
         "\"game.exe.ORVOLD\": the updater uses this name while it replaces \"Game.exe\""},
        {{"launcher-data/state.txt"},
         "caminho recusado no manifesto: launcher-data/state.txt",
         "\"launcher-data/state.txt\": the launcher refuses this path"},
        {{"notes.orvnew", "data.bin", "data/x.bin"}, "", ""},
    };
#ifndef _WIN32
    // Windows cannot hold these folders at all: there the publisher cannot meet them.
    rows.insert(
        rows.end(),
        {
            {{"Data", "data/x.bin"},
             "caminho recusado no manifesto: data/x.bin",
             "\"data/x.bin\": it lies in a folder that is the file \"Data\" when letter case is ignored"},
            {{"maps/Zone", "Maps/zone/a.bin"},
             "caminho recusado no manifesto: Maps/zone/a.bin",
             "\"Maps/zone/a.bin\": it lies in a folder that is the file \"maps/Zone\""},
            {{"Data/Map.bin", "data/map.bin"},
             "caminho repetido no manifesto: data/map.bin",
             "\"data/map.bin\": same name as \"Data/Map.bin\""},
            {{"colon:name"}, "caminho recusado no manifesto: colon:name", "\"colon:name\": the launcher refuses"},
            {{"ends with dot."},
             "caminho recusado no manifesto: ends with dot.",
             "\"ends with dot.\": the launcher refuses"},
            {{"caf\xc3\xa9.txt"},
             "caminho recusado no manifesto: caf\xc3\xa9.txt",
             "\"caf\\xc3\\xa9.txt\": the launcher refuses"},
        });
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.files.back());
        fs::remove_all(game);
        fs::remove_all(tree);
        for (const std::string& file : row.files) put(file, "content of " + file);

        Manifest manifest;
        std::string reason;
        EXPECT_EQ(acceptManifest(manifestTextFor(row.files, 1), manifest, reason), row.launcher.empty());
        if (!row.launcher.empty()) {
            EXPECT_EQ(reason, row.launcher);
        }

        std::string error;
        const bool published = publish(1, error);
        EXPECT_EQ(published, row.launcher.empty()) << error;
        if (published) {
            EXPECT_EQ(servedManifest().files.size(), row.files.size());
        } else {
            EXPECT_NE(error.find(row.publisher), std::string::npos) << error;
            EXPECT_TRUE(treeListing().empty());
        }
    }
}

// The other refusals the launcher has for what the publisher controls: the options.
TEST_F(LauncherRefusals, ReleaseOptions) {
    struct Row {
        const char* launcher;  // what a launcher would say of the release
        std::function<void(ReleaseOptions&)> change;
        const char* publisher;
    };
    const std::vector<Row> rows = {
        {"versao invalida", [](ReleaseOptions& o) { o.version = maxReleaseVersion + 1; }, "the version must be"},
        {"linha cdc invalida", [](ReleaseOptions& o) { o.cdc.maskBits = 31; }, "bad chunking parameters"},
        {"linha C invalida", [](ReleaseOptions& o) { o.cdc.maxSize = maxChunkSize + 1; }, "bad chunking parameters"},
        {"launcher com caminho recusado", [](ReleaseOptions& o) { o.launcher = "launcher-data/x.exe"; },
         "\"launcher-data/x.exe\" is not a file of the release"},
        {"linha run invalida",
         [](ReleaseOptions& o) {
             o.run = {{"d x", "a.exe"}};
         },
         "bad --run name"},
        {"linha run invalida",
         [](ReleaseOptions& o) {
             o.run = {{"dx", "../a.exe"}};
         },
         "\"../a.exe\" is not a file of the release"},
        {"manifesto sem arquivos", [this](ReleaseOptions& o) { o.gameDir = dir.file("empty"); }, "holds no files"},
        {"latest expirado", [](ReleaseOptions& o) { o.expiresInDays = 1; }, "an expiry needs the current time"},
        {"latest expirado", [](ReleaseOptions& o) { o.expiresInDays = maxExpiryDays + 1; }, "the expiry must be"},
        {"O servidor ofereceu a versao 4, mais antiga que a ja instalada (5)", [](ReleaseOptions& o) { o.version = 4; },
         "version 4 is lower than version 5"},
    };
    put("a.exe", "game");
    fs::create_directories(dir.file("empty"));
    std::string error;
    ASSERT_TRUE(publish(5, error)) << error;
    const std::vector<std::string> before = treeListing();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.launcher);
        ReleaseOptions o = options(6);
        row.change(o);
        ReleaseSummary summary;
        EXPECT_FALSE(publishRelease(o, key, summary, error));
        EXPECT_NE(error.find(row.publisher), std::string::npos) << error;
        EXPECT_EQ(treeListing(), before);
    }
    // An expiry is always after the moment it is signed, so no launcher finds it passed then.
    ReleaseOptions o = options(6);
    o.now = 1798761600;
    o.expiresInDays = 1;
    ReleaseSummary summary;
    ASSERT_TRUE(publishRelease(o, key, summary, error)) << error;
    EXPECT_GT(summary.expires, o.now);
}

// goLive reads both documents back as a launcher would: a manifest it would refuse, or
// one of another version than the pointer, never goes out.
TEST_F(LauncherRefusals, NothingGoesLiveThatALauncherWouldRefuse) {
    struct Row {
        const char* name;
        std::string text;
        std::uint32_t version;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"unknown format", "ORVUPDATE 2\nF " + sha256Hex("") + " 0 a\n", 1,
         "refused by the launcher: manifesto de formato desconhecido"},
        {"a file and a folder of one name", manifestTextFor({"Data", "data/x.bin"}, 1), 1,
         "refused by the launcher: caminho recusado no manifesto: data/x.bin"},
        {"other version", manifestTextFor({"a"}, 3), 4, "the manifest is version 3 but the pointer announces 4"},
        {"accepted", manifestTextFor({"a"}, 4), 4, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(tree);
        fs::create_directories(tree);
        TreeWriter writer(tree);
        LiveRelease live;
        live.version = row.version;
        live.manifestText = row.text;
        live.manifestDigest = sha256Hex(row.text);
        std::string error;
        ASSERT_TRUE(deflateZlib(row.text, 9, live.manifestCompressed, error)) << error;
        std::int64_t expires = -1;
        const bool ok = goLive(writer, live, key, expires, error);
        EXPECT_EQ(ok, *row.error == 0) << error;
        if (ok) {
            EXPECT_EQ(servedManifest().version, row.version);
        } else {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            EXPECT_TRUE(treeListing().empty());
        }
    }
}

// A release published before the publisher knew the clash rule: verify reports it,
// rollback does not publish it again, resign does not keep it alive; list still reads it.
TEST_F(LauncherRefusals, AnOlderReleaseLaunchersRefuseIsNotServedAgain) {
    put("a", "a");
    std::string error;
    ASSERT_TRUE(publish(1, error)) << error;
    const std::string text = manifestTextFor({"Data", "data/x.bin"}, 2);
    const std::string digest = sha256Hex(text);
    orv::testing::writeFile(treeFile(manifestRelativePath(digest)), orv::testing::zlibCompress(text));
    ReleaseRecord record{2, digest, text.size(), 1798761600, std::nullopt};
    orv::testing::writeFile(treeFile(releaseRecordPath(2)), formatReleaseRecord(record));
    std::string pointer;
    ASSERT_TRUE(signPointer(Latest{2, digest, text.size(), false, 0, {}}, key, pointer, error)) << error;
    orv::testing::writeFile(treeFile("latest"), pointer);
    const std::string refusal = "refused by the launcher: caminho recusado no manifesto: data/x.bin";

    VerifyReport report;
    EXPECT_FALSE(verifyRelease(*makeTreeSource(tree), {key.publicKey()}, 2, report));
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find(refusal), std::string::npos) << report.problems[0];

    ResignSummary resigned;
    EXPECT_FALSE(resignPointer(ResignOptions{tree, 7, 1798761600, false, {}}, key, resigned, error));
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
    EXPECT_NE(error.find("latest was not signed again"), std::string::npos) << error;
    RollbackOptions back;
    back.tree = tree;
    back.to = 2;
    RollbackSummary rolled;
    EXPECT_FALSE(rollbackRelease(back, key, rolled, error));
    EXPECT_NE(error.find(refusal), std::string::npos) << error;
    EXPECT_EQ(orv::testing::readFile(treeFile("latest")), pointer);

    TreeReleases releases;
    std::vector<ReleaseListing> listing;
    ASSERT_TRUE(listReleases(tree, releases, listing, error)) << error;
    EXPECT_EQ(listing.size(), 2u);
}

}  // namespace
}  // namespace orv::publish::testing
