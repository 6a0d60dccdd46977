// The Check stage of an update run: release pointer (mirrors, expiry, keys, rollback rule),
// manifest, and the local look (stamps, full check, obsolete files, open files, chunk
// index). Reads only. A preload's check is the same for the staged pointer, with the
// local look taken from the applied release's manifest.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "update/run/assembly.h"
#include "update/run/delta_plan.h"
#include "update/run/download.h"
#include "update/remote/pointer_race.h"
#include "update/local/staging_layout.h"
#include "update/run/stages.h"
#include "base/file_io.h"
#include "update/format/private_folder.h"
#include "update/cdc/chunker.h"
#include "update/local/chunk_index.h"

namespace orv {

namespace {

// The working refs of one check; its findings go into `check`.
struct CheckRun {
    const Options& options;
    Progress& progress;
    Transport& transport;
    ReleaseCheck& check;
    UpdateResult& result;

    bool fail(std::string message) {
        result.ok = false;
        result.message = std::move(message);
        return false;
    }
};

// A private file that is there but cannot be read stops the run: taken for absent, it
// would make the run forget what it installed or what it still has to delete.
bool readRecord(CheckRun& run, const char* name, std::string& text, bool& present) {
    const std::string path = dataPath(name);
    const ReadOutcome read = readFileChecked(path, text, maxManifestSize);
    if (read == ReadOutcome::Failed) return run.fail(unreadableMessage(path));
    present = read == ReadOutcome::Read;
    if (!present) text.clear();
    return true;
}

bool readRunRecords(CheckRun& run) {
    std::string text;
    bool present = false;
    if (!readRecord(run, applyingRecordName, text, present)) return false;
    run.check.interrupted = present;
    run.check.interruptedRecord = parseApplyingRecord(text);
    if (!readRecord(run, undeletedRecordName, text, present)) return false;
    run.check.undeleted = parseUndeleted(text);
    return true;
}

// The mirrors, the run's rate limit and its retry policy.
bool prepareTransport(CheckRun& run) {
    MirrorSet& mirrors = run.transport.mirrors;
    std::vector<std::string> urls{run.options.updateUrl};
    urls.insert(urls.end(), run.options.mirrorUrls.begin(), run.options.mirrorUrls.end());
    mirrors.urls.clear();
    for (const std::string& url : urls) {
        BaseUrl base;
        if (!parseBaseUrl(url, base)) return run.fail("Endereco de atualizacao invalido: " + url);
        mirrors.urls.push_back(base);
    }
    if (run.options.publicKeys.empty()) return run.fail("Launcher sem chave publica.");
    // The name goes into the pointer's URL path.
    if (!run.options.channel.empty() && !validChannelName(run.options.channel))
        return run.fail("Canal de atualizacao invalido: " + run.options.channel);
    run.progress.setStage(UpdateStage::Searching);
    if (run.options.liveLimitBytesPerSecond) {
        // Made even without a limit yet: a limit chosen later must find a limiter to change.
        run.transport.limiter = std::make_unique<RateLimiter>(0);
        run.transport.limiter->followRate(run.options.liveLimitBytesPerSecond);
    } else {
        // Made even without a limit (0 passes every receive at once): every receive of the
        // run goes through it, which is where the bytes are counted as they land.
        run.transport.limiter = std::make_unique<RateLimiter>(run.options.limitBytesPerSecond);
    }
    Progress& progress = run.progress;
    run.transport.limiter->observe([&progress](std::size_t bytes) { progress.arrive(bytes); });
    mirrors.limiter = run.transport.limiter.get();
    // (A preload's check has read it already.)
    if (run.check.purpose == CheckFor::Update && !readLauncherState(run.check.oldState))
        return run.fail(unreadableMessage(dataPath("state.txt")));

    mirrors.progress = &run.progress;
    if (run.options.retryBudgetMs > 0) mirrors.retry.budgetMs = run.options.retryBudgetMs;
    mirrors.wallClock = run.options.wallClock;
    return true;
}

// The pointer is asked of every mirror at once and the highest acceptable release wins
// (pointer_race.h). When none offers one, the run reports what the first mirror gave.
bool racePointer(CheckRun& run) {
    MirrorSet& mirrors = run.transport.mirrors;
    const LauncherState& state = run.check.oldState;
    const PointerKind kind = run.check.purpose == CheckFor::Preload ? PointerKind::Staged : PointerKind::Live;
    // Per channel: a switch of the player's own is checked against what was accepted on
    // the channel joined (nothing: any release), not against the channel left.
    std::int32_t highest = 0;
    channelMaximum(state, run.options.channel, highest);
    const PointerRule rule{kind, highest, state.appliedVersion, run.options.channel};
    PointerRaceSetup race{mirrors.urls, mirrors.timings,      mirrors.retry, run.options.publicKeys,
                          rule,         run.options.wallClock};
    race.graceMs = mirrors.retry.pointerGraceMs;
    PointerWin win;
    std::string message;
    if (!racePointers(race, run.progress.cancel, win, message)) return run.fail(message);
    run.check.latest = std::move(win.latest);
    run.check.pointerBytes = win.bytes;
    mirrors.preferred = win.mirror;
    win.connection->setRateLimiter(mirrors.limiter);
    run.transport.checked = std::make_unique<MirrorFetcher>(mirrors, std::move(win.connection));
    return true;
}

bool fetchReleasePointer(CheckRun& run) { return prepareTransport(run) && racePointer(run); }

// The manifest from the mirror whose pointer was accepted; it is named by its digest, so
// the other mirrors may stand in for it like for any object.
bool downloadManifest(CheckRun& run) {
    const Latest& latest = run.check.latest;
    std::string& text = run.check.manifestText;
    auto intact = [&](const std::string& body, std::string& error) {
        if (unpackManifest(latest, body, text) == ManifestRefusal::None) return true;
        error = "A lista de arquivos chegou corrompida.";
        return false;
    };
    std::string body;
    std::string message;
    // The workers' first connections open while the manifest comes (a first install's
    // check is a plan's: it downloads nothing).
    if (run.check.purpose != CheckFor::FirstInstall)
        run.transport.warmUp(static_cast<std::size_t>(
            std::min(firstDownloadConnections, downloadWorkerCount(run.options.workerCount, SIZE_MAX)) - 1));
    const DocumentRequest request{"manifests/" + latest.manifestDigest, manifestBodyLimit(latest),
                                  "Nao foi possivel baixar a lista de arquivos: ", intact};
    if (!run.transport.checked->fetchDocument(request, body, message)) {
        return run.fail(message);
    }
    run.check.manifestBytes = body.size();
    std::string error;
    if (!acceptManifestText(text, run.check.manifest, error)) {
        run.check.manifest = Manifest();
        return run.fail(error);
    }
    return true;
}

// The stored manifest (3 MB for 20000 files) is read and parsed on a thread of its own
// while the release pointer is fetched and the state is read: all three only read. The
// text is read and hashed once: the parse gives its digest, and the same text is what a
// reusing run commits again.
class StoredManifestLoad {
public:
    StoredManifestLoad() {
        try {
            thread_ = std::thread([this] { readable_ = readStoredManifest(manifest_, text_, present_); });
        } catch (const std::system_error&) {
            readable_ = readStoredManifest(manifest_, text_, present_);  // no thread to be had: load it here
        }
    }
    ~StoredManifestLoad() { wait(); }
    StoredManifestLoad(const StoredManifestLoad&) = delete;
    StoredManifestLoad& operator=(const StoredManifestLoad&) = delete;

