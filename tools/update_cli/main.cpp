// orv-update: the launcher's update engine without a window. Runs one update of a game
// folder against an update server and shows its progress on the terminal.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The Windows runtime has these two under underscore names; the mapping lets main use one spelling
// for its terminal check.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "base/allocator.h"
#include "base/command_line.h"
#include "base/fs.h"
#include "base/system_dll.h"
#include "interrupt.h"
#include "net/rate_limiter.h"
#include "net/socket.h"
#include "plan_output.h"
#include "progress_line.h"
#include "update/run/job.h"
#include "update/format/latest.h"
#include "update/run/plan.h"
#include "update/run/preload.h"

namespace {

// Goes to stdout for --help and to stderr after a usage error. The ranges named here are written
// out again in main's option checks, so change both together.
const char* const usage =
    "usage: orv-update [--full-check] [--workers N] [--threads N] [--limit-rate RATE] [--retry-budget S] [--wait]\n"
    "                  [--plan [--json] | --preload] [--channel NAME]\n"
    "                  --url URL [--url URL]... --key HEX [--key HEX] [DIR]\n"
    "\n"
    "Updates the game folder DIR (default: the current folder) from the update server at URL,\n"
    "trusting release pointers signed by the Ed25519 public key(s) HEX (64 hex characters).\n"
    "DIR and its parents are created when missing.\n"
    "  --url URL          more than once: mirrors of the same tree, tried in order; the release\n"
    "                     comes from the first with an acceptable one, and an object that fails\n"
    "                     on it is asked of the others\n"
    "  --channel NAME     follow the update channel NAME (1 to 32 of a-z, 0-9 and -; the tree's\n"
    "                     channels/NAME/latest) instead of the default one; a release of\n"
    "                     another channel than the folder followed is taken even when older,\n"
    "                     and the folder then follows NAME\n"
    "  --full-check       hash every local file instead of trusting remembered stamps\n"
    "  --workers N        most download connections (1 to 16, default 8)\n"
    "  --threads N        threads that build the changed files (1 to 16; default one per core,\n"
    "                     at most 8, building while the download runs; 1 builds every file\n"
    "                     after the download, one after another)\n"
    "  --limit-rate RATE  download at most RATE bytes per second over all workers together\n"
    "                     (suffix K = 1024, M = 1048576; for example 500K or 2M)\n"
    "  --retry-budget S   how long one object may keep failing (no connection, a stall, 429,\n"
    "                     5xx) before the update gives up, in seconds (1 to 3600, default 120)\n"
    "  --wait             when another update (orv-update or the launcher) is running in DIR,\n"
    "                     wait for it to end instead of failing at once\n"
    "  --plan             check and plan only: print the versions, the files to rebuild and to\n"
    "                     delete, the objects to download and what they cost as served (with\n"
    "                     the pointer and the manifest), and the bytes reused from local files;\n"
    "                     writes nothing at all; a DIR that does not exist plans a first install\n"
    "  --json             with --plan: print the plan, or the failure, as one JSON object\n"
    "                     (schema 2, see the README)\n"
    "  --preload          after the update, preload a staged release (the server's next, when\n"
    "                     signed by a trusted key and newer): its missing chunks are staged\n"
    "                     in launcher-data, one at a time, so that the update to it later\n"
    "                     fetches only its manifest; game files are not touched\n"
    "Exit status: 0 updated, up to date or planned, 1 the update or its check failed,\n"
    "2 usage error.\n";

// Set before the options are read when --json is among them: usage errors are JSON too.
bool jsonOutput = false;

// Returns the exit status, so main can write "return usageError(...)". Under --json stdout gets
// only the JSON object and the usage text is left out, as a program is reading.
int usageError(const char* what) {
    if (jsonOutput) {
        std::fputs(orv::cli::errorJson(what, "", true).c_str(), stdout);
        return 2;
    }
    std::fprintf(stderr, "orv-update: %s\n\n%s", what, usage);
    return 2;
}

// A failure before or of the run: JSON on stdout under --json, else a line on stderr.
int runFailure(const std::string& message, const std::string& detail) {
    if (jsonOutput) {
        std::fputs(orv::cli::errorJson(message, detail, false).c_str(), stdout);
    } else {
        // The detail is added only when there is one: "cannot enter the folder x" with a system
        // reason prints as "orv-update: cannot enter the folder x: reason".
        std::fprintf(stderr, "orv-update: %s%s\n", message.c_str(), detail.empty() ? "" : (": " + detail).c_str());
    }
    return 1;
}

// Taken from the steady clock, so setting the system time does not disturb the progress line. The
// added 1 keeps the result above zero even if the clock reads 0.
std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + 1;
}

