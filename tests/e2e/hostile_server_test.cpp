// The real update run against update servers that misbehave on purpose: endless or
// oversized answers, trickling peers, forged and replayed pointers, wrong objects,
// manifests that lie. Every case must end with the run's own clear message, with the
// game folder and the launcher's state exactly as they were. At the end, the same bench
// drives the failures that come from the launcher's side: a bad setting, an unwritable
// private folder, a cancel, a game opened mid-run, a file that cannot be replaced.
//
// The peer answers each request from a table (path -> scripted reply, 404 otherwise),
// so that the run's several connections (its own and one per download worker) need no
// fixed order. It runs in this process, natively and under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "base/digest.h"
#include "base/fs.h"
#include "net/socket.h"
#include "testing/keys.h"
#include "testing/own_image.h"
#include "testing/routed_server.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/zlib_util.h"
#include "update/run/assembly.h"
#include "update/local/folder_lock.h"
#include "update/run/job.h"
#include "update/format/launcher_state.h"
#include "update/format/manifest.h"
#include "update/run/stages.h"
#include "testing/quick_retry.h"
#include "update/format/private_folder.h"

namespace orv {
namespace {

namespace stdfs = std::filesystem;
using testing::httpResponse;
using testing::TempGameDir;
using testing::TestKeyPair;
using Clock = std::chrono::steady_clock;

// The routed peer (testing/routed_server.h).
using testing::answer;
using testing::ok;
using testing::Reply;
using testing::RoutedServer;

// ---------------------------------------------------------------------------------
// Releases made in memory, as the publisher would make them.

struct Release {
    std::uint32_t version = 0;
    Manifest manifest;
    std::string text;                            // the manifest document
    std::string latest;                          // its signed pointer
    std::map<std::string, std::string> objects;  // object path -> zlib body
    std::map<std::string, std::string> plain;    // object path -> plain chunk
};

std::string objectPath(const ChunkRef& chunk) {
    return "objects/" + chunk.digest.substr(0, 2) + "/" + chunk.digest;
}

std::string manifestPath(const Release& release) { return "manifests/" + release.manifest.digest; }

constexpr std::size_t pieceSize = 3000;

// Files cut into fixed pieces: the run does not care how the publisher cut them.
Release makeRelease(const TestKeyPair& keys, std::uint32_t version,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    Release release;
    release.version = version;
    release.manifest.version = version;
    for (const auto& [path, content] : files) {
        ManifestFile file{path, sha256Hex(content), content.size(), {}};
        for (std::size_t at = 0; at < content.size(); at += pieceSize) {
            const std::string piece = content.substr(at, pieceSize);
            ChunkRef chunk{sha256Hex(piece), piece.size()};
            release.objects[objectPath(chunk)] = testing::zlibCompress(piece);
            release.plain[objectPath(chunk)] = piece;
            file.chunks.push_back(chunk);
        }
        release.manifest.files.push_back(file);
    }
    release.text = formatManifest(release.manifest);
    release.manifest.digest = sha256Hex(release.text);
    release.latest = testing::makeLatestDocument(keys, version, release.manifest.digest, release.text.size());
    return release;
}

// A release whose manifest text is given as it stands (for texts the formatter would
// never write).
Release releaseFromText(const TestKeyPair& keys, std::uint32_t version, const std::string& text) {
    Release release;
    release.version = version;
    release.text = text;
    release.manifest.digest = sha256Hex(text);
    release.latest = testing::makeLatestDocument(keys, version, release.manifest.digest, text.size());
    return release;
}

void serve(RoutedServer& server, const Release& release) {
    server.route("latest", ok(release.latest));
    server.route(manifestPath(release), ok(testing::zlibCompress(release.text)));
    for (const auto& [path, body] : release.objects) server.route(path, ok(body));
}

// A text that compresses well, so that a damaged object still fits its size limit.
std::string textContent(std::size_t size, char seed) {
    std::string out;
    while (out.size() < size) out += std::string("linha ") + seed + " do arquivo de dados " + std::to_string(out.size()) + "\n";
    out.resize(size);
    return out;
}

const std::vector<std::pair<std::string, std::string>> gameV1 = {
    {"otclient_dx.exe", testing::randomBytes(7000, 1)},
    {"data/things/items.otb", textContent(9000, 'a')},
    {"data/empty.dat", ""},
    {"init.lua", "print('orv')\n"},
};

// v2 changes one file, adds one and drops one.
const std::vector<std::pair<std::string, std::string>> gameV2 = {
    {"otclient_dx.exe", testing::randomBytes(7000, 1)},
    {"data/things/items.otb", textContent(9000, 'b')},
    {"data/empty.dat", ""},
    {"modules/game.otmod", textContent(4000, 'c')},
};

// ---------------------------------------------------------------------------------
// The game folder before and after.

using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot() {
    Snapshot files;
    for (const auto& entry : stdfs::recursive_directory_iterator(stdfs::current_path())) {
        const std::string rel = stdfs::relative(entry.path(), stdfs::current_path()).generic_string();
        if (entry.is_directory()) files[rel + "/"] = "";
        else files[rel] = testing::readFile(rel);
    }
    return files;
}

// Differences between two snapshots, one line each, for a readable failure. A run that
// got as far as applying may add its marker, and staged chunks or a staging file where
// it stopped in the download or in the replacement.
template <typename Allowed>
std::string differences(const Snapshot& before, const Snapshot& after, Allowed allowed) {
    std::string out;
    for (const auto& [path, content] : before) {
        auto found = after.find(path);
        if (found == after.end()) out += "gone: " + path + "\n";
        else if (found->second != content) out += "changed: " + path + "\n";
    }
    for (const auto& [path, content] : after) {
        if (before.count(path)) continue;
        if (allowed(path)) continue;
        out += "new: " + path + "\n";
    }
    return out;
}

long peakResidentKiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

// ---------------------------------------------------------------------------------
// The bench: a key, the peer, a game folder with v1 installed from the peer.

// Short waits: a refused connection or a trickle costs seconds, not minutes (a trickle is
// cut once 3 s have brought fewer than 4 KiB).
constexpr HttpTimings quick{2000, 2000, 1, 3000, 4096};
// The trickle rows at a tenth of the scale: a byte every 100 ms against a 300 ms window
// is the same far-below-the-floor peer as a byte a second against 3 s.
constexpr HttpTimings trickle{2000, 2000, 1, 300, 4096};
constexpr int trickleByteMs = 100;

class Bench {
public:
    Bench() : keys(testing::generateTestKeyPair()) {
        options.updateUrl = server.url();
        options.publicKeys = {keys.publicKey};
        options.workerCount = 3;
    }

