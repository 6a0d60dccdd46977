// Writes the seed corpus of every fuzz target from our own writers:
//   fuzz_make_seeds OUTPUT_FOLDER
// gives OUTPUT_FOLDER/<target>/<n> files. The release pointers are signed with the
// fuzzing key the targets hold, so they pass the signature check as they stand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "launcher/settings.h"
#include "fuzz_common.h"
#include "pack_fuzz_chunks.h"
#include "base/digest.h"
#include "support/support_form.h"
#include "testing/keys.h"
#include "testing/scripted_server.h"
#include "testing/zlib_util.h"
#include "update/format/delta_codec.h"
#include "update/format/delta_index.h"
#include "update/format/launcher_state.h"
#include "update/format/object_sizes.h"
#include "update/format/pack_codec.h"
#include "update/format/pack_index.h"
#include "update/format/manifest.h"
#include "update/format/preload_record.h"

namespace {

namespace fs = std::filesystem;

// Numbers the seeds of each target separately. A failed write is remembered rather than ending the
// run, so the other seeds are still written and main reports the failure through its exit code.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    void add(const std::string& target, const std::string& bytes) {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        // A new map entry starts at 0 and is raised before use, so the first file is "seed-1". A
        // later run overwrites the same names but leaves any higher numbers from an earlier run in
        // place.
        const fs::path file = folder / ("seed-" + std::to_string(++counts_[target]));
        // Binary mode keeps the bytes exact; on Windows, text mode would turn each LF into CR LF
        // and change the seed.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            failed_ = true;
        }
    }
    bool failed() const { return failed_; }

private:
    fs::path root_;
    std::map<std::string, int> counts_;
    // Once set it stays set, so a later successful write does not hide an earlier failure.
    bool failed_ = false;
};

std::string digestOf(const std::string& text) { return orv::sha256Hex(text); }

// A manifest that keeps the rules fuzz_manifest checks, also used as the base for the delta and
// pack index seeds. Its digests are hashes of short labels, not of file contents, so only their
// form is meaningful.
orv::Manifest sampleManifest() {
    orv::Manifest manifest;
    manifest.version = 42;
    // These values lie within the accepted ranges: 12 mask bits are between 8 and 30, and the
    // largest size, 65536, is above the smallest, 4096.
    manifest.cdc = orv::CdcParams{4096, 12, 65536};
    manifest.launcher = "ORV Kelvane.exe";
    manifest.run["dx"] = "bin/client dx.exe";
    manifest.run["gl"] = "bin/client_gl.exe";
    orv::ManifestFile empty;
    empty.path = "data/empty.dat";
    empty.digest = digestOf("");
    manifest.files.push_back(empty);
    orv::ManifestFile big;
    big.path = "Data/.hidden/mapa 1.pak";
    big.digest = digestOf("big");
    // Must equal the sum of the chunk sizes below, 4 + 6, or the parser would refuse the manifest.
    big.size = 10;
    big.chunks.push_back(orv::ChunkRef{digestOf("a"), 4});
    big.chunks.push_back(orv::ChunkRef{digestOf("b"), 6});
    manifest.files.push_back(big);
    return manifest;
}

// Each input is a mode byte followed by text; adding a char to a std::string puts that byte in
// front. The constants here must match the bits that fuzz_latest reads.
void latestSeeds(SeedWriter& seeds) {
    const auto& key = orv::fuzzing::fuzzKey();
    const std::string digest = digestOf("manifest");
    const char plain = 0;      // document as served, our key only
    const char resign = 1;     // region to be signed by the target
    const char secondKey = 2;  // a foreign key is tried first
    seeds.add("fuzz_latest", plain + orv::testing::makeLatestDocument(key, 7, digest, 1234));
    seeds.add("fuzz_latest",
              char(plain | secondKey) + orv::testing::makeLatestDocument(key, 1000000000, digest, 67108864));
    // The signed region holds a "sig " line of its own, so the real signature is the second such
    // line and a reader has to take the last. The manifest line also comes before the version
    // here.
    seeds.add("fuzz_latest", plain + orv::testing::signedDocument(key, "ORVUPDATE-LATEST 1\n# comment\nmanifest " +
                                                                           digest + " 0\nversion 0\nsig earlier\n"));
    const std::string region = "ORVUPDATE-LATEST 1\nversion 3\nmanifest " + digest + " 99\n";
    seeds.add("fuzz_latest", resign + region);
    // The mode is 5, and the target shifts it right by two to get 1, the empty tail. With 8 the
    // mode is 9, which gives 2, the CR LF tail.
    seeds.add("fuzz_latest", char(resign | 4) + region);  // no LF after the signature
    seeds.add("fuzz_latest", char(resign | 8) + region);  // CR LF after it
    // The std::string wrapper is needed: a char plus a bare literal would be pointer arithmetic,
    // not joining. This region has no manifest line, so it is the field parser that has to deal
    // with it.
    seeds.add("fuzz_latest", char(resign | secondKey) + std::string("ORVUPDATE-LATEST 1\nversion 12\n"));
    seeds.add("fuzz_latest", resign + std::string("ORVUPDATE-LATEST 1\r\nversion 1\r\n"));
    // Two spaces stand before the size, which tests how strictly the fields are separated.
    seeds.add("fuzz_latest", resign + ("ORVUPDATE-LATEST 1\nversion 1\nmanifest " + digest + "  5\n"));
}