    // Waits for the load; false when the file is there but cannot be read. `present`:
    // the record and its text were moved out.
    bool take(Manifest& manifest, std::string& text, bool& present) {
        wait();
        present = readable_ && present_;
        if (present) {
            manifest = std::move(manifest_);
            text = std::move(text_);
        }
        return readable_;
    }

private:
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    Manifest manifest_;
    std::string text_;
    bool readable_ = true;
    bool present_ = false;
    std::thread thread_;
};

bool obtainManifest(CheckRun& run, StoredManifestLoad& load) {
    ReleaseCheck& check = run.check;
    std::string storedText;
    bool stored = false;
    if (!load.take(check.storedManifest, storedText, stored))
        return run.fail(unreadableMessage(dataPath("manifest.txt")));
    if (!readRunRecords(run)) return false;
    // A run interrupted inside its commit has written the manifest but not the state: the
    // stored manifest is then the one it was applying, and describes the folder as well.
    const auto& applying = check.interruptedRecord.manifestDigests;
    const bool valid =
        stored && (check.storedManifest.digest == check.oldState.appliedDigest ||
                   std::find(applying.begin(), applying.end(), check.storedManifest.digest) != applying.end());
    if (valid && check.storedManifest.digest == check.latest.manifestDigest) {
        // The release already applied: reuse the stored copy instead of downloading it.
        check.manifest = std::move(check.storedManifest);
        check.storedManifest = Manifest();
        check.manifestText = std::move(storedText);
        check.stored = StoredCopy::Current;
    } else {
        check.stored = valid ? StoredCopy::Older : StoredCopy::None;
        if (!valid) check.storedManifest = Manifest();
        if (!downloadManifest(run)) return false;
    }
    if (check.manifest.version != check.latest.version) {
        check.manifest = Manifest();
        if (check.stored == StoredCopy::Current) check.stored = StoredCopy::None;
        return run.fail("A lista de arquivos nao corresponde a versao anunciada.");
    }
    run.result.version = static_cast<std::int32_t>(check.manifest.version);
    run.result.channel = run.options.channel;
    return true;
}

using StampMap = decltype(LauncherState::files);

// The remembered stamp of every manifest file (end() when there is none): one walk
// through both while the manifest comes in the map's byte order, as the publisher writes
// it, and a search for any path out of that order. The walk touches the map's nodes in
// their order; 20000 searches would mostly wait for memory.
std::vector<StampMap::iterator> rememberedStamps(const std::vector<ManifestFile>& files, StampMap& stamps) {
    std::vector<StampMap::iterator> found(files.size(), stamps.end());
    auto next = stamps.begin();
    const std::string* previous = nullptr;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        if (previous && !(*previous < path)) {
            next = stamps.lower_bound(path);
        } else {
            while (next != stamps.end() && next->first < path) ++next;
        }
        if (next != stamps.end() && next->first == path) found[i] = next;
        previous = &path;
    }
    return found;
}

// Does the file still hold what an interrupted run put there? Only then it is ours.
bool holdsPlacedContent(const std::string& path, const std::vector<const PlacedFile*>& placed) {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!statFile(path, size, mtime)) return false;
    if (std::none_of(placed.begin(), placed.end(), [size](const PlacedFile* p) { return p->size == size; }))
        return false;
    std::string digest;
    std::uint64_t read = 0;
    if (!hashFile(path, digest, read, {})) return false;
    return std::any_of(placed.begin(), placed.end(), [&digest](const PlacedFile* p) { return p->digest == digest; });
}