    UpdateResult run(HttpTimings timings = quick) {
        Progress progress;
        return runUpdateWithTimings(options, progress, timings, testing::quickRetry());
    }
    UpdateResult run(Progress& progress) {
        return runUpdateWithTimings(options, progress, quick, testing::quickRetry());
    }

    // Serves the release and applies it; the case's preconditions.
    bool install(const Release& release) {
        serve(server, release);
        UpdateResult result = run();
        EXPECT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.version, static_cast<std::int32_t>(release.version));
        return result.ok;
    }

    TempGameDir game;
    TestKeyPair keys;
    RoutedServer server;
    Options options;
    // Another run's hold on the folder, for the cases that need one.
    FolderLock otherRun;
};

enum class Leftovers {
    None,
    StagedChunks,  // stopped in the download: complete staged chunks stay for the next run
    StagingFile,   // stopped replacing files: the staging files not yet moved stay
};

struct HostileCase {
    const char* name;
    // Sets up the peer (the bench has v1 installed) and returns the message the run must end with.
    std::function<std::string(Bench&)> arrange;
    // What the run may leave where it stops, by design.
    Leftovers leftovers = Leftovers::None;
    // An endless reply: the peer must have given far less than its cap.
    bool endless = false;
    // What else the case must show, looked at after the run.
    std::function<void(const Bench&)> alsoCheck = nullptr;
    // The message ends with a system error text, which differs between systems.
    bool messageIsPrefix = false;
    // The transport's waits for the run under test.
    HttpTimings timings = quick;
};

void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.name; }

const char* const tooLargeVolume = "volume too large for this case";

const char* const talkFailure = "Nao foi possivel falar com o servidor de atualizacao: ";
const char* const manifestFailure = "Nao foi possivel baixar a lista de arquivos: ";

std::string corruptChunk(const ChunkRef& chunk) {
    return "Falha no download: chunk corrompido recebido do servidor: " + chunk.digest.substr(0, 12);
}

// The chunk of v2 that v1 does not have (the first piece of the changed items file).
ChunkRef changedChunk(const Release& v2) { return v2.manifest.files[1].chunks[0]; }

// A valid v2 whose manifest text is changed by `edit` before it is signed.
Release editedV2(Bench& bench, const std::function<void(std::string&)>& edit) {
    Release v2 = makeRelease(bench.keys, 2, gameV2);
    std::string text = v2.text;
    edit(text);
    Release edited = releaseFromText(bench.keys, 2, text);
    edited.objects = v2.objects;
    return edited;
}

// A signed pointer for the release, padded with a comment line to exactly `size` bytes.
std::string paddedLatest(const TestKeyPair& keys, const Release& release, std::size_t size) {
    const std::string region = "ORVUPDATE-LATEST 1\nversion " + std::to_string(release.version) + "\nmanifest " +
                               release.manifest.digest + " " + std::to_string(release.text.size()) + "\n";
    const std::size_t signatureLine = 4 + 128 + 1;
    const std::string padded = region + "#" + std::string(size - region.size() - signatureLine - 2, 'p') + "\n";
    return testing::signedDocument(keys, padded);
}

void requestsExactly(const Bench& bench, const std::vector<std::string>& paths) {
    EXPECT_EQ(bench.server.requests(), paths);
}

const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";