void manifestSeeds(SeedWriter& seeds) {
    const orv::Manifest manifest = sampleManifest();
    seeds.add("fuzz_manifest", orv::formatManifest(manifest));
    orv::Manifest small;
    orv::ManifestFile file;
    file.path = "a";
    file.digest = digestOf("x");
    file.size = 67108864;
    // The single chunk has the size of the whole file, so the sum still matches at this large
    // value.
    file.chunks.push_back(orv::ChunkRef{digestOf("y"), 67108864});
    small.files.push_back(file);
    seeds.add("fuzz_manifest", orv::formatManifest(small));
    // Shapes the writer never produces: lines between chunks, unknown lines, no final LF.
    std::string mixed = orv::formatManifest(manifest);
    // The + 1 steps over the LF, so the insertion lands at the start of the first C line. That
    // puts a blank line, a comment and a second version line between a file's entry and its first
    // chunk.
    mixed.insert(mixed.find("\nC ") + 1, "\n# note\nversion 43\n");
    mixed.pop_back();
    seeds.add("fuzz_manifest", mixed);
}

void stateSeeds(SeedWriter& seeds) {
    orv::LauncherState state;
    state.appliedDigest = digestOf("applied");
    state.appliedVersion = 42;
    state.maxVersion = 43;
    state.files["data/file one.pak"] = orv::FileStamp{10, 1700000000, digestOf("1")};
    // A path that starts with a space and a negative middle value have to survive the round trip
    // in fuzz_state unchanged.
    state.files[" leading space"] = orv::FileStamp{0, -5, digestOf("2")};
    seeds.add("fuzz_state", orv::formatLauncherState(state));
    seeds.add("fuzz_state", orv::formatLauncherState(orv::LauncherState{}));
    // Written by hand to hold a negative maxversion, one complete file line, and an "applied" line
    // with a bad value and no final LF.
    seeds.add("fuzz_state", "ORVSTATE 1\nmaxversion -7\nf\t3\t4\t" + digestOf("3") + "\ttabbed\napplied x");
}

void preloadSeeds(SeedWriter& seeds) {
    seeds.add("fuzz_preload",
              orv::formatPreloadRecord(orv::PreloadRecord{7, digestOf("m"), {digestOf("1"), digestOf("2")}}));
    // The 64 letters must be the same text that fuzz_preload hands to parseObjectSizes as the
    // manifest digest, so that the document belongs to the manifest asked for.
    seeds.add("fuzz_preload",
              orv::formatObjectSizes(std::string(64, 'a'), {{digestOf("1"), 1234}, {digestOf("2"), 5}}));
}

void baseUrlSeeds(SeedWriter& seeds) {
    // Besides plain addresses, the list has a host with two colons, letters after the port, an
    // empty host, another scheme and port 65536, one above the highest that 16 bits can hold.
    for (const char* url : {"http://atualizacao.example/", "http://127.0.0.1:8080/updates", "http://a:b:81/x/y/",
                            "http://host:80abc", "http://:80/", "https://host/", "http://host:65536/"}) {
        seeds.add("fuzz_base_url", url);
    }
}

