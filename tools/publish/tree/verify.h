// Checking a published release the way a launcher would take it: the pointer's
// signature, the manifest's length and digest, and every object it names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/format/latest.h"
#include "update/format/manifest.h"

namespace orv::publish {

// Where the release is read from: a tree folder or an update server.
class ReleaseSource {
public:
    virtual ~ReleaseSource() = default;
    // How a problem names the file ("TREE/objects/.." or "http://../objects/..").
    virtual std::string describe(const std::string& relative) const = 0;
    virtual bool fetchDocument(const std::string& relative, std::uint64_t limit, std::string& body,
                               std::string& error) = 0;
    // Present, within the size limit, inflating to the chunk with its digest; else one message.
    virtual bool checkChunk(const ChunkRef& chunk, std::string& error) = 0;
    // checkChunk that hands back the chunk's bytes (a delta's base).
    virtual bool readChunk(const ChunkRef& chunk, std::string& plain, std::string& error) = 0;
    // The Cache-Control of the last document fetched (empty: none sent); false for a
    // source that sends no headers (a tree folder).
    virtual bool lastCacheControl(std::string& header) const {
        header.clear();
        return false;
    }
    // An independent source for another thread (its own connection).
    virtual std::unique_ptr<ReleaseSource> clone() const = 0;
};

std::unique_ptr<ReleaseSource> makeTreeSource(const std::string& tree);
// False with a message when the URL is not an http:// base URL.
bool makeUrlSource(const std::string& url, std::unique_ptr<ReleaseSource>& source, std::string& error);

struct VerifyReport {
    std::vector<std::string> problems;
    bool pointerOk = false;
    bool manifestOk = false;
    std::uint32_t version = 0;
    std::string manifestDigest;
    std::uint64_t files = 0;
    std::uint64_t objects = 0;  // distinct objects the manifest names
    std::uint64_t objectsOk = 0;
    std::uint64_t deltaIndexes = 0;  // named by the manifest
    std::uint64_t deltas = 0;        // distinct delta objects they describe
    std::uint64_t deltasOk = 0;      // present, intact, and decoding to their chunks
    // Intact, but not decoded: a base chunk is no longer in the tree (its release was
    // pruned; its players still hold it).
    std::uint64_t deltasUnchecked = 0;
    std::uint64_t packIndexes = 0;  // 1 when the manifest names one
    std::uint64_t packs = 0;        // in the index
    std::uint64_t packFrames = 0;
    std::uint64_t packsOk = 0;  // whole, with their digest, every frame giving its chunks
    std::int64_t expires = 0;   // the pointer's signed expiry (unix seconds), 0 for none
    // From a server: the Cache-Control sent with the pointer and with the manifest.
    bool headersSeen = false;
    std::string pointerCacheControl;
    std::string manifestCacheControl;
};

// Fills the report; true when there is no problem. pointerName "next" checks the staged
// release instead of the live one; channel (empty: the default one) picks whose, and its
// pointer must name that channel, as its launchers check. With now (unix seconds) given, a
// pointer whose expiry has passed is a problem: launchers that read the line refuse it.
// The deltas of a manifest (its text, accepted): every index, every delta object, and
// what each decodes to against its base chunks as the source serves them. Problems go
// to the report.
void verifyDeltas(ReleaseSource& source, const Manifest& manifest, const std::string& manifestText, unsigned jobs,
                  VerifyReport& report);

// The packs of a manifest (its text, accepted): the index, every pack's size and digest,
// and every frame decoded to the manifest's chunks. Problems go to the report.
void verifyPacks(ReleaseSource& source, const Manifest& manifest, const std::string& manifestText, unsigned jobs,
                 VerifyReport& report);

bool verifyRelease(ReleaseSource& source, const std::vector<Ed25519PublicKey>& keys, unsigned jobs,
                   VerifyReport& report,
                   const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {},
                   std::int64_t now = 0, const std::string& pointerName = "latest", const std::string& channel = {});

}  // namespace orv::publish