std::vector<HostileCase> hostileCases() {
    return {
        {"EndlessHeaderBytes",
         [](Bench& b) {
             b.server.route("latest", Reply{"HTTP/1.1 200 OK\r\n", {}, 0, filler, false});
             return std::string(talkFailure) + "resposta interrompida";
         },
         Leftovers::None, true},
        {"EndlessChunkedLatest",
         [](Bench& b) {
             b.server.route("latest", Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", {}, 0,
                                            "400\r\n" + std::string(1024, 'x') + "\r\n", false});
             return std::string(talkFailure) + "resposta maior que o esperado em latest";
         },
         Leftovers::None, true},
        {"DeclaredLengthOfTenToTheNineteenth",
         [](Bench& b) {
             b.server.route("latest", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10000000000000000000\r\n\r\n", {}, 0,
                                            std::string(4096, 'x'), false});
             return std::string(talkFailure) + "resposta maior que o esperado em latest";
         },
         Leftovers::None, true},
        {"ManifestWithDeclaredLengthBeyondAnyLimit",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             b.server.route(manifestPath(v2), Reply{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                                                    {}, 0, std::string(4096, 'x'), false});
             return std::string(manifestFailure) + "resposta maior que o esperado em " + manifestPath(v2);
         },
         Leftovers::None, true},
        {"ChunkSizeLineOfSixteenF",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             const std::string path = objectPath(changedChunk(v2));
             b.server.route(path, Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", {}, 0,
                                        std::string(4096, 'x'), false});
             return "Falha no download: resposta maior que o esperado em " + path;
         },
         Leftovers::StagedChunks, true},
        {"EndlessChunkSizeLine",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             b.server.route(manifestPath(v2), Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1", {}, 0,
                                                    std::string(4096, '0'), false});
             return std::string(manifestFailure) + "resposta interrompida";
         },
         Leftovers::None, true},
        {"HeaderOneBytePerSecond",
         [](Bench& b) {
             Release v1 = makeRelease(b.keys, 1, gameV1);
             b.server.route("latest", Reply{{}, httpResponse(200, v1.latest), trickleByteMs, {}, false});
             return std::string(talkFailure) + "resposta interrompida";
         },
         Leftovers::None, false, nullptr, false, trickle},
        {"BodyOneBytePerSecond",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             const std::string body = testing::zlibCompress(v2.text);
             b.server.route(manifestPath(v2), Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                        "\r\n\r\n",
                                                    body, trickleByteMs, {}, false});
             return std::string(manifestFailure) + "resposta interrompida";
         },
         Leftovers::None, false, nullptr, false, trickle},
        {"LatestSignedByUnknownKey",
         [](Bench& b) {
             Release forged = makeRelease(testing::generateTestKeyPair(), 2, gameV2);
             serve(b.server, forged);
             return std::string("assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane");
         }},
        {"OlderSignedLatestAfterV2",
         [](Bench& b) {
             Release v1 = makeRelease(b.keys, 1, gameV1);
             Release v2 = makeRelease(b.keys, 2, gameV2);
             if (!b.install(v2)) return std::string("v2 not installed");
             // The genuine, still validly signed v1 pointer, replayed.
             serve(b.server, v1);
             return std::string("O servidor ofereceu a versao 1, mais antiga que a ja instalada (2). Atualizacao recusada.");
         },
         Leftovers::None, false, [](const Bench& b) { requestsExactly(b, {"latest"}); }},
        {"ObjectInflatesPastItsSize",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             const ChunkRef chunk = changedChunk(v2);
             // Megabytes of zeros behind the real bytes still fit the compressed limit.
             const std::string bomb = testing::zlibCompress(v2.plain[objectPath(chunk)] + std::string(4 << 20, '\0'), 9);
             EXPECT_LE(bomb.size(), chunk.size + chunk.size / 512 + 4096);
             b.server.route(objectPath(chunk), ok(bomb));
             return corruptChunk(chunk);
         },
         Leftovers::StagedChunks},
        {"ObjectOfAnotherChunk",
         [](Bench& b) {
             Release v1 = makeRelease(b.keys, 1, gameV1);
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             const ChunkRef chunk = changedChunk(v2);
             // v1's first piece of the same file: same size, valid zlib, other digest.
             b.server.route(objectPath(chunk), ok(v1.objects.at(objectPath(v1.manifest.files[1].chunks[0]))));
             return corruptChunk(chunk);
         },
         Leftovers::StagedChunks},
        {"ManifestBiggerThanAnnounced",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             // The announced size plus 65536 is the most the run takes.
             const std::string body = testing::zlibCompress(v2.text) + std::string(v2.text.size() + 65537, '\0');
             b.server.route(manifestPath(v2), ok(body));
             return std::string(manifestFailure) + "resposta maior que o esperado em " + manifestPath(v2);
         }},
        {"ManifestInflatesPastAnnouncedSize",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             b.server.route(manifestPath(v2), ok(testing::zlibCompress(v2.text + std::string(1 << 20, '\n'), 9)));
             return std::string("A lista de arquivos chegou corrompida.");
         }},
        {"ManifestOfAnotherRelease",
         [](Bench& b) {
             Release v1 = makeRelease(b.keys, 1, gameV1);
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             // Same length would be a coincidence; the digest check must catch it anyway.
             b.server.route(manifestPath(v2), ok(testing::zlibCompress(v1.text)));
             return std::string("A lista de arquivos chegou corrompida.");
         }},
        {"ManifestLargerThanTheDisk",
         [](Bench& b) {
             // One file of many 64 MiB chunks (all the same digest) that add up to more than
             // the volume holds: refused by the free-space check before any download.
             const std::uint64_t free = freeDiskBytes();
             const std::uint64_t lines = free / maxChunkSize + 2;
             if (lines > 800000) return std::string(tooLargeVolume);
             Manifest huge;
             huge.version = 2;
             ManifestFile file{"data/huge.pak", std::string(64, 'e'), lines * maxChunkSize, {}};
             file.chunks.assign(static_cast<std::size_t>(lines), ChunkRef{std::string(64, 'd'), maxChunkSize});
             huge.files.push_back(file);
             serve(b.server, releaseFromText(b.keys, 2, formatManifest(huge)));
             const std::uint64_t needed = lines * maxChunkSize + 67108864 + maxChunkSize / 8;
             return "Espaco em disco insuficiente: sao necessarios " + std::to_string(needed / 1048576) +
                    " MiB livres para atualizar.";
         },
         Leftovers::None, false, [](const Bench& b) { EXPECT_EQ(b.server.count("objects/"), 0u); }},
        {"RedirectStatus",
         [](Bench& b) {
             b.server.route("latest", answer(301, "", "Location: http://127.0.0.1:1/latest\r\n"));
             return std::string(talkFailure) + "o servidor respondeu 301 para latest";
         },
         Leftovers::None, false, [](const Bench& b) { requestsExactly(b, {"latest"}); }},
        {"AnnouncedBodyThatNeverComes",
         [](Bench& b) {
             // Answered like a HEAD: the length of a body that is not sent.
             b.server.route("latest", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", {}, 0, {}, true});
             return std::string(talkFailure) + "resposta interrompida";
         }},
        {"LatestOf65537Bytes",
         [](Bench& b) {
             Release v2 = makeRelease(b.keys, 2, gameV2);
             serve(b.server, v2);
             b.server.route("latest", ok(paddedLatest(b.keys, v2, 65537)));
             return std::string(talkFailure) + "resposta maior que o esperado em latest";
         }},
        {"ManifestPathClimbsOut",
         [](Bench& b) {
             serve(b.server, editedV2(b, [](std::string& text) {
                       text += "F " + std::string(64, 'a') + " 0 ../outside.txt\n";
                   }));
             return std::string("Lista de arquivos invalida: caminho recusado no manifesto: ../outside.txt");
         }},
        {"ManifestPathIntoPrivateFolder",
         [](Bench& b) {
             serve(b.server, editedV2(b, [](std::string& text) {
                       text += "F " + std::string(64, 'a') + " 0 Launcher-Data/state.txt\n";
                   }));
             return std::string("Lista de arquivos invalida: caminho recusado no manifesto: Launcher-Data/state.txt");
         }},
        {"RunLineNamingAWindowsPath",
         [](Bench& b) {
             serve(b.server, editedV2(b, [](std::string& text) { text += "run dx C:\\Windows\\System32\\cmd.exe\n"; }));
             return std::string("Lista de arquivos invalida: linha run invalida");
         }},
        {"FileNamedAsAnotherFilesStagingFile",
         [](Bench& b) {
             // Built one after the other, "x.bin" would be written into "x.bin.orvnew" and
             // the moves would leave x.bin with the other file's bytes, stamped as current.
             auto files = gameV2;
             files.insert(files.begin(), {"data/x.bin.orvnew", textContent(5000, 'n')});
             files.push_back({"data/x.bin", textContent(5000, 'o')});
             serve(b.server, makeRelease(b.keys, 2, files));
             return std::string("Lista de arquivos invalida: caminho recusado no manifesto: data/x.bin.orvnew");
         },
         Leftovers::None, false, [](const Bench& b) { EXPECT_EQ(b.server.count("objects/"), 0u); }},
        {"FileInPlaceOfThePrivateFolder",
         [](Bench& b) {
             // The path rule keeps files out of "launcher-data/", not off its own name; the
             // folder cannot be replaced by a file, and the run says so. First in the list, so
             // that no file is replaced before the failing one.
             auto files = gameV2;
             files.insert(files.begin(), {"launcher-data", "not a folder"});
             serve(b.server, makeRelease(b.keys, 2, files));
             return std::string("Nao foi possivel substituir launcher-data: ");
         },
         Leftovers::StagingFile, false, nullptr, true},
    };
}