// A leading byte comes before the raw response bytes. It is 64 in all seeds but one, where 5
// stands in front of a body of six bytes.
void httpSeeds(SeedWriter& seeds) {
    using orv::testing::httpResponse;
    const char limit = 64;
    seeds.add("fuzz_http_response", limit + httpResponse(200, "hello"));
    // Two responses stand back to back, the first with an empty body, so the end of one must be
    // found without taking bytes of the next.
    seeds.add("fuzz_http_response", limit + httpResponse(200, "") + httpResponse(200, "second"));
    // The chunks carry 5 + 3 = 8 bytes while Content-Length says 3; in HTTP/1.1 the chunked coding
    // takes precedence. The capital in "Chunked" and the ";x=1" extension are both legal, and a
    // second response follows.
    seeds.add("fuzz_http_response", limit +
                                        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n"
                                                    "Content-Length: 3\r\n\r\n5\r\nhello\r\n3;x=1\r\nabc\r\n"
                                                    "0\r\n\r\n") +
                                        httpResponse(404, "missing"));
    // With neither a length nor chunked coding, the body runs until the connection closes.
    seeds.add("fuzz_http_response", limit + std::string("HTTP/1.0 200 OK\r\n\r\nuntil the end"));
    seeds.add("fuzz_http_response", limit + httpResponse(503, "busy", "Connection: keep-alive, close\r\n"));
    seeds.add("fuzz_http_response", char(5) + httpResponse(200, "123456"));
    seeds.add("fuzz_http_response", limit + std::string("HTTP/1.1\r\n\r\n"));
}

void settingsSeeds(SeedWriter& seeds) {
    seeds.add("fuzz_settings", orv::formatSettings({{"autostart", "1"}, {"renderer", "gl"}, {"url", ""}}));
    // Packs the odd shapes into one file: a byte order mark, spaces around the equals sign, a
    // doubled CR, a value with its own equals sign, a repeated key, a line without one and an
    // empty key.
    seeds.add("fuzz_settings", "\xEF\xBB\xBFrenderer = gl \r\r\n; note\nurl=http://a/?b=c\nurl=second\nnokey\n=v");
}

void supportSeeds(SeedWriter& seeds) {
    const char raw = 0, escaped = 1, unicode = 2;
    seeds.add("fuzz_support_reply", raw + std::string("{\"ok\": true, \"message\": \"Recebido, obrigado!\"}"));
    seeds.add("fuzz_support_reply", raw + std::string("{\"ok\":false,\"message\":\"Servi\\u00e7o \\\"fora\\\" \\/ "
                                                      "\\ud83d\\ude00 \\x\"}"));
    seeds.add("fuzz_support_reply", raw + std::string("{\"ok\":true}"));
    seeds.add("fuzz_support_reply", raw + std::string("{\"message\" : \"sem fim \\u12"));
    // In mode 1 the target expects the CR to be dropped, byte 0x01 to become a space, and LF and
    // tab to stay. The last character lies beyond 16 bits, so mode 2 has to send it as two
    // escapes.
    const std::string message = "Ol\xC3\xA1, \"equipe\"\\\r\n\tlinha\x01 \xF0\x9F\x98\x80";
    seeds.add("fuzz_support_reply", escaped + message);
    seeds.add("fuzz_support_reply", unicode + message);
    // This is a request body from our own form, judged as if it were a reply.
    seeds.add("fuzz_support_reply", raw + orv::buildSupportBody(3, L"contato", L"mensagem"));
}

void inflateSeeds(SeedWriter& seeds) {
    const std::string plain = "ORVUPDATE 1\nversion 1\n" + std::string(300, 'x');
    const std::string stream = orv::testing::zlibCompress(plain);
    const std::uint16_t size = static_cast<std::uint16_t>(plain.size());
    // The size follows the first byte with its low byte first: the text has 22 + 300 = 322 bytes,
    // stored as 66 and 1, since 1 * 256 + 66 = 322. The brace list keeps the leading zero byte,
    // which a C string literal would take as its end.
    const std::string header{char(0), char(size & 0xff), char(size >> 8)};
    seeds.add("fuzz_inflate", header + stream);
    seeds.add("fuzz_inflate", std::string{char(1), char(1)} + stream);        // the real size
    seeds.add("fuzz_inflate", std::string{char(1), char(2)} + stream + "!");  // one byte too many
    // Compressing an empty text still gives a stream with a header and a checksum, so the input is
    // not empty.
    seeds.add("fuzz_inflate", std::string{char(1), char(1)} + orv::testing::zlibCompress("", 9));
    seeds.add("fuzz_inflate", std::string{char(1), char(0)} + orv::testing::zlibCompress(std::string(5000, 'a'), 1));
}

