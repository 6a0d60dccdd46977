// The manifest of one release: every file with its size, digest and content-defined
// chunks, the chunking parameters and the named program paths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct CdcParams {
    std::uint32_t minSize = 65536;
    std::uint32_t maskBits = 18;
    std::uint32_t maxSize = 1048576;
    bool operator==(const CdcParams&) const = default;
};

struct ChunkRef {
    std::string digest;
    std::uint64_t size = 0;
    bool operator==(const ChunkRef&) const = default;
};

struct ManifestFile {
    std::string path;
    std::string digest;
    std::uint64_t size = 0;
    std::vector<ChunkRef> chunks;
    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::uint32_t version = 0;
    CdcParams cdc;
    std::string launcher;
    std::map<std::string, std::string> run;
    std::vector<ManifestFile> files;
    std::string digest;
    bool operator==(const Manifest&) const = default;
};

inline constexpr std::uint64_t maxChunkSize = 67108864;

bool parseManifest(std::string_view text, Manifest& manifest, std::string& error);
// What a launcher accepts as a release's manifest: the text parses and no path clashes
// with another (sideNameClash). False with the run's outcome text ("Lista de arquivos
// invalida: ...").
bool acceptManifestText(std::string_view text, Manifest& manifest, std::string& error);
bool isAcceptablePath(std::string_view path);
// The first path of the manifest that is the staging name (".orvnew") or the side name
// (".orvold") of another of its paths, or that lies inside another of its paths, ignoring
// case; empty when there is none. The first kind would have one file built over another's
// staging file and committed with the wrong content; the second asks for a file and a
// folder of one name. The run refuses such a release.
std::string sideNameClash(const Manifest& manifest);
// Reads and parses "launcher-data/manifest.txt"; false (record untouched) when missing or bad.
bool loadStoredManifest(Manifest& manifest);
// The same, also handing back the exact text read (its digest is the record's), so a run
// that reuses the stored copy needs neither a second read nor a second hash.
bool loadStoredManifest(Manifest& manifest, std::string& text);
// The update run's reader: `present` tells whether a valid stored manifest was read; the
// result is false only when the file is there but cannot be read.
bool readStoredManifest(Manifest& manifest, std::string& text, bool& present);
// The document text of a manifest (for the publisher and tests); it parses back to the
// same record, digest aside.
std::string formatManifest(const Manifest& manifest);
// formatManifest for records that come from outside (a publisher's scan): false with the
// parser's message when the text would be refused or would read back differently.
bool formatManifestChecked(const Manifest& manifest, std::string& text, std::string& error);

}  // namespace orv