class HostileServer : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, EndsWithItsMessageAndChangesNothing) {
    const HostileCase& hostile = GetParam();
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    const std::string expected = hostile.arrange(bench);
    if (expected == tooLargeVolume) GTEST_SKIP() << expected;
    ASSERT_FALSE(::testing::Test::HasFailure());

    const Snapshot before = snapshot();
    bench.server.forgetRequests();
    bench.server.resetSent();
    const long rssBefore = peakResidentKiB();
    const auto start = Clock::now();
    UpdateResult result = bench.run(hostile.timings);
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_FALSE(result.ok);
    if (hostile.messageIsPrefix) {
        EXPECT_EQ(result.message.substr(0, expected.size()), expected) << result.message;
        EXPECT_GT(result.message.size(), expected.size()) << "no system text after the prefix";
    } else {
        EXPECT_EQ(result.message, expected);
    }
    EXPECT_TRUE(bench.server.waitIdle()) << "the run left a connection open";
    auto allowed = [&](const std::string& path) {
        auto endsWith = [&](const std::string& suffix) {
            return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        switch (hostile.leftovers) {
        case Leftovers::None:
            return false;
        case Leftovers::StagedChunks:
            return path.rfind("launcher-data/tmp/", 0) == 0 || path == std::string("launcher-data/") + applyingRecordName;
        case Leftovers::StagingFile:
            // with the folders made for the staging files of new files
            return endsWith(".orvnew") || endsWith("/") || path == std::string("launcher-data/") + applyingRecordName;
        }
        return false;
    };
    EXPECT_EQ(differences(before, snapshot(), allowed), "");
    if (hostile.endless) {
        EXPECT_LT(bench.server.bytesSent(), RoutedServer::endlessCap / 4);
    }
    if (hostile.alsoCheck) hostile.alsoCheck(bench);
    // Reported, not asserted: how long the refusal took and what the peer pushed meanwhile.
    std::printf("[ report ] %s: %.1f s, peer sent %llu bytes, peak RSS %ld -> %ld KiB\n", hostile.name, seconds,
                static_cast<unsigned long long>(bench.server.bytesSent()), rssBefore, peakResidentKiB());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServer, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The limit refuses only what is beyond it.
TEST(HostileServerLimits, LatestOfExactly65536BytesIsAccepted) {
    Bench bench;
    Release v1 = makeRelease(bench.keys, 1, gameV1);
    serve(bench.server, v1);
    const std::string latest = paddedLatest(bench.keys, v1, 65536);
    ASSERT_EQ(latest.size(), 65536u);
    bench.server.route("latest", ok(latest));
    UpdateResult result = bench.run();
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.filesUpdated, 4u);
}

// ---------------------------------------------------------------------------------
// The launcher's own side of a run.

// A game file held open the way a running game holds it: reading, nobody else may write.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path) {
#ifdef _WIN32
        handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        fd_ = ::open(path.c_str(), O_RDONLY);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
#endif
    }
    ~HeldOpen() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool held() const {
#ifdef _WIN32
        return handle_ != INVALID_HANDLE_VALUE;
#else
        return fd_ >= 0;
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// Runs `action` once, on its own thread, as soon as the run has reached `stage`; the
// window's timer sees the same record.
class AtStage {
public:
    AtStage(const Progress& progress, UpdateStage stage, std::function<void()> action)
        : thread_([this, &progress, stage, action = std::move(action)] {
              while (!stop_) {
                  if (progress.stage.load() == static_cast<std::int32_t>(stage)) {
                      action();
                      done_ = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~AtStage() {
        stop_ = true;
        thread_.join();
    }
    AtStage(const AtStage&) = delete;
    AtStage& operator=(const AtStage&) = delete;
    bool done() const { return done_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The chunk's object served slowly enough that the download is still running while a
// test acts on the job, well inside the bench's trickle allowance.
void serveSlowly(RoutedServer& server, const Release& release, const ChunkRef& chunk) {
    const std::string reply = httpResponse(200, release.objects.at(objectPath(chunk)));
    const std::size_t slowPart = 24;
    server.route(objectPath(chunk), Reply{reply.substr(0, reply.size() - slowPart), reply.substr(reply.size() - slowPart),
                                          20, {}, false});
}

void makeBlockingFolder(const std::string& path) {
    std::filesystem::create_directories(path + "/inside");
    testing::writeFile(path + "/inside/file", "x");
}

struct LocalCase {
    const char* name;
    // Sets up the bench (v1 installed and served) and returns the message the run must end with.
    std::function<std::string(Bench&, Progress&)> arrange;
    std::int32_t version;  // result.version: 0 unless the run got as far as accepting a manifest
    UpdateStage stage;     // where the run stopped
    bool server = true;    // whether the run may ask the server at all
};

void PrintTo(const LocalCase& local, std::ostream* out) { *out << local.name; }

std::vector<LocalCase> localCases() {
    return {
        {"UpdateUrlThatIsNotHttp",
         [](Bench& b, Progress&) {
             b.options.updateUrl = "https://127.0.0.1/";
             return std::string("Endereco de atualizacao invalido: https://127.0.0.1/");
         },
         0, UpdateStage::Searching, false},
        {"NoPublicKey",
         [](Bench& b, Progress&) {
             b.options.publicKeys.clear();
             return std::string("Launcher sem chave publica.");
         },
         0, UpdateStage::Searching, false},
        {"PrivateFolderNotWritable",
         [](Bench&, Progress&) {
             // The write test's twin cannot be created where a folder of its name stands.
             makeBlockingFolder(dataPath("write-test.part"));
             return std::string("Sem permissao para escrever na pasta do jogo. Mova a pasta para outro lugar (por "
                                "exemplo C:\\Jogos) ou execute como administrador.");
         },
         0, UpdateStage::Searching, false},
        {"ManifestOfAnotherVersionThanThePointer",
         [](Bench& b, Progress&) {
             serve(b.server, releaseFromText(b.keys, 2, makeRelease(b.keys, 3, gameV2).text));
             return std::string("A lista de arquivos nao corresponde a versao anunciada.");
         },
         0, UpdateStage::Searching},
        {"CancelledBeforeTheFilesAreChecked",
         [](Bench& b, Progress& progress) {
             serve(b.server, makeRelease(b.keys, 2, gameV2));
             progress.cancel.store(true);
             return std::string("Cancelado.");
         },
         2, UpdateStage::CheckingFiles},
        {"AnotherRunHoldsTheFolder",
         [](Bench& b, Progress&) {
             const std::atomic<bool> noCancel{false};
             EXPECT_EQ(b.otherRun.take(false, noCancel), FolderLockOutcome::Held);
             return std::string("Outra atualizacao esta em andamento nesta pasta.");
         },
         0, UpdateStage::Searching, false},
        {"CancelledWhileWaitingForAnotherRun",
         [](Bench& b, Progress& progress) {
             const std::atomic<bool> noCancel{false};
             EXPECT_EQ(b.otherRun.take(false, noCancel), FolderLockOutcome::Held);
             b.options.waitForOtherRun = true;
             progress.cancel.store(true);
             return std::string("Cancelado.");
         },
         0, UpdateStage::Searching, false},
        {"LockFileCannotBeOpened",
         [](Bench&, Progress&) {
             std::filesystem::remove(dataPath(folderLockName));
             makeBlockingFolder(dataPath(folderLockName));
             return std::string(
                 "Sem permissao para escrever na pasta do jogo. Mova a pasta para outro lugar (por "
                 "exemplo C:\\Jogos) ou execute como administrador.");
         },
         0, UpdateStage::Searching, false},
        {"UpToDateButTheStateCannotBeWritten",
         [](Bench&, Progress&) {
             makeBlockingFolder(dataPath("state.txt.part"));
             return std::string("Nao foi possivel gravar o estado do launcher.");
         },
         1, UpdateStage::CheckingFiles},
    };
}

class LocalFailure : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalFailure, EndsWithItsMessageAndChangesNothing) {
    const LocalCase& local = GetParam();
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    Progress progress;
    const std::string expected = local.arrange(bench, progress);
    const Snapshot before = snapshot();
    bench.server.forgetRequests();

    const UpdateResult result = bench.run(progress);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, expected);
    EXPECT_EQ(result.version, local.version);
    EXPECT_EQ(result.manifest.files.empty(), local.version == 0);
    EXPECT_FALSE(result.fileInUse);
    EXPECT_EQ(progress.stage.load(), static_cast<std::int32_t>(local.stage));
    if (!local.server) {
        EXPECT_TRUE(bench.server.requests().empty());
    }
    EXPECT_EQ(differences(before, snapshot(), [](const std::string&) { return false; }), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalFailure, ::testing::ValuesIn(localCases()),
                         [](const ::testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.name); });

std::string stateText() { return testing::readFile(dataPath("state.txt")); }

// Makes the installed files an hour old and lets a run record that, so that a file the
// next run replaces never has the time its remembered stamp has (times are in seconds).
void ageStamps(Bench& bench, const std::vector<std::pair<std::string, std::string>>& files) {
    const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : files) std::filesystem::last_write_time(entry.first, anHourAgo);
    const UpdateResult recorded = bench.run();
    EXPECT_TRUE(recorded.upToDate) << recorded.message;
}

// The first mirror accepts every request and never answers. The pointer, the manifest and
// the chunks all come from the second, and the silent one is asked once (for the pointer)
// rather than four times with a receive time-out each. What it costs: bench/README.md.
TEST(SilentMirror, AFirstMirrorThatNeverAnswersIsPassedOverAfterItsFirstByteWait) {
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    serve(bench.server, makeRelease(bench.keys, 2, gameV2));
    testing::ScriptedServer silent(std::vector<testing::Script>(8, {testing::receiveHead(), testing::pause(3000)}));
    bench.options.updateUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    bench.options.mirrorUrls = {bench.server.url()};
    HttpTimings timings = quick;
    timings.firstByteTimeoutMs = 500;
    const UpdateResult result = bench.run(timings);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(silent.connectionsAccepted(), 1u);
}

// With one mirror there is no other to go to: an answer slow to begin is waited for as
// long as the receive time-out, not given up after the first-byte wait.
TEST(SilentMirror, TheOnlyMirrorIsWaitedForPastTheFirstByteWait) {
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    const Release v2 = makeRelease(bench.keys, 2, gameV2);
    serve(bench.server, v2);
    Reply late = ok(v2.latest);
    late.firstByteDelayMs = 1000;
    bench.server.route("latest", late);
    bench.server.forgetRequests();
    HttpTimings timings = quick;
    timings.firstByteTimeoutMs = 300;
    const UpdateResult result = bench.run(timings);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(bench.server.count("latest"), 1u);
}

TEST(RunOutcome, StateThatCannotBeWrittenAfterTheFilesAreReplaced) {
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    ageStamps(bench, gameV1);
    const std::string state = stateText();
    const Release v2 = makeRelease(bench.keys, 2, gameV2);
    serve(bench.server, v2);
    makeBlockingFolder(dataPath("state.txt.part"));

    const UpdateResult result = bench.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Arquivos atualizados, mas nao foi possivel gravar o estado do launcher.");
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(result.filesDeleted, 1u);  // init.lua, dropped by v2
    EXPECT_EQ(result.filesUpdated, 0u);
    EXPECT_EQ(result.downloadedBytes, 0u);
    EXPECT_EQ(stateText(), state);
    for (const auto& [path, content] : gameV2) EXPECT_EQ(testing::readFile(path), content) << path;
    EXPECT_FALSE(fileExists("init.lua"));

    // The files are current: the next run only has to record that.
    std::filesystem::remove_all(dataPath("state.txt.part"));
    const UpdateResult next = bench.run();
    EXPECT_TRUE(next.ok) << next.message;
    EXPECT_TRUE(next.upToDate) << next.filesUpdated;
    EXPECT_EQ(loadLauncherState().appliedVersion, 2);
}

// Natively the first file is the running program itself (a link to it), swapped through
// its side name, and the failure after it keeps relaunch. Windows cannot remove a test
// folder holding a link to the running program: there the first file is an ordinary one
// (update_wine.sh has the running orv-update.exe replace itself).
TEST(RunOutcome, ReplacementFailingPartWayKeepsTheStateAndTheNextRunFinishesTheRest) {
#ifdef _WIN32
    const bool ownFirst = false;
    const std::string own = "boot.bin";
#else
    const bool ownFirst = true;
    const std::string own = ownExecutableName();
#endif
    Bench bench;
    std::vector<std::pair<std::string, std::string>> files = {{own, "launcher image 1"}};
    for (int i = 0; i < 5; ++i) files.push_back({"f" + std::to_string(i), textContent(4000, static_cast<char>('a' + i))});
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, files)));
    ageStamps(bench, files);
    const std::string state = stateText();

    auto v2Files = files;
    v2Files[0].second = "launcher image 2";
    for (int i = 1; i <= 5; ++i) v2Files[i].second = textContent(4000, static_cast<char>('k' + i));
    serve(bench.server, makeRelease(bench.keys, 2, v2Files));
    std::filesystem::remove("f2");
    makeBlockingFolder("f2");
#ifndef _WIN32
    std::filesystem::remove(own);
    ASSERT_TRUE(testing::linkRunningProgram(own));
#endif

    const UpdateResult result = bench.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.rfind("Nao foi possivel substituir f2: ", 0), 0u) << result.message;
    EXPECT_EQ(result.relaunch, ownFirst);  // the own executable came first and is already swapped
    EXPECT_EQ(result.version, 2);
    EXPECT_TRUE(testing::readFile(own) == "launcher image 2");
    FileIdentity aside;
    FileIdentity running;
    EXPECT_EQ(fileIdentity(own + ".orvold", aside), ownFirst);
    ASSERT_TRUE(ownExecutableIdentity(running));
    if (ownFirst) {
        EXPECT_EQ(aside, running);
    }
    EXPECT_EQ(testing::readFile("f0"), v2Files[1].second);
    EXPECT_EQ(testing::readFile("f1"), v2Files[2].second);
    EXPECT_EQ(testing::readFile("f3"), files[4].second);
    EXPECT_EQ(testing::readFile("f4"), files[5].second);
    EXPECT_EQ(stateText(), state);

    std::filesystem::remove_all("f2");
    const UpdateResult next = bench.run();
    ASSERT_TRUE(next.ok) << next.message;
    EXPECT_EQ(next.filesUpdated, 3u);  // f2, f3, f4
    EXPECT_FALSE(next.relaunch);
    for (const auto& [path, content] : v2Files) EXPECT_EQ(testing::readFile(path), content) << path;
    for (const auto& [path, content] : v2Files) EXPECT_FALSE(fileExists(stagingPath(path))) << path;
}

