// The manifest parser: whatever it accepts must be safe to act on (every path passes
// the path rule, chunk sizes add up, no two paths differ only in case) and must survive
// our writer unchanged. The launcher's acceptance on top refuses exactly what the
// publisher's list of path problems names.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "base/digest.h"
#include "base/text.h"
#include "update/format/latest.h"
#include "update/format/manifest.h"

namespace {

using orv::fuzzing::quoted;

// Messages that carry a path or file name can only be matched by their fixed opening, so they sit
// in the prefix list and the rest must match whole. A message added to or reworded in the parser
// has to be entered here too, or the target reports it as unknown.
bool isKnownMessage(const std::string& error) {
    static const std::set<std::string> exact = {
        "manifesto de formato desconhecido", "linha F invalida", "linha C invalida", "versao invalida",
        "linha cdc invalida", "launcher com caminho recusado", "linha run invalida", "manifesto sem arquivos",
    };
    static const char* const prefixes[] = {
        "chunks nao somam o tamanho de ",
        "caminho recusado no manifesto: ",
        "caminho repetido no manifesto: ",
    };
    if (exact.count(error)) return true;
    for (const char* prefix : prefixes) {
        // Searching backwards from position 0 can match only at the start, so this is a plain
        // "starts with" test.
        if (error.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Run only after parseManifest has succeeded. It judges the parsed fields alone and never goes
// back to the text.
void checkAccepted(const orv::Manifest& manifest) {
    ORV_FUZZ_CHECK(!manifest.files.empty(), "accepted without files");
    ORV_FUZZ_CHECK(manifest.version <= orv::maxReleaseVersion, "version above the limit");
    const orv::CdcParams& cdc = manifest.cdc;
    ORV_FUZZ_CHECK(cdc.minSize >= 1 && cdc.maskBits >= 8 && cdc.maskBits <= 30 && cdc.maxSize > cdc.minSize &&
                       cdc.maxSize <= orv::maxChunkSize,
                   "chunking parameters out of range");
    ORV_FUZZ_CHECK(manifest.launcher.empty() || orv::isAcceptablePath(manifest.launcher),
                   "launcher path " + quoted(manifest.launcher));
    for (const auto& [name, path] : manifest.run) {
        ORV_FUZZ_CHECK(name.find(' ') == std::string::npos, "run name with a space " + quoted(name));
        ORV_FUZZ_CHECK(orv::isAcceptablePath(path), "run path " + quoted(path));
    }
    std::set<std::string> lowered;
    for (const orv::ManifestFile& file : manifest.files) {
        ORV_FUZZ_CHECK(orv::isAcceptablePath(file.path), "file path " + quoted(file.path));
        ORV_FUZZ_CHECK(orv::isDigestHex(file.digest), "file digest " + quoted(file.digest));
        // The insert fails when an earlier file has the same lowered path: "Data/a" and "data/A"
        // both become "data/a", which would be one file on a file system that ignores case.
        ORV_FUZZ_CHECK(lowered.insert(orv::lowerAscii(file.path)).second, "paths equal but for case: " + file.path);
        std::uint64_t total = 0;
        for (const orv::ChunkRef& chunk : file.chunks) {
            ORV_FUZZ_CHECK(orv::isDigestHex(chunk.digest), "chunk digest " + quoted(chunk.digest));
            ORV_FUZZ_CHECK(chunk.size >= 1 && chunk.size <= orv::maxChunkSize, "chunk size out of range");
            // Unsigned addition wraps to a smaller value, so a sum below the old total means
            // overflow. Without this check a wrapped total could still equal file.size below.
            ORV_FUZZ_CHECK(total + chunk.size >= total, "chunk sizes overflow");
            total += chunk.size;
        }
        // A file without chunks leaves the total at 0, so it passes only with size 0.
        ORV_FUZZ_CHECK(total == file.size, "chunk sizes do not add up for " + quoted(file.path));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orv::fuzzing::asText(data, size);
    orv::Manifest manifest;
    std::string error;
    const bool ok = orv::parseManifest(text, manifest, error);
    // Checked before looking at ok, because the parser must set the digest for refused texts as
    // well.
    ORV_FUZZ_CHECK(manifest.digest == orv::sha256Hex(text.data(), text.size()), "digest not set to the text's");
    if (!ok) {
        ORV_FUZZ_CHECK(isKnownMessage(error), "unknown message " + quoted(error));
        if (error.rfind("caminho repetido no manifesto: ", 0) == 0) {
            // The file list is complete here: the report must name the first file whose
            // lowered path an earlier file already had.
            std::set<std::string> lowered;
            std::string first;
            for (const orv::ManifestFile& file : manifest.files) {
                // With the files "a", "B", "A", "b" the loop stops at "A", the first repeat,
                // although "b" repeats too. The path is kept in its own spelling, since that is
                // what the message must show.
                if (!lowered.insert(orv::lowerAscii(file.path)).second) {
                    first = file.path;
                    break;
                }
            }
            // An empty first means that no repeat was found, so the parser reported a duplicate
            // that its own file list does not contain.
            ORV_FUZZ_CHECK(!first.empty() && error == "caminho repetido no manifesto: " + first,
                           "duplicate report " + quoted(error) + " names the wrong file");
        }
        return 0;
    }
    // error started empty and a successful parse must leave it so; it is then passed on to the
    // calls below.
    ORV_FUZZ_CHECK(error.empty(), "success changed the error text");
    checkAccepted(manifest);

    const std::string written = orv::formatManifest(manifest);
    orv::Manifest reread;
    ORV_FUZZ_CHECK(orv::parseManifest(written, reread, error), "written manifest refused: " + error);
    // reread.digest belongs to the written text, which can differ from the input, for instance
    // where the input had comments. It is levelled here so that the comparison covers only the
    // content.
    reread.digest = manifest.digest;
    ORV_FUZZ_CHECK(reread == manifest, "written manifest reads back differently");

    std::vector<std::string_view> paths;
    // The views point into manifest.files, so manifest must stay unchanged while they are in use.
    // They keep the files' order, which lets a problem's path index be used on manifest.files.
    for (const orv::ManifestFile& file : manifest.files) paths.push_back(file.path);
    const std::vector<orv::PathProblem> problems = orv::releasePathProblems(paths);
    for (const orv::PathProblem& problem : problems) {
        // Only clashes with a staging name or with another file may remain at this point. Any
        // other kind concerns a path that parseManifest should have refused already.
        ORV_FUZZ_CHECK(
            problem.kind == orv::PathProblemKind::StagingName || problem.kind == orv::PathProblemKind::InsideFile,
            "the parser let through a path the rule refuses alone: " + quoted(manifest.files[problem.path].path));
    }
    orv::Manifest accepted;
    const bool acceptable = orv::acceptManifest(text, accepted, error);
    // acceptManifest starts again from the raw text, so this compares two separate routes to the
    // same verdict: it accepts exactly when the problem list is empty.
    ORV_FUZZ_CHECK(acceptable == problems.empty(), "the launcher's acceptance and the path rule disagree: " + error);
    if (!acceptable) {
        // front() needs a non-empty list, which the check above establishes for a refusal. The
        // message must name the first problem, so the order of the list matters too.
        ORV_FUZZ_CHECK(error == "caminho recusado no manifesto: " + manifest.files[problems.front().path].path,
                       "clash report " + quoted(error) + " names the wrong file");
    }

    std::string checked;
    // The checked writer must succeed exactly when acceptManifest does, and then give the same
    // text as the plain writer. After a refusal, the content of checked is not looked at.
    ORV_FUZZ_CHECK(
        orv::formatManifestChecked(manifest, checked, error) == acceptable && (!acceptable || checked == written),
        "checked writer and the launcher's acceptance disagree: " + error);
    return 0;
}
