// The manifest of one release: every file with its size, digest and content-defined
// chunks, the chunking parameters and the named program paths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/latest.h"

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

// The names of the run table the launcher looks up: the renderer setting's two values.
inline constexpr const char* runNameDirectX = "dx";
inline constexpr const char* runNameOpenGl = "gl";

struct Manifest {
    std::uint32_t version = 0;
    CdcParams cdc;
    std::string launcher;
    std::map<std::string, std::string> run;  // name (runNameDirectX, runNameOpenGl) -> path
    std::vector<ManifestFile> files;
    std::string digest;
    bool operator==(const Manifest&) const = default;
};

inline constexpr std::uint64_t maxChunkSize = 67108864;

// The document parser: the format, the limits, every path acceptable and no two equal
// ignoring case. A launcher also refuses what acceptManifest adds on top.
bool parseManifest(std::string_view text, Manifest& manifest, std::string& error);
bool isAcceptablePath(std::string_view path);

// Why a path of a release cannot be published beside the others.
enum class PathProblemKind {
    Refused,           // isAcceptablePath refuses it
    SameIgnoringCase,  // `other` is the same path ignoring case
    StagingName,       // it is `other` + ".orvnew" or ".orvold" ignoring case: the updater's own names
    InsideFile,        // it lies inside `other`, a file, ignoring case: one name for a file and a folder
};
struct PathProblem {
    std::size_t path = 0;   // index in the list
    std::size_t other = 0;  // index of the path it meets (not for Refused)
    PathProblemKind kind = PathProblemKind::Refused;
    bool operator==(const PathProblem&) const = default;
};

// Every path of the list that a launcher would refuse, at most one problem per path, in
// list order. Where a path meets an earlier twin, the earliest of the twins is `other`.
// The one statement of the rule: the launcher's acceptManifest takes its first problem,
// the publisher lists them all.
std::vector<PathProblem> releasePathProblems(const std::vector<std::string_view>& paths);

// The first path of the manifest that is the staging name (".orvnew") or the side name
// (".orvold") of another of its paths, or that lies inside another of its paths, ignoring
// case; empty when there is none. The first kind would have one file built over another's
// staging file and committed with the wrong content; the second asks for a file and a
// folder of one name. The run refuses such a release.
std::string sideNameClash(const Manifest& manifest);

// Everything the launcher refuses in a manifest's text: parseManifest, then sideNameClash
// as "caminho recusado no manifesto: <path>". The error is the reason alone, for the
// publisher's messages.
bool acceptManifest(std::string_view text, Manifest& manifest, std::string& error);
// The same as the run reports it: the reason after "Lista de arquivos invalida: ".
bool acceptManifestText(std::string_view text, Manifest& manifest, std::string& error);

// Why the manifest body fetched for a pointer is refused.
enum class ManifestRefusal {
    None,
    TooLarge,      // larger than manifestBodyLimit
    WrongLength,   // does not inflate to exactly the pointer's size
    WrongDigest,   // other bytes than the pointer names
    Invalid,       // acceptManifest refuses the text (the error says why)
    OtherVersion,  // accepted, but not the version the pointer announces
};

// The largest compressed manifest the launcher fetches for this pointer.
std::uint64_t manifestBodyLimit(const Latest& latest);

// The compressed body as fetched: within the limit, inflating to exactly the pointer's
// size, with the pointer's digest. `text` receives the document.
ManifestRefusal unpackManifest(const Latest& latest, std::string_view body, std::string& text);

// The launcher's whole judgement of the manifest a pointer names: unpackManifest, then
// acceptManifest, then the pointer's version. The manifest is filled from OtherVersion on.
ManifestRefusal acceptManifestBody(const Latest& latest, std::string_view body, std::string& text, Manifest& manifest,
                                   std::string& error);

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
// launcher's message when acceptManifest would refuse the text or it would read back
// differently.
bool formatManifestChecked(const Manifest& manifest, std::string& text, std::string& error);

}  // namespace orv