// Files the new release does not name that a run of ours put there: the dropped files of
// the stored manifest, earlier deletions that failed, and what interrupted runs placed.
void listObsoleteFiles(ReleaseCheck& run) {
    std::unordered_set<std::string_view> newPaths;
    std::unordered_map<std::string, const std::string*> newLowered;
    for (const auto& file : run.manifest.files) {
        newPaths.insert(file.path);
        newLowered.emplace(lowerAscii(file.path), &file.path);
    }
    std::unordered_set<std::string> listed;
    // A path that differs from a new one only in case is the new one's file where the file
    // system ignores case (or a link makes both names one folder): deleting it would delete
    // the file the release puts in place. Where the two names are two files, the old one
    // is obsolete like any other.
    auto sameFileAs = [](const std::string& path, const std::string& other) {
        FileIdentity a;
        FileIdentity b;
        return fileIdentity(path, a) && fileIdentity(other, b) && a == b;
    };
    auto obsolete = [&](const std::string& path) {
        if (newPaths.count(path) || listed.count(path)) return false;
        auto twin = newLowered.find(lowerAscii(path));
        return twin == newLowered.end() || !sameFileAs(path, *twin->second);
    };
    auto add = [&](const std::string& path) {
        run.obsolete.push_back(path);
        listed.insert(path);
    };
    // The stored manifest being the applied one, no path of it is missing from the new one.
    if (run.stored == StoredCopy::Older) {
        for (const auto& old : run.storedManifest.files) {
            if (obsolete(old.path) && fileExists(old.path)) add(old.path);
        }
    }
    // The private records are ours, but a path in them that no manifest could name (one
    // leading out of the game folder, say) is never acted on.
    for (const auto& path : run.undeleted) {
        if (isAcceptablePath(path) && obsolete(path) && fileExists(path)) add(path);
    }
    std::map<std::string, std::vector<const PlacedFile*>> placed;
    for (const auto& file : run.interruptedRecord.files) {
        if (!file.digest.empty() && isAcceptablePath(file.path)) placed[file.path].push_back(&file);
    }
    for (const auto& [path, entries] : placed) {
        if (obsolete(path) && holdsPlacedContent(path, entries)) add(path);
    }
}

