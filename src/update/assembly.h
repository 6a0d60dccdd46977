// Building one changed file from its chunks into a staging file beside it, and the
// side-name swap that replaces the running launcher's own executable.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "net/http_connection.h"
#include "update/inventory.h"
#include "update/job.h"
#include "update/manifest.h"

namespace orv {

// What the build of a file reads and counts, owned by the update run.
struct AssemblyContext {
    const LocalChunkIndex& chunkIndex;
    // Per downloaded chunk: chunk places still to write before its staged copy can go.
    std::unordered_map<std::string, std::uint32_t>& chunkUses;
    HttpConnection& connection;
    Progress& progress;
    std::uint64_t& reusedBytes;
};

std::string stagingPath(const std::string& path);
// Where a file is built when a file of an older release stands where its folder must go
// (the folder can only be made once that file is gone): in the private folder.
std::string privateStagingPath(const std::string& path);

// Builds F into its staging file and verifies its digest. On failure the staging file
// is gone and the message is the one the run reports.
bool assembleFile(const ManifestFile& file, AssemblyContext& context, std::string& error);
// The same into the given staging file.
bool assembleFile(const ManifestFile& file, const std::string& staging, AssemblyContext& context, std::string& error);

// Replaces the running executable: the old image goes to "<target>.orvold".
bool swapIntoPlace(const std::string& staging, const std::string& target, std::string& error);

}  // namespace orv