TEST(RunOutcome, GameOpenedDuringTheDownloadStopsBeforeAnyFileIsReplaced) {
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    const Release v2 = makeRelease(bench.keys, 2, gameV2);
    serve(bench.server, v2);
    serveSlowly(bench.server, v2, changedChunk(v2));
    const Snapshot before = snapshot();

    Progress progress;
    std::unique_ptr<HeldOpen> game;
    UpdateResult result;
    {
        AtStage opener(progress, UpdateStage::Downloading,
                       [&] { game = std::make_unique<HeldOpen>("data/things/items.otb"); });
        result = bench.run(progress);
    }
    ASSERT_TRUE(game && game->held());
    game.reset();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.fileInUse);
    EXPECT_EQ(result.message, "O jogo foi aberto durante a atualizacao. Feche o ORV Kelvane e tente de novo.");
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(progress.stage.load(), static_cast<std::int32_t>(UpdateStage::Finishing));
    // The built files wait under their staging names; nothing else changed (the staged
    // chunks were used up, their subfolders wait for the commit).
    EXPECT_EQ(differences(before, snapshot(),
                          [](const std::string& path) {
                              const bool stagingSubfolder =
                                  path.size() == 21 && path.rfind("launcher-data/tmp/", 0) == 0 && path.back() == '/';
                              return path == "modules/" || path == "modules/game.otmod.orvnew" ||
                                     path == "data/things/items.otb.orvnew" ||
                                     path == std::string("launcher-data/") + applyingRecordName || stagingSubfolder;
                          }),
              "");
}