// What the examination learnt about one file of the manifest.
struct LocalLook {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    bool trusted = false;  // the remembered stamp matched: its digest stands
    std::string hashed;    // digest read from the file; empty when not read or unreadable
};

// Stat, compare with the remembered stamp, and hash when the stamp does not settle it.
// A remembered stamp proves the content only when it is older than the state that
// recorded it: stamps are whole seconds, so a change made in the second the state was
// written (or later, in a stamp of that second) keeps the size and the time. Such a
// "racily clean" file is read instead, as version-control tools do.
bool stampProves(const FileStamp& remembered, std::int64_t stateWritten) { return remembered.mtime < stateWritten; }

void lookAtFile(const CheckRun& run, const ManifestFile& file, const FileStamp* remembered, std::int64_t stateWritten,
                LocalLook& look) {
    if (!statFile(file.path, look.size, look.mtime)) {
        run.progress.doneBytes.fetch_add(file.size);
        return;
    }
    if (!run.options.fullCheck && remembered && remembered->size == look.size && remembered->mtime == look.mtime &&
        stampProves(*remembered, stateWritten)) {
        look.trusted = true;
        run.progress.doneBytes.fetch_add(file.size);
    } else if (look.size == file.size) {
        std::uint64_t read = 0;
        if (!hashFile(file.path, look.hashed, read, [&run](std::uint64_t n) { run.progress.doneBytes.fetch_add(n); })) {
            look.hashed.clear();
        }
    } else {
        run.progress.doneBytes.fetch_add(file.size);
    }
}

