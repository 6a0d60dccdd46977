// The time an update takes through flaky links, busy servers and bad mirrors, with the
// product's waits (two-minute budget per object, Retry-After honoured, 3 s pointer grace):
// one in-process run per situation, each into an empty folder, against a clean install
// from the same nginx. Prints one Markdown row per situation (used by net_faults.sh).
//
//   bench_net_faults_posix V1_TREE V2_TREE KEY_HEX WORK_FOLDER
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/fault_proxy.h"
#include "testing/nginx.h"
#include "testing/scripted_server.h"
#include "update/run/job.h"
#include "update/format/latest.h"
#include "update/run/stages.h"

namespace stdfs = std::filesystem;
using orv::testing::Fault;
using orv::testing::FaultProxy;
using orv::testing::NginxServer;
using Clock = std::chrono::steady_clock;

namespace {

// Searching backwards from position 0 can only match at the start, so this is a prefix test that
// does not scan the rest of the path.
bool isObject(const std::string& path) { return path.rfind("/objects/", 0) == 0; }

// Holds what the rows share: the key, the parent folder, the number of the next run and the time
// the others are compared with. The rows depend on order, because the first one sets that time.
struct Bench {
    orv::Ed25519PublicKey key;
    std::string work;
    int round = 0;
    // In seconds; zero means that no row has run yet.
    double clean = 0;

    // One run into a fresh folder; prints its row.
    void row(const char* what, const std::string& url, const std::vector<std::string>& mirrors, int workers = 6,
             std::uint64_t limit = 0) {
        // The counter gives each run a folder of its own, so no row finds files an earlier one
        // installed. This needs a WORK_FOLDER without game folders from a previous call.
        const std::string folder = work + "/game" + std::to_string(round++);
        stdfs::create_directories(folder);
        const stdfs::path back = stdfs::current_path();
        // The update works in the current directory, which belongs to the whole process. It is put
        // back after the run so that a relative WORK_FOLDER resolves correctly for the next row.
        stdfs::current_path(folder);
        orv::Options options;
        options.updateUrl = url;
        options.mirrorUrls = mirrors;
        options.publicKeys = {key};
        options.workerCount = workers;
        options.limitBytesPerSecond = limit;
        orv::Progress progress;
        const auto start = Clock::now();
        const orv::UpdateResult result = orv::runUpdate(options, progress);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stdfs::current_path(back);
        // The first row divides by its own time and prints 1.0. With a clean install of 2.00 s, a
        // later row of 5.00 s prints 2.5.
        if (clean == 0) clean = seconds;
        // A failed update is an outcome to report and does not stop the bench; the last situation
        // is expected to fail.
        const std::string outcome =
            result.ok ? "version " + std::to_string(result.version) : "failed: " + result.message.substr(0, 80);
        std::printf("| %s | %.2f s | %.1f | %s |\n", what, seconds, seconds / clean, outcome.c_str());
        // Without the flush, rows sent to a pipe or file would sit in the buffer while later
        // situations run.
        std::fflush(stdout);
    }
};

// Gives the scripted servers' address as text, the form `row` takes for the update URL and the
// mirrors.
std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (argc != 5 || !orv::decodePublicKeyText(argv[3], bench.key)) {
        std::fprintf(stderr, "usage: %s V1_TREE V2_TREE KEY_HEX WORK_FOLDER\n", argv[0]);
        return 2;
    }
    bench.work = argv[4];
    NginxServer v1(argv[1]);
    NginxServer v2(argv[2]);
    if (!v1.started() || !v2.started()) {
        std::fprintf(stderr, "nginx: %s%s\n", v1.failure().c_str(), v2.failure().c_str());
        return 1;
    }
    std::printf("| situation | time | against a clean install | outcome |\n|---|---|---|---|\n");
    // Has to stay the first row, since its time becomes the divisor for all that follow.
    bench.row("clean install (the peer)", v2.baseUrl(), {});