TEST(RunOutcome, CancelDuringTheDownloadWinsOverAFailureRecordedMeanwhile) {
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    const Release v2 = makeRelease(bench.keys, 2, gameV2);
    serve(bench.server, v2);
    serveSlowly(bench.server, v2, changedChunk(v2));
    const std::string missing = objectPath(v2.manifest.files[3].chunks[0]);  // modules/game.otmod
    bench.server.route(missing, answer(404, ""));

    Progress progress;
    UpdateResult result;
    {
        // The window is closed once a worker has met the missing object.
        AtStage closer(progress, UpdateStage::Downloading, [&] {
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (bench.server.count(missing) == 0 && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            progress.cancel.store(true);
        });
        result = bench.run(progress);
        EXPECT_TRUE(closer.done());
    }
    EXPECT_EQ(bench.server.count(missing), 1u);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Cancelado.");
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(progress.stage.load(), static_cast<std::int32_t>(UpdateStage::Downloading));
    for (const auto& [path, content] : gameV1) EXPECT_EQ(testing::readFile(path), content) << path;
}


// The regular files of the game folder with their content, the private folder apart.
std::map<std::string, std::string> gameFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(stdfs::current_path())) {
        const std::string rel = stdfs::relative(entry.path(), stdfs::current_path()).generic_string();
        if (entry.is_regular_file() && rel.rfind("launcher-data/", 0) != 0) files[rel] = testing::readFile(rel);
    }
    return files;
}