bool examineLocalFiles(CheckRun& run) {
    ReleaseCheck& check = run.check;
    std::uint64_t total = 0;
    for (const auto& file : check.manifest.files) total += file.size;
    run.progress.setStage(UpdateStage::CheckingFiles);
    run.progress.totalBytes.store(total);
    run.progress.doneBytes.store(0);

    check.newState = LauncherState();
    check.newState.maxVersion = check.oldState.maxVersion;
    check.newState.channel = check.oldState.channel;
    check.newState.channelMax = check.oldState.channelMax;
    std::int32_t highest = 0;
    channelMaximum(check.oldState, run.options.channel, highest);
    // Versions are at most 1000000000, so the larger one always fits. The state follows
    // the channel asked for from this commit on.
    followChannel(check.newState, run.options.channel,
                  static_cast<std::int32_t>(std::max<std::int64_t>(check.latest.version, highest)));

    // The files are examined on a small pool, largest first so that one big file does not
    // finish alone at the end; the verdicts are then taken in manifest order, as one
    // pass would. Each thread checks cancel before each file it takes.
    const auto& files = check.manifest.files;
    StampMap& oldStamps = check.oldState.files;
    // When the state was last written; none known: no stamp proves anything.
    std::uint64_t stateSize = 0;
    std::int64_t stateWritten = INT64_MIN;
    if (!statFile(dataPath("state.txt"), stateSize, stateWritten)) stateWritten = INT64_MIN;
    const std::vector<StampMap::iterator> remembered = rememberedStamps(files, oldStamps);
    std::vector<std::uint32_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&files](std::uint32_t a, std::uint32_t b) { return files[a].size > files[b].size; });
    std::vector<LocalLook> looks(files.size());
    std::atomic<bool> cancelled{false};
    forEachParallel(order.size(), examineThreadCount(), [&](std::size_t k) {
        if (cancelled.load() || run.progress.cancel.load()) {
            cancelled = true;
            return;
        }
        const std::size_t i = order[k];
        lookAtFile(run, files[i], remembered[i] == oldStamps.end() ? nullptr : &remembered[i]->second, stateWritten,
                   looks[i]);
    });
    if (cancelled.load()) return run.fail("Cancelado.");

    for (std::size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& file = files[i];
        LocalLook& look = looks[i];
        const std::string& digest = look.trusted ? remembered[i]->second.digest : look.hashed;
        if (digest.empty() || digest != file.digest) {
            check.changed.push_back(&file);
        } else if (look.trusted) {
            // The new stamp is the remembered one (same path, size, time and digest): its
            // node moves over whole. Only files to rebuild are looked up in the old state
            // later. Manifest order is usually the map's order: the hint makes it an append.
            check.newState.files.insert(check.newState.files.end(), oldStamps.extract(remembered[i]));
        } else {
            check.newState.files.insert_or_assign(check.newState.files.end(), file.path,
                                                  FileStamp{look.size, look.mtime, digest});
        }
    }

    listObsoleteFiles(check);
    return true;
}

bool checkOpenFiles(CheckRun& run) {
    for (const ManifestFile* file : run.check.changed) {
        if (isOwnExecutable(file->path, run.check.ownName)) continue;
        if (isInUse(file->path)) {
            run.result.fileInUse = true;
            run.result.inUsePath = file->path;
            return run.fail("O jogo esta aberto. Feche o ORV Kelvane para atualizar (" + file->path + " esta em uso).");
        }
    }
    return true;
}

// The names of what earlier runs staged. Under wine every name asked for that does not
// exist costs a scan of its folder, so only these are looked for.
void listStaged(ReleaseCheck& check) { listStagedNames(check.stagedNames); }

// A downloaded manifest must be the release the pointer announced.
bool manifestMatchesPointer(CheckRun& run) {
    ReleaseCheck& check = run.check;
    if (check.manifest.version != check.latest.version) {
        check.manifest = Manifest();
        return run.fail("A lista de arquivos nao corresponde a versao anunciada.");
    }
    run.result.version = static_cast<std::int32_t>(check.manifest.version);
    run.result.channel = run.options.channel;
    return true;
}

// Documents asked while the local look runs (the delta index, the pack index): each a job on the check's fetcher, all on one thread of their own, so
// that their round trips hide behind the stamps and the hashing. Nothing else uses the
// fetcher until finish() has joined them.
class DocumentsDuringLook {
public:
    using Job = std::function<void(MirrorFetcher&)>;
    DocumentsDuringLook() = default;
    ~DocumentsDuringLook() { finish(); }
    DocumentsDuringLook(const DocumentsDuringLook&) = delete;
    DocumentsDuringLook& operator=(const DocumentsDuringLook&) = delete;

    void add(Job job) { jobs_.push_back(std::move(job)); }
    void start(MirrorFetcher* fetcher) {
        fetcher_ = fetcher;
        if (!fetcher_ || jobs_.empty()) return;
        try {
            thread_ = std::thread([this] { runJobs(); });
        } catch (const std::system_error&) {
            // No thread to be had: finish() fetches them after the look.
        }
    }
    void finish() {
        if (thread_.joinable())
            thread_.join();
        else if (fetcher_)
            runJobs();
        jobs_.clear();
        fetcher_ = nullptr;
    }

private:
    void runJobs() {
        for (const Job& job : jobs_) job(*fetcher_);
    }