    {
        // Answers 429 when n is 1, 4, 7 and so on, and only if that request is for an object.
        // Requests for other paths pass through.
        FaultProxy proxy(v2.port(), [](const std::string& path, std::size_t n) {
            return isObject(path) && n % 3 == 1 ? Fault::busy(429) : Fault::none();
        });
        bench.row("429 with `Retry-After: 1` on every third object", proxy.baseUrl(), {});
        bench.row("the same with one worker", proxy.baseUrl(), {}, 1);
    }
    {
        // The path is ignored here, so whatever the run asks for first meets the 503s. The count
        // starts at 0, which makes n < 4 the first four requests.
        FaultProxy proxy(v2.port(),
                         [](const std::string&, std::size_t n) { return n < 4 ? Fault::busy(503) : Fault::none(); });
        bench.row("the one mirror answers 503 (`Retry-After: 1`) to its first 4 requests", proxy.baseUrl(), {});
    }
    {
        // Connecting succeeds and the request is read, but nothing is sent for 60 s, so the client
        // can notice the fault only by waiting for an answer.
        orv::testing::ScriptedServer hanging({{orv::testing::receiveHead(), orv::testing::pause(60000)}}, 65000);
        bench.row("first mirror accepts and never answers, second fine", url(hanging.port()), {v2.baseUrl()});
    }
    {
        orv::testing::ScriptedServer hanging({{orv::testing::receiveHead(), orv::testing::pause(60000)}}, 65000);
        // Unlike the proxies above, these two refuse every request and never recover, so the run
        // can finish only by moving on to another mirror.
        FaultProxy busy503(v2.port(), [](const std::string&, std::size_t) { return Fault::busy(503); });
        FaultProxy busy429(v2.port(), [](const std::string&, std::size_t) { return Fault::busy(429); });
        // Port 1 stands for the dead mirror, as nothing normally listens there. The stale release
        // comes before the fresh one, so five bad choices precede the good one.
        bench.row("dead, hanging, 503, 429 and stale mirrors, then a fresh one", "http://127.0.0.1:1/",
                  {url(hanging.port()), busy503.baseUrl(), busy429.baseUrl(), v1.baseUrl(), v2.baseUrl()});
    }
    {
        const std::uint64_t limit = 4 * 1024 * 1024;
        // Shows what the limit alone costs, for comparison with the stalled run below. Both ratios
        // are still taken against the unlimited clean install.
        bench.row("clean install at `--limit-rate 4M`", v2.baseUrl(), {}, 6, limit);
        // Only the first object request stalls; the flag lets all later ones pass. It is declared
        // before the proxy so that it outlives the handler that refers to it.
        bool stalled = false;
        FaultProxy proxy(v2.port(), [&stalled](const std::string& path, std::size_t) {
            if (!isObject(path) || stalled) return Fault::none();
            stalled = true;
            return Fault::stallInBody(120000);
        });
        bench.row("first mirror stalls in the middle of a body at `--limit-rate 4M`, second fine", proxy.baseUrl(),
                  {v2.baseUrl()}, 6, limit);
    }
    // Both servers are healthy here and differ only in age. The version in the outcome column
    // tells which release was installed.
    bench.row("first mirror serves the previous release, second the current", v1.baseUrl(), {v2.baseUrl()});
    {
        // The handler needs the proxy it is being passed to, so it reaches it through a pointer
        // captured by reference, which is null until the proxy exists. The first object request
        // switches the upstream from the old release to the new one; later ones set the same port
        // again.
        FaultProxy* self = nullptr;
        FaultProxy proxy(v1.port(), [&self, &v2](const std::string& path, std::size_t) {
            if (isObject(path) && self) self->setUpstream(v2.port());
            return Fault::none();
        });
        self = &proxy;
        bench.row("the release moves on (prune) once the download has begun", proxy.baseUrl(), {});
    }
    {
        // The object is removed from a copy because v2 still serves the original tree. The copy
        // throws if its files already exist, so WORK_FOLDER must be fresh.
        const std::string broken = bench.work + "/broken";
        stdfs::copy(argv[2], broken, stdfs::copy_options::recursive);
        for (const auto& entry : stdfs::recursive_directory_iterator(broken + "/objects")) {
            if (entry.is_regular_file()) {
                stdfs::remove(entry.path());
                // One missing object is enough, and stopping here also avoids walking on through a
                // folder that has just changed. Which object goes depends on the directory order.
                break;
            }
        }
        NginxServer server(broken);
        bench.row("one object missing on the only mirror (fails, the rest staged)", server.baseUrl(), {});
    }
    return 0;
}