std::map<std::string, std::string> asMap(const std::vector<std::pair<std::string, std::string>>& files) {
    return std::map<std::string, std::string>(files.begin(), files.end());
}

// A release that turns files into folders, and the next one that turns them back, each
// applied in one run; a folder that still holds a file of the player's is never emptied
// by force: the run says what it could not replace, and succeeds once the file is gone.
TEST(RunOutcome, FilesTurnedIntoFoldersAndBackInOneRunEach) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"init.lua", "print('orv')\n"}, {"data/pack", textContent(5000, 'p')}, {"modules", textContent(3000, 'm')}};
    const std::vector<std::pair<std::string, std::string>> folders = {{"init.lua", "print('orv')\n"},
                                                                      {"data/pack/x.bin", textContent(6000, 'x')},
                                                                      {"data/pack/deep/y.bin", textContent(2000, 'y')},
                                                                      {"modules/game.otmod", textContent(4000, 'g')}};
    std::vector<std::pair<std::string, std::string>> filesAgain = files;
    filesAgain[1].second = textContent(5000, 'q');
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, files)));

    serve(bench.server, makeRelease(bench.keys, 2, folders));
    const UpdateResult intoFolders = bench.run();
    ASSERT_TRUE(intoFolders.ok) << intoFolders.message;
    EXPECT_EQ(intoFolders.filesUpdated, 3u);
    EXPECT_EQ(intoFolders.filesDeleted, 2u);
    EXPECT_EQ(gameFiles(), asMap(folders));

    serve(bench.server, makeRelease(bench.keys, 3, filesAgain));
    const UpdateResult intoFiles = bench.run();
    ASSERT_TRUE(intoFiles.ok) << intoFiles.message;
    EXPECT_EQ(intoFiles.filesUpdated, 2u);
    EXPECT_EQ(intoFiles.filesDeleted, 3u);
    EXPECT_EQ(gameFiles(), asMap(filesAgain));

    serve(bench.server, makeRelease(bench.keys, 4, folders));
    ASSERT_TRUE(bench.run().ok);
    testing::writeFile("data/pack/mine.txt", "the player's notes");
    serve(bench.server, makeRelease(bench.keys, 5, files));
    const UpdateResult blocked = bench.run();
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.message.rfind("Nao foi possivel substituir data/pack: ", 0), 0u) << blocked.message;
    EXPECT_EQ(testing::readFile("data/pack/mine.txt"), "the player's notes");
    EXPECT_EQ(loadLauncherState().appliedVersion, 4);

    stdfs::remove("data/pack/mine.txt");
    const UpdateResult cleared = bench.run();
    ASSERT_TRUE(cleared.ok) << cleared.message;
    EXPECT_EQ(gameFiles(), asMap(files));
    EXPECT_TRUE(bench.run().upToDate);
}

