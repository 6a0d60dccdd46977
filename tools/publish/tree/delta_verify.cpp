// verify's delta half: what a launcher would take from every index the release names,
// checked to the last byte it would rebuild.
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "publish/tree/delta_tree.h"
#include "publish/tree/verify.h"
#include "publish/tree/verify_workers.h"
#include "update/format/delta_codec.h"

namespace orv::publish {

namespace {

// Points into an index held by verifyDeltas, so it is valid only as long as that index.
struct DeltaUse {
    const DeltaDescription* delta = nullptr;
    std::string index;  // the index's path, for messages
};

// Whether the targets are consecutive chunks of one file of the release, as a launcher
// needs them to write the rebuilt bytes in place.
class RunFinder {
public:
    // Records where each chunk digest occurs as a pair of file and chunk position. One chunk can
    // occur in several files, or twice in one, hence the multimap.
    explicit RunFinder(const Manifest& manifest) : manifest_(manifest) {
        for (std::size_t f = 0; f < manifest.files.size(); ++f) {
            const auto& chunks = manifest.files[f].chunks;
            for (std::size_t c = 0; c < chunks.size(); ++c) places_.emplace(chunks[c].digest, std::make_pair(f, c));
        }
    }

    // Tries each place where the first target occurs. With a file of chunks A B A C and targets A
    // C, the start at 0 fails on B and the start at 2 matches. An empty target list is no run.
    bool isRun(const std::vector<ChunkRef>& targets) const {
        if (targets.empty()) return false;
        auto [begin, end] = places_.equal_range(targets.front().digest);
        for (auto it = begin; it != end; ++it) {
            const auto& chunks = manifest_.files[it->second.first].chunks;
            const std::size_t first = it->second.second;
            // The run would pass the end of the file, as with two targets starting at chunk 3 of
            // 4. Skipping it also keeps the indexing below in range.
            if (first + targets.size() > chunks.size()) continue;
            bool same = true;
            for (std::size_t k = 0; same && k < targets.size(); ++k) same = chunks[first + k] == targets[k];
            if (same) return true;
        }
        return false;
    }

private:
    const Manifest& manifest_;
    std::unordered_multimap<std::string, std::pair<std::size_t, std::size_t>> places_;
};

// Unchecked means that a base chunk could not be read. It is counted apart and adds no problem to
// the report.
enum class Outcome { Ok, Unchecked, Problem };

// The stored object is checked before any base chunk is read, so a missing or damaged delta is a
// problem even when its base is gone. problem is set only when the outcome is Problem.
Outcome checkDelta(ReleaseSource& source, const DeltaUse& use, DeltaDecoder& decoder, std::string& problem) {
    const DeltaDescription& delta = *use.delta;
    const std::string path = deltaObjectPath(delta);
    std::string body, why;
    if (!source.fetchDocument(path, delta.size, body, why)) {
        problem = source.describe(path) + ": " + why + " (described by " + use.index + ")";
        return Outcome::Problem;
    }
    if (!isDeltaObject(delta, body)) {
        problem = source.describe(path) + ": damaged: it is not the " + std::to_string(delta.size) +
                  "-byte delta its index describes";
        return Outcome::Problem;
    }
    std::string base, plain;
    for (const ChunkRef& chunk : delta.bases) {
        // A base chunk the tree no longer holds belongs to a pruned release; its players
        // still have it, so the delta stays useful and is only not decoded here.
        if (!source.readChunk(chunk, plain, why)) return Outcome::Unchecked;
        // The decoder takes one base, so the chunks are joined in the order the index lists them.
        base += plain;
    }
    std::string rebuilt;
    if (!decoder.decode(body, base, delta.targetSize(), rebuilt, why)) {
        problem = source.describe(path) + ": does not decode against its base: " + why;
        return Outcome::Problem;
    }
    std::size_t at = 0;
    for (const ChunkRef& chunk : delta.targets) {
        // Each target is cut out at the sum of the sizes before it: targets of 1000 and 2000 bytes
        // start at 0 and 1000.
        if (sha256Hex(std::string_view(rebuilt).substr(at, chunk.size)) != chunk.digest) {
            problem = source.describe(path) + ": decodes to other bytes than the chunk " + chunk.digest;
            return Outcome::Problem;
        }
        at += chunk.size;
    }
    return Outcome::Ok;
}

}  // namespace

void verifyDeltas(ReleaseSource& source, const Manifest& manifest, const std::string& manifestText, unsigned jobs,
                  VerifyReport& report) {
    std::vector<DeltaIndexRef> refs;
    std::string error;
    const std::string manifestName = source.describe("manifests/" + manifest.digest);
    if (!parseDeltaIndexRefs(manifestText, refs, error)) {
        report.problems.push_back(manifestName + ": its delta lines are refused: " + error);
        return;
    }
    report.deltaIndexes = refs.size();
    // Sized once and not resized later, because uses keeps pointers to the deltas inside these
    // indexes.
    std::vector<DeltaIndex> indexes(refs.size());
    std::vector<DeltaUse> uses;
    std::unordered_set<std::string> seen;
    const RunFinder runs(manifest);
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const std::string path = deltaIndexPath(refs[i]);
        std::string body;
        // A bad index is reported and skipped, and the remaining ones are still checked.
        if (!source.fetchDocument(path, deltaIndexBodyLimit(refs[i]), body, error) ||
            !unpackDeltaIndex(refs[i], body, indexes[i], error)) {
            report.problems.push_back(source.describe(path) + ": " + error);
            continue;
        }
        for (const DeltaDescription& delta : indexes[i].deltas) {
            if (!runs.isRun(delta.targets)) {
                report.problems.push_back(
                    source.describe(path) + ": the delta " + delta.digest +
                    " rebuilds chunks that are not consecutive chunks of one file of the release");
                continue;
            }
            // A delta described by several indexes is decoded once, and messages name the first
            // index that listed it. The run check above still applies to each description.
            if (seen.insert(delta.digest).second) uses.push_back(DeltaUse{&delta, source.describe(path)});
        }
    }
    report.deltas = uses.size();
    if (uses.empty()) return;

    std::vector<std::string> problems(uses.size());
    // Starting as Problem means that an item left unprocessed cannot count as ok.
    std::vector<Outcome> outcomes(uses.size(), Outcome::Problem);
    checkOnWorkers(source, uses.size(), jobs, [&] {
        // Each call of the outer lambda makes a checker with its own decoder. Results go to slot i
        // of vectors that keep their size, so items do not share a slot and no lock is taken.
        return [&, decoder = DeltaDecoder()](ReleaseSource& mine, std::size_t i) mutable {
            outcomes[i] = checkDelta(mine, uses[i], decoder, problems[i]);
        };
    });
    // Collected in the order of uses, so the report does not depend on which worker finished
    // first.
    for (std::size_t i = 0; i < uses.size(); ++i) {
        if (outcomes[i] == Outcome::Ok) ++report.deltasOk;
        if (outcomes[i] == Outcome::Unchecked) ++report.deltasUnchecked;
        if (outcomes[i] == Outcome::Problem) report.problems.push_back(problems[i]);
    }
}

}  // namespace orv::publish