// The engine's last wait to ask a mirror again, while it lasts.
void retryNotice(const orv::Progress& progress, const orv::Options& options, orv::cli::ProgressSample& sample) {
    using namespace std::chrono;
    // This deadline is compared with the plain steady clock, without the 1 that nowMs adds. The
    // fields are loaded one after another while the engine runs, so a sample may mix two waits; it
    // is only shown, never acted on.
    const std::int64_t until = progress.retryUntilMs.load();
    const std::int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // With no wait, or one already over, the sample keeps its defaults.
    if (until <= now) return;
    sample.retryInMs = until - now;
    sample.retryStatus = progress.retryStatus.load();
    // Number 0 is the first --url and n is the n-th mirror after it. With --url A --url B --url C,
    // 2 gives mirrorUrls[1], which is C. A number past the list shows as "?" instead of reading
    // beyond its end.
    const std::size_t mirror = static_cast<std::size_t>(progress.retryMirror.load());
    sample.retryMirror = mirror == 0                           ? options.updateUrl
                         : mirror <= options.mirrorUrls.size() ? options.mirrorUrls[mirror - 1]
                                                               : std::string("?");
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// On other systems a backslash is an ordinary character in a file name, so it must not split a
// path there.
bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Makes the folder and every missing folder above it, like mkdir -p. A parent that cannot
// be made (a drive or share root, one that exists) is passed over: the folder itself then
// fails with the reason, or entering it does.
bool makeFolderTree(const std::string& path, std::string& reason) {
    // Starts at 1 so that a leading separator does not ask for an empty name, and acts only on the
    // first of several separators. "a//b/c" makes "a", then "a//b", and the call after the loop
    // makes the whole path.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (isSeparator(path[i]) && !isSeparator(path[i - 1])) orv::makeDir(path.substr(0, i));
    }
    if (orv::makeDir(path)) return true;
    // Read straight after the failed makeDir, before another system call can replace the error.
    reason = orv::lastErrorText();
    return false;
}

}  // namespace