// A run that finds another one on the folder and was asked to wait starts once that one
// ends, and does the whole update.
TEST(RunOutcome, ARunAskedToWaitStartsOnceTheOtherEnds) {
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, gameV1)));
    serve(bench.server, makeRelease(bench.keys, 2, gameV2));
    const std::atomic<bool> noCancel{false};
    ASSERT_EQ(bench.otherRun.take(false, noCancel), FolderLockOutcome::Held);
    bench.options.waitForOtherRun = true;
    std::atomic<bool> finished{false};
    UpdateResult result;
    std::thread waiting([&] {
        result = bench.run();
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(finished.load());
    EXPECT_EQ(loadLauncherState().appliedVersion, 1);
    bench.otherRun.release();
    waiting.join();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.version, 2);
    EXPECT_EQ(gameFiles(), asMap(gameV2));
}

// Read-only release files go like any other: a dropped one is deleted, one where a folder
// must go makes way, as a read-only file to be replaced is replaced.
TEST(RunOutcome, ReadOnlyFilesOfTheReleaseAreDeletedAndReplaced) {
    const std::vector<std::pair<std::string, std::string>> v1 = {{"init.lua", "print('orv')\n"},
                                                                 {"data/old.bin", textContent(3000, 'o')},
                                                                 {"data/pack", textContent(2000, 'p')},
                                                                 {"data/kept.bin", textContent(4000, 'k')}};
    const std::vector<std::pair<std::string, std::string>> v2 = {{"init.lua", "print('orv')\n"},
                                                                 {"data/pack/x.bin", textContent(2500, 'x')},
                                                                 {"data/kept.bin", textContent(4000, 'K')}};
    Bench bench;
    ASSERT_TRUE(bench.install(makeRelease(bench.keys, 1, v1)));
    for (const char* path : {"data/old.bin", "data/pack", "data/kept.bin"}) {
        stdfs::permissions(path, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                           stdfs::perm_options::remove);
    }
    serve(bench.server, makeRelease(bench.keys, 2, v2));
    const UpdateResult result = bench.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.filesUpdated, 2u);
    EXPECT_EQ(result.filesDeleted, 2u);
    EXPECT_TRUE(result.notDeleted.empty()) << result.notDeleted.front();
    EXPECT_EQ(gameFiles(), asMap(v2));
    EXPECT_TRUE(bench.run().upToDate);
}

}  // namespace
}  // namespace orv