    std::vector<Job> jobs_;
    MirrorFetcher* fetcher_ = nullptr;
    std::thread thread_;
};

// The delta index the manifest names against the folder's release, asked as soon as the
// manifest is accepted. It costs one small document even when the look then finds every
// chunk on disk (the index is then not used); it saves a round trip and more on every
// update that downloads.
void askDeltaIndexEarly(CheckRun& run, DocumentsDuringLook& documents, FoundDeltaIndex& found) {
    const ReleaseCheck& check = run.check;
    if (!run.transport.checked || check.stored != StoredCopy::Older) return;
    documents.add([&found, &text = check.manifestText, base = check.storedManifest.digest](MirrorFetcher& fetcher) {
        found = fetchNamedDeltaIndex(fetcher, text, base);
    });
}

// The early index, when the look left chunks to download.
void takeEarlyDeltaIndex(CheckRun& run, FoundDeltaIndex& found) {
    ReleaseCheck& check = run.check;
    if (!hasChunksToDownload(
            {check.manifestText, check.storedManifest.digest, check.changed, check.chunkIndex, check.stagedNames}))
        return;
    check.deltaIndex = std::move(found.index);
    check.deltaIndexBytes = found.bytes;
}

void lookForDeltaIndex(CheckRun& run) {
    ReleaseCheck& check = run.check;
    if (!run.transport.checked || check.stored != StoredCopy::Older) return;
    FoundDeltaIndex found = findDeltaIndex(
        *run.transport.checked,
        {check.manifestText, check.storedManifest.digest, check.changed, check.chunkIndex, check.stagedNames});
    check.deltaIndex = std::move(found.index);
    check.deltaIndexBytes = found.bytes;
}

// The pack index, asked with the early documents when a plan could take packs at all.
struct EarlyPackIndex {
    bool asked = false;
    bool stagedListed = false;  // the staging folder was listed for the decision
    FoundPackIndex found;
};

void askPackIndexEarly(CheckRun& run, DocumentsDuringLook& documents, EarlyPackIndex& early) {
    ReleaseCheck& check = run.check;
    if (!run.transport.checked || check.stored == StoredCopy::Current || !namesPackIndex(check.manifestText)) return;
    // What a preload staged needs no pack: listed now (the look does not touch the folder).
    listStaged(check);
    early.stagedListed = true;
    const Manifest* installed = check.stored == StoredCopy::Older ? &check.storedManifest : nullptr;
    if (!packsMayServe(check.manifestText, check.manifest, installed, check.stagedNames)) return;
    early.asked = true;
    documents.add([&early, &text = check.manifestText, &manifest = check.manifest](MirrorFetcher& fetcher) {
        early.found = fetchPackIndex(fetcher, text, manifest);
    });
}

// A preload stages objects only: it asks for no pack index.
void lookForPackIndex(CheckRun& run) {
    ReleaseCheck& check = run.check;
    if (!run.transport.checked) return;
    check.packs = findPackIndex(*run.transport.checked, check.manifestText, check.manifest, check.changed,
                                check.chunkIndex, check.stagedNames);
}

// The early index when the look left chunks to download; without one asked early, the
// index is asked now (a folder at the release that the look found damaged).
void takeEarlyPackIndex(CheckRun& run, EarlyPackIndex& early) {
    ReleaseCheck& check = run.check;
    if (!early.asked) return lookForPackIndex(run);
    if (packIndexWanted(check.changed, check.chunkIndex, check.stagedNames)) check.packs = std::move(early.found);
}

