// Building one changed file from its chunks into a staging file beside it, and the
// side-name swap that replaces the running launcher's own executable.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "net/http_connection.h"
#include "update/run/job.h"
#include "update/format/manifest.h"
#include "update/local/staged_chunks.h"
#include "update/source/memory_budget.h"
#include "update/source/chunk_source.h"
#include "update/local/chunk_index.h"

namespace orv {

std::string stagingPath(const std::string& path);
// Where a file is built when a file of an older release stands where its folder must go
// (the folder can only be made once that file is gone): in the private folder.
std::string privateStagingPath(const std::string& path);
// The one of the two that the run builds the file in.
std::string stagingPathFor(const std::string& path, const std::unordered_set<std::string>* privatelyBuilt);

// Where builds count the bytes they have written (doneBytes of the Installing stage).
// Builds that run while the download still counts its own progress hold their count
// back until the Installing stage has begun.
class InstallCounter {
public:
    InstallCounter(Progress& progress, bool live) : progress_(progress), live_(live) {}
    void add(std::uint64_t bytes);
    // The Installing stage has set its counters: what was held back goes in now, and
    // later additions go straight in.
    void goLive();

private:
    std::mutex lock_;
    Progress& progress_;
    bool live_;
    std::uint64_t held_ = 0;
};

// What every build reads and counts, owned by the update run and shared by the build
// threads.
struct AssemblyContext {
    const LocalChunkIndex& chunkIndex;
    Progress& progress;  // downloadedBytes of the chunks a build fetches itself
    InstallCounter& written;
    std::atomic<std::uint64_t>& reusedBytes;
    // Files built in the private folder rather than beside their place (see
    // privateStagingPath); none when empty.
    const std::unordered_set<std::string>* privatelyBuilt = nullptr;

    std::string stagingFor(const std::string& path) const { return stagingPathFor(path, privatelyBuilt); }
};

// One build thread's own means: its chunk sources (the remote one with its own
// connections, opened only when a chunk must be fetched) and its chunk buffers.
struct AssemblyWorker {
    SourceChain& sources;
    ChunkBuffers& buffers;
};

// Builds F into its staging file, verifies its digest and writes it through to the disk
// (on POSIX the run's one volume flush completes it). On failure the staging file is
// gone and the message is the one the run reports. The caller then releases F's staged
// chunks (StagedChunkUses::fileBuilt), once every file before F is built as well.
//
// Every chunk comes from the first source of the worker's chain that has it. Local and
// staged chunks are first taken as they come, the whole file's digest standing in for
// each chunk's own; only when that digest differs (a local file changed, a staged copy was
// damaged) is the file built again with every chunk checked, which then takes its bytes
// from the next source. A damaged source therefore costs a second build, never a wrong file.
//
// On failure `detail` (when given) receives the failing system call's text, if one failed.
bool assembleFile(const ManifestFile& file, AssemblyContext& context, AssemblyWorker& worker, std::string& error,
                  std::string* detail = nullptr);

// Replaces the running executable: the old image goes to "<target>.orvold".
bool swapIntoPlace(const std::string& staging, const std::string& target, std::string& error);

}  // namespace orv