void deltaIndexSeeds(SeedWriter& seeds) {
    orv::DeltaIndex index;
    orv::DeltaDescription& run = index.deltas.emplace_back();
    run.digest = digestOf("delta");
    run.size = 500;
    run.targets = {{digestOf("t1"), 65536}, {digestOf("t2"), 70000}};
    run.bases = {{digestOf("b1"), 300000}, {digestOf("b2"), 1}};
    // run must be filled in before this call, because adding an element may move the earlier ones
    // and leave the reference dangling.
    orv::DeltaDescription& small = index.deltas.emplace_back();
    small.digest = digestOf("small");
    small.size = 1;
    small.targets = {{digestOf("t3"), orv::maxDeltaTargetSize}};
    // Base b1 appears in both descriptions with the same size, so the seed covers a base shared
    // between deltas.
    small.bases = {{digestOf("b1"), 300000}};
    seeds.add("fuzz_delta_index", orv::formatDeltaIndex(index));
    // Shapes the writer never produces: unknown lines inside a description, no final LF.
    std::string mixed = orv::formatDeltaIndex(index);
    // Inserts a comment and a blank line just before the first B line, inside the first
    // description.
    mixed.insert(mixed.find("\nB ") + 1, "# note\n\n");
    mixed.pop_back();
    seeds.add("fuzz_delta_index", mixed);
    // A manifest with its references to indexes.
    std::string manifest = orv::formatManifest(sampleManifest());
    manifest += orv::formatDeltaIndexRef({digestOf("index"), 4000, digestOf("manifest 41")});
    manifest += orv::formatDeltaIndexRef({digestOf("index 2"), 67108864, digestOf("manifest 40")});
    seeds.add("fuzz_delta_index", manifest);
}

void deltaDecodeSeeds(SeedWriter& seeds) {
    const std::string& base = orv::fuzzing::deltaFuzzBase();
    // Built mostly from pieces of the base so that a delta pays off: 1500 bytes from offset 1000,
    // 13 new bytes, then the base's first 700, which is 2213 in all.
    std::string target = base.substr(1000, 1500) + "changed bytes" + base.substr(0, 700);
    const char fromFrame = 1, fullBase = 2, halfBase = 4;
    orv::DeltaEncoder encoder(3);
    std::string delta, error;
    // Encodes the same target against the full base, its first 2048 bytes and no base. The half
    // base lacks bytes 2048 to 2499 of the copied stretch. The pick bits record which base was
    // used, giving first bytes 3, 5 and 1.
    for (const auto& [pick, withBase] :
         {std::pair{fullBase, std::string_view(base)}, std::pair{halfBase, std::string_view(base).substr(0, 2048)},
          std::pair{char(0), std::string_view()}}) {
        if (!encoder.encode(withBase, target, delta, error)) {
            std::fprintf(stderr, "delta seeds: %s\n", error.c_str());
            std::exit(1);
        }
        seeds.add("fuzz_delta_decode", std::string{char(fromFrame | pick), char(1)} + delta);
    }
    // An encoder that refuses an empty target is no error here; the seed is then left out.
    if (encoder.encode(base, "", delta, error)) seeds.add("fuzz_delta_decode", std::string{char(0), 0, 0} + delta);
}

