// verify's pack half: the index a manifest names and every pack in it, checked to the
// last chunk a launcher would take out of them.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "base/digest.h"
#include "publish/tree/verify.h"
#include "publish/tree/verify_workers.h"
#include "update/format/objects.h"
#include "update/format/pack_codec.h"

namespace orv::publish {

namespace {

// Each check holds a whole pack (256 MiB as the publisher writes them): a few at once.
unsigned packCheckThreads(unsigned jobs) { return std::min(jobs, sizeof(void*) < 8 ? 2u : 4u); }

bool fetchIndex(ReleaseSource& source, const PackIndexRef& ref, const std::vector<ChunkRef>& distinct, PackIndex& index,
                std::string& error) {
    std::string body, text, why;
    if (!source.fetchDocument(packIndexPath(ref), compressedSizeLimit(ref.size), body, error)) return false;
    if (!inflateExact(body, ref.size, text)) {
        error = "damaged: it does not inflate to exactly " + std::to_string(ref.size) + " bytes";
        return false;
    }
    if (sha256Hex(text) != ref.digest) {
        error = "damaged: its digest is not the one the manifest names";
        return false;
    }
    if (!parsePackIndex(text, distinct, index, why)) {
        error = "not the pack index of its manifest: " + why;
        return false;
    }
    return true;
}

// One problem per pack: the first thing wrong with it.
bool checkPack(ReleaseSource& source, const PackFile& pack, std::span<const ChunkRef> distinct,
               PackFrameDecoder& decoder, std::string& problem) {
    const std::string path = packPath(pack);
    std::string body, why, plain;
    if (!source.fetchDocument(path, pack.size, body, why)) {
        problem = source.describe(path) + ": " + why;
        return false;
    }
    if (body.size() != pack.size) {
        problem = source.describe(path) + ": truncated: " + std::to_string(body.size()) + " bytes of the " +
                  std::to_string(pack.size) + " its index names";
        return false;
    }
    if (sha256Hex(body) != pack.digest) {
        problem = source.describe(path) + ": damaged: its digest is not the one its index names";
        return false;
    }
    for (const PackFrame& frame : pack.frames) {
        const std::string_view bytes = std::string_view(body).substr(frame.offset, frame.length);
        if (!decoder.decode(bytes, distinct.subspan(frame.first, frame.count), plain, why)) {
            problem = source.describe(path) + ": the frame at offset " + std::to_string(frame.offset) +
                      " does not give its chunks: " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

void verifyPacks(ReleaseSource& source, const Manifest& manifest, const std::string& manifestText, unsigned jobs,
                 VerifyReport& report) {
    std::optional<PackIndexRef> ref;
    std::string error;
    if (!parsePackIndexRef(manifestText, ref, error)) {
        report.problems.push_back(source.describe("manifests/" + manifest.digest) +
                                  ": its packs line is refused: " + error);
        return;
    }
    if (!ref) return;
    report.packIndexes = 1;
    const std::vector<ChunkRef> distinct = distinctChunks(manifest);
    PackIndex index;
    if (!fetchIndex(source, *ref, distinct, index, error)) {
        report.problems.push_back(source.describe(packIndexPath(*ref)) + ": " + error);
        return;
    }
    report.packs = index.packs.size();
    for (const PackFile& pack : index.packs) report.packFrames += pack.frames.size();
    std::vector<std::string> problems(index.packs.size());
    std::vector<char> intact(index.packs.size(), 0);
    checkOnWorkers(source, index.packs.size(), packCheckThreads(jobs), [&] {
        return [&, decoder = std::make_shared<PackFrameDecoder>()](ReleaseSource& mine, std::size_t i) {
            intact[i] = checkPack(mine, index.packs[i], distinct, *decoder, problems[i]);
        };
    });
    for (std::size_t i = 0; i < index.packs.size(); ++i) {
        if (intact[i]) {
            ++report.packsOk;
        } else {
            report.problems.push_back(problems[i]);
        }
    }
}

}  // namespace orv::publish