// The check of a preload. Only a folder whose stored manifest is the release its state
// names has something the staged release can be planned against; no game file is read:
// the update to it will find the folder as that release left it.
bool checkStaged(CheckRun& run) {
    ReleaseCheck& check = run.check;
    if (!readLauncherState(check.oldState) || !loadStoredManifest(check.storedManifest) ||
        check.storedManifest.digest != check.oldState.appliedDigest) {
        check.storedManifest = Manifest();
        check.nothingStaged = "nenhuma versao instalada nesta pasta";
        return true;
    }
    if (run.options.channel != check.oldState.channel) {
        // The folder holds another channel's release: the update takes the switch first.
        check.storedManifest = Manifest();
        check.nothingStaged = "o canal escolhido ainda nao foi instalado nesta pasta";
        return true;
    }
    check.stored = StoredCopy::Older;
    if (!prepareTransport(run)) return false;
    if (!racePointer(run)) {
        if (run.progress.cancel.load()) return false;
        // Refused or not published (a 404 almost always): nothing to preload, no failure.
        check.nothingStaged = run.result.message;
        run.result = UpdateResult();
        return true;
    }
    if (!downloadManifest(run) || !manifestMatchesPointer(run)) return false;
    lookAsInstalled(check.storedManifest, check.manifest, check.changed, check.chunkIndex);
    listStaged(check);
    lookForDeltaIndex(run);
    return true;
}

}  // namespace

void lookAsInstalled(const Manifest& installed, const Manifest& next, std::vector<const ManifestFile*>& changed,
                     LocalChunkIndex& index) {
    std::unordered_map<std::string_view, const ManifestFile*> before;
    for (const ManifestFile& file : installed.files) before.emplace(file.path, &file);
    for (const ManifestFile& file : next.files) {
        auto old = before.find(file.path);
        if (old != before.end()) {
            const ManifestFile* same = old->second;
            before.erase(old);
            if (same->digest == file.digest) continue;
            changed.push_back(&file);
            indexKnownFile(*same, index);
        } else {
            changed.push_back(&file);
        }
    }
    // The installed files `next` no longer names stay until the update has built its
    // files (as its own chunk index finds them), after the files to rebuild.
    if (changed.empty()) return;
    for (const ManifestFile& file : installed.files) {
        if (before.count(file.path)) indexKnownFile(file, index);
    }
}

std::string unreadableMessage(const std::string& path) {
    return "Nao foi possivel ler o estado do launcher (" + path + ").";
}

bool checkRelease(const Options& options, Progress& progress, Transport& transport, ReleaseCheck& check,
                  UpdateResult& result) {
    CheckRun run{options, progress, transport, check, result};
    check.ownName = ownExecutableName();
    if (check.purpose == CheckFor::Preload) return checkStaged(run);
    if (check.purpose == CheckFor::FirstInstall) {
        // A first install: every file of the release is to build, from the server.
        if (!fetchReleasePointer(run) || !downloadManifest(run) || !manifestMatchesPointer(run)) return false;
        for (const ManifestFile& file : check.manifest.files) check.changed.push_back(&file);
        lookForPackIndex(run);
        return true;
    }
    StoredManifestLoad storedLoad;
    if (!fetchReleasePointer(run) || !obtainManifest(run, storedLoad)) return false;
    // Declared before the documents: on every return the documents' thread is joined
    // before what it writes goes.
    FoundDeltaIndex earlyDeltas;
    EarlyPackIndex earlyPacks;
    DocumentsDuringLook documents;
    askDeltaIndexEarly(run, documents, earlyDeltas);
    askPackIndexEarly(run, documents, earlyPacks);
    documents.start(transport.checked.get());
    if (!examineLocalFiles(run)) return false;
    if (check.changed.empty()) return true;
    if (!checkOpenFiles(run)) return false;
    // A full check trusts no remembered stamp: every file to rebuild is read.
    const Manifest* stored = options.fullCheck ? nullptr : check.storedOrNull();
    // The obsolete files are deleted only after every file is built: what they hold is here.
    check.chunkIndex =
        buildChunkIndex({check.changed, check.manifest, stored, check.oldState, examineThreadCount(), &check.obsolete},
                        progress.cancel);
    if (!earlyPacks.stagedListed) listStaged(check);
    documents.finish();
    takeEarlyDeltaIndex(run, earlyDeltas);
    takeEarlyPackIndex(run, earlyPacks);
    return true;
}

}  // namespace orv