// Packs of the small fuzzing release from our own writer: its index for the index target,
// its frames for the frame target.
void packSeeds(SeedWriter& seeds) {
    const orv::fuzzing::PackFuzzRelease& release = orv::fuzzing::packFuzzRelease(0);
    // Packs the same chunks three times, with size targets from 1 byte up to 1 MiB and different
    // compression levels.
    for (const auto& [frameTarget, packTarget, level] :
         {std::tuple{1u, 1u, 1}, std::tuple{3500u, 5000u, 19}, std::tuple{1u << 20, 1u << 20, 3}}) {
        orv::PackWriterSettings settings;
        settings.framePlainTarget = frameTarget;
        settings.packTarget = packTarget;
        settings.frame.level = level;
        std::vector<std::pair<orv::PackFile, std::string>> packs;
        orv::PackWriter writer(settings, [&](const orv::PackFile& pack, std::string_view bytes, std::string&) {
            // The bytes are copied because the view need not stay valid after the callback
            // returns; true tells the writer to carry on.
            packs.emplace_back(pack, std::string(bytes));
            return true;
        });
        std::string error;
        orv::PackIndex index;
        bool ok = true;
        // Chunks go in by their order in the release, because a frame names its chunks by position
        // in that list. packs and index are read only after finish has succeeded.
        for (std::size_t i = 0; i < release.distinct.size() && ok; ++i)
            ok = writer.add(release.distinct[i], release.bytes[i], error);
        if (!ok || !writer.finish(index, error)) {
            std::fprintf(stderr, "pack seeds: %s\n", error.c_str());
            std::exit(1);
        }
        seeds.add("fuzz_pack_index", char(0) + orv::formatPackIndex(index));
        for (const auto& [pack, bytes] : packs) {
            for (const orv::PackFrame& frame : pack.frames) {
                // The reverse of what fuzz_pack_frame does with byte 0: first 1 and count 2 give 1
                // | (1 << 2) = 5, which it reads back as 1 and 2. This holds for a first of 0 to 3
                // and a count of 1 to 4.
                const char pick = static_cast<char>(frame.first | ((frame.count - 1) << 2));
                seeds.add("fuzz_pack_frame", pick + bytes.substr(frame.offset, frame.length));
            }
        }
    }
    // Indexes of the larger releases, written by hand: frames at the bounds.
    const std::string p1 = digestOf("pack 1"), p2 = digestOf("pack 2");
    orv::PackIndex sizes;
    // Each frame is offset, length, first chunk and chunk count. The lengths 1000 + 500 fill the
    // pack of 1500, and with the next pack the positions run from 0 to 5 without a gap.
    sizes.packs.push_back(orv::PackFile{p1, 1500, {{0, 1000, 0, 2}, {1000, 500, 2, 1}}});
    sizes.packs.push_back(orv::PackFile{p2, 700, {{0, 700, 3, 3}}});
    seeds.add("fuzz_pack_index", char(1) + orv::formatPackIndex(sizes));
    orv::PackIndex bounds;
    bounds.packs.push_back(
        orv::PackFile{p1,
                      16777216 + 67108864 + 100,
                      {{0, 16777216, 0, 2}, {16777216, 67108864, 2, 1}, {16777216 + 67108864, 100, 3, 1}}});
    seeds.add("fuzz_pack_index", char(2) + orv::formatPackIndex(bounds));
    // Shapes the writer never produces: unknown lines inside a pack, no final LF, and a
    // manifest with its "packs" line.
    std::string mixed = orv::formatPackIndex(sizes);
    // Lands just before the first F line; the bare "P" has no fields, unlike a real pack line.
    mixed.insert(mixed.find("\nF ") + 1, "# note\n\nP\n");
    mixed.pop_back();
    seeds.add("fuzz_pack_index", char(1) + mixed);
    // An index with only its heading covers no chunk, so it can be accepted only for a release
    // that has none.
    seeds.add("fuzz_pack_index", char(3) + std::string("ORVPACK 1\n"));
    // checkIndex reads this text as an index and checkRef then looks for the "packs" line, so the
    // release byte matters only to the first.
    seeds.add("fuzz_pack_index",
              char(0) + orv::formatManifest(sampleManifest()) + orv::formatPackIndexRef({digestOf("index"), 4000}));
}

}  // namespace

// Exits with 2 for wrong usage and 1 when a seed could not be written. The delta and pack builders
// also end the run with 1 at once if encoding fails, which leaves later seeds unwritten.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    SeedWriter seeds{fs::path(argv[1])};
    latestSeeds(seeds);
    manifestSeeds(seeds);
    stateSeeds(seeds);
    preloadSeeds(seeds);
    baseUrlSeeds(seeds);
    httpSeeds(seeds);
    settingsSeeds(seeds);
    supportSeeds(seeds);
    inflateSeeds(seeds);
    deltaIndexSeeds(seeds);
    deltaDecodeSeeds(seeds);
    packSeeds(seeds);
    return seeds.failed() ? 1 : 0;
}