// Reads the options, prepares the folder, runs the engine on a worker thread while this one draws
// the progress, and prints the outcome after the join. Everything that can be a usage error is
// settled before the folder is touched, so a mistyped command creates nothing.
int main(int argc, char** argv) {
    // Before anything can load a DLL: the folder the tool was copied to is never searched.
    orv::restrictDllSearchToSystem32();
    orv::keepAllocatorFromHoarding();
    // UTF-8, so that a folder named in any script reaches the file functions unchanged.
    const std::vector<std::string> args = orv::commandLineArguments(argc, argv);
    orv::Options options;
    std::string folder = ".";
    bool haveFolder = false;
    bool planOnly = false;
    bool json = false;
    bool preload = false;
    // A pass of its own, so that "--workers 99 --json" reports its bad number as JSON although
    // --json comes later. Both loops index args up to argc, so commandLineArguments has to return
    // one entry for each of argv.
    for (int i = 1; i < argc; ++i) jsonOutput = jsonOutput || args[i] == "--json";
    for (int i = 1; i < argc; ++i) {
        const std::string& arg = args[i];
        // Moves i on, so the main loop does not see the value as an option. Gives null when the
        // option is the last argument. The pointer stays good because args is const and lives
        // until main ends.
        auto value = [&]() -> const char* { return i + 1 < argc ? args[++i].c_str() : nullptr; };
        // Answers at once: options after it are not looked at, while a mistake before it has
        // already been reported.
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--full-check") {
            options.fullCheck = true;
        } else if (arg == "--workers") {
            const char* v = value();
            if (!v) return usageError("--workers needs a number");
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            // An empty value fails on *v, and "8x" fails on *end because strtol stops at the x. A
            // number too large for long comes back as its largest or smallest value, which the
            // range check refuses.
            if (!*v || *end || n < 1 || n > 16) return usageError("--workers takes a number from 1 to 16");
            options.workerCount = static_cast<std::int32_t>(n);
        } else if (arg == "--threads") {
            const char* v = value();
            if (!v) return usageError("--threads needs a number");
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            if (!*v || *end || n < 1 || n > 16) return usageError("--threads takes a number from 1 to 16");
            options.buildThreads = static_cast<std::int32_t>(n);
        } else if (arg == "--retry-budget") {
            const char* v = value();
            if (!v) return usageError("--retry-budget needs a number of seconds");
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            if (!*v || *end || n < 1 || n > 3600) return usageError("--retry-budget takes seconds from 1 to 3600");
            // The range check keeps this at 3600 * 1000 = 3600000 at most, well within 32 bits.
            options.retryBudgetMs = static_cast<std::int32_t>(n * 1000);
        } else if (arg == "--wait") {
            options.waitForOtherRun = true;
        } else if (arg == "--plan") {
            planOnly = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--preload") {
            preload = true;
        } else if (arg == "--limit-rate") {
            const char* v = value();
            // The option fails as a whole when parseRate refuses the text. With the suffixes of
            // the usage text, 500K means 500 * 1024 = 512000 bytes per second.
            if (!orv::parseRate(v, options.limitBytesPerSecond)) {
                return usageError("--limit-rate takes bytes per second above 0, optionally with K or M");
            }
        } else if (arg == "--channel") {
            const char* v = value();
            if (!v || !orv::validChannelName(v))
                return usageError("--channel takes a name of 1 to 32 of a-z, 0-9 and - (not \"default\")");
            options.channel = v;
        } else if (arg == "--url") {
            const char* v = value();
            if (!v || !*v) return usageError("--url needs a value");
            // The first URL becomes the main one and later ones are mirrors in the order given.
            // retryNotice turns mirror numbers back into URLs by this same order.
            if (options.updateUrl.empty())
                options.updateUrl = v;
            else
                options.mirrorUrls.push_back(v);
        } else if (arg == "--key") {
            const char* v = value();
            orv::Ed25519PublicKey key;
            if (!v || !orv::decodePublicKeyText(v, key)) {
                return usageError("--key takes a public key of 64 lower-case hex characters");
            }
            // Keys add up, so a second --key widens the set of accepted signers instead of
            // replacing the first.
            options.publicKeys.push_back(key);
        } else if (!arg.empty() && arg[0] == '-') {
            // Comes before the folder branch, so a folder whose name begins with "-" has to be
            // written as "./-name".
            return usageError(("unknown option " + arg).c_str());
        } else if (!haveFolder) {
            folder = arg;
            haveFolder = true;
        } else {
            return usageError("only one folder may be given");
        }
    }
    // These checks wait until all options are read, so it does not matter in which order the
    // options were given.
    if (options.updateUrl.empty()) return usageError("--url is required");
    if (options.publicKeys.empty()) return usageError("at least one --key is required");
    if (json && !planOnly) return usageError("--json goes with --plan");
    if (preload && planOnly) return usageError("--preload goes with an update, not with --plan");
    // A plan writes nothing and so takes no lock: there is nothing it could wait for.
    if (options.waitForOtherRun && planOnly) return usageError("--wait goes with an update, not with --plan");

    // A first install may name a folder that does not exist yet. A plan writes nothing, so
    // it makes none.
    // A plan of a folder that does not exist yet is the plan of a first install.
    std::string reason;
    if (!planOnly && !makeFolderTree(folder, reason)) return runFailure("cannot create the folder " + folder, reason);
    // A plain file under that name is not a first install: it goes on to enterFolder, which fails
    // and gives the reason.
    const bool firstInstall = planOnly && !orv::folderExists(folder) && !orv::fileExists(folder);
    // The folder is not passed on in options, so it has to be the current one before the engine
    // starts. For a first install there is nothing to enter and the current folder is some other
    // one, which is why planUpdate gets the flag.
    if (!firstInstall && !orv::enterFolder(folder)) {
        return runFailure("cannot enter the folder " + folder, orv::lastErrorText());
    }

    orv::startSockets();
    // Static because the interrupt handler is given a reference to the cancel flag, which must
    // stay valid after main's locals are gone.
    static orv::Progress progress;
    // Installed before the worker starts, so an early Ctrl-C is already seen by the run.
    orv::cli::installInterruptHandler(progress.cancel);

    orv::UpdateResult result;
    orv::UpdatePlan plan;
    orv::PreloadResult preloaded;
    // Guards done and the hand-over of result. The plan and preloaded are written by the worker
    // without it, so this thread must not read them before the join.
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    // Captures main's locals by reference. There is no return between here and the join, and none
    // may be added: destroying a thread that is still joinable ends the program.
    std::thread worker([&] {
        orv::UpdateResult finished = planOnly
                                         ? orv::planUpdate(options, progress, plan, orv::HttpTimings(), firstInstall)
                                         : orv::runUpdate(options, progress);
        // The preload follows only an update that succeeded and was not cancelled. The byte counts
        // go back to zero first, so its progress is not added to that of the update.
        if (preload && finished.ok && !progress.cancel.load()) {
            progress.totalBytes.store(0);
            progress.doneBytes.store(0);
            preloaded = orv::runPreload(options, progress);
        }
        // Taken only now, after the long work, so the drawing loop is never held up by the run.
        // Setting done under the lock means the waiting thread cannot miss the signal.
        std::lock_guard<std::mutex> guard(doneLock);
        result = std::move(finished);
        done = true;
        doneSignal.notify_one();
    });

    // Progress goes to stderr and only when that is a terminal, so stdout carries just the result
    // and a log file does not fill with redraws.
    const bool live = isatty(fileno(stderr)) != 0;
    orv::cli::ProgressLine line;
    std::size_t shown = 0;
    for (;;) {
        // Woken at the end of the run, so a short run does not wait out a redraw period.
        {
            std::unique_lock<std::mutex> guard(doneLock);
            // Returns true once done is set and false after 200 ms, which gives up to five redraws
            // a second. The lock is released with the block, before anything is drawn.
            if (doneSignal.wait_for(guard, std::chrono::milliseconds(200), [&] { return done; })) break;
        }
        // Without a terminal the loop still has to turn, as it is what waits for the end of the
        // run.
        if (!live) continue;
        orv::cli::ProgressSample sample;
        sample.stage = progress.currentStage();
        sample.total = progress.totalBytes.load();
        sample.done = progress.doneBytes.load();
        sample.downloaded = progress.downloadedBytes.load();
        sample.received = progress.receivedBytes.load();
        sample.arriving = progress.arrivingBytes.load();
        sample.downloadGoal = progress.downloadGoalBytes.load();
        retryNotice(progress, options, sample);
        std::string text = line.render(sample, nowMs());
        const std::size_t width = text.size();
        // Blanks cover the tail of a longer line before it: after 40 characters, a text of 32 gets
        // 8 blanks. The width kept is the 32, since the rest of the line is blank by then.
        if (width < shown) text.append(shown - width, ' ');
        shown = width;
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
    }
    // After the join the worker's writes are all visible here, so result, plan and preloaded can
    // be read without the lock.
    worker.join();
    // Writes as many blanks as the last text had characters and returns to the start of the line,
    // so the outcome is not printed over leftovers.
    if (live && shown) std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");

    // The cause behind the message, when a system call failed ("...: No space left on device").
    if (!result.ok) return runFailure(result.message, result.detail);
    // Failures have already returned, so under --json exactly one object reaches stdout: either
    // this plan or the error.
    if (planOnly) {
        const std::string shown = json ? orv::cli::planJson(plan, result.upToDate, firstInstall, options.channel)
                                       : orv::cli::planText(plan, result.upToDate, firstInstall, options.channel);
        std::fputs(shown.c_str(), stdout);
        return 0;
    }
    if (result.upToDate) {
        std::printf("up to date: version %d\n", result.version);
    } else {
        std::printf("updated to version %d: %u file(s) updated, %u deleted, %.1f MB downloaded, %.1f MB reused%s\n",
                    result.version, result.filesUpdated, result.filesDeleted, megabytes(result.downloadedBytes),
                    megabytes(result.reusedBytes), result.relaunch ? " (own executable replaced)" : "");
    }
    // Files left over do not change the exit status; the update itself counts as done.
    for (const auto& path : result.notDeleted)
        std::printf("could not delete %s; the next run tries again\n", path.c_str());
    if (!preload) return 0;
    // When the preload fails, the lines about the finished update are already on stdout, yet the
    // exit status is 1. With no release offered and no failure it is 0.
    if (!preloaded.offered || !preloaded.ok) {
        // Nothing staged on the server is no failure; a preload that broke off is one (the
        // next run goes on from where it stopped).
        if (!preloaded.ok) return runFailure("pre-carregamento: " + preloaded.message, "");
        std::printf("preload: nothing to preload (%s)\n", preloaded.message.c_str());
        return 0;
    }
    // Here a release was offered and nothing failed, so a message means that it was passed over
    // and gives the reason; an empty one means that it was staged.
    if (!preloaded.message.empty()) {
        std::printf("preload of version %u skipped: %s\n", preloaded.version, preloaded.message.c_str());
        return 0;
    }
    // The first size counts the staged chunks uncompressed and the last one what came over the
    // network in this run, so the two need not agree. Chunks staged by an earlier run that broke
    // off can make "fetched now" smaller than the total.
    std::printf(
        "preloaded version %u: %u chunk(s) and %u delta(s) staged (%.1f MB, chunks before compression), %u "
        "fetched now, %.1f MB received\n",
        preloaded.version, preloaded.chunks, preloaded.deltas, megabytes(preloaded.bytes), preloaded.fetched,
        megabytes(preloaded.downloadedBytes));
    return 0;
}
