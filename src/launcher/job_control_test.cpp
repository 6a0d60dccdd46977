/*
 * Tests the life of an update job: how its Options are built from settings and keys, how
 * startUpdate resets the window and starts the thread, and how the result comes back. Except where
 * the real engine is put in, a scripted runner stands in for it and blocks until the test releases
 * it. A test then takes the posted result from the fake window host and hands it to
 * onUpdateFinished itself, as there is no message loop. The runner finds its script through a
 * global pointer, which must be set before a job starts and stay valid until the runner returns.
 */
#include "launcher/job_control.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "launcher/game_launch.h"
#include "launcher/settings.h"
#include "orv_config.h"
#include "launcher/progress_text.h"
#include "launcher/skin_layout.h"
#include "launcher/window_state.h"
#include "testing/fake_disk.h"
#include "testing/fake_window_host.h"
#include "testing/keys.h"
#include "testing/scripted_server.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

// A runner that records its Options and waits for the test's go-ahead, so the test can
// look at the window while the job "runs".
struct ScriptedRun {
    // Guards the fields shared with the update thread; a test that looks at options while the
    // runner is blocked takes it first.
    std::mutex mutex;
    // Serves both directions: the runner announces started, the test announces release. Each
    // waiter checks its own flag, so sharing one variable is harmless.
    std::condition_variable changed;
    bool started = false;
    // Stays true once set, so a run may be released before its job starts and then does not block
    // at all.
    bool release = false;
    int calls = 0;
    Options options;
    UpdateResult result;
};
// UpdateRunner is a plain function pointer and carries no context, so the runner reaches its
// script through this global.
ScriptedRun* script = nullptr;

// Runs on the update thread. The wait gives up the mutex while blocked, so the test can take it to
// inspect options or set release. The result is copied only after the release, which lets a test
// fill it in while the job is running. The wait reads script again at each check, so the pointer
// must not be changed while a runner is blocked here.
UpdateResult scriptedRunner(const Options& options, Progress& record) {
    std::unique_lock<std::mutex> lock(script->mutex);
    ++script->calls;
    script->options = options;
    script->started = true;
    script->changed.notify_all();
    script->changed.wait(lock, [] { return script->release; });
    record.setStage(UpdateStage::Finished);
    return script->result;
}

const char* const twoKeys[] = {
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100",
};

class JobControlTest : public ::testing::Test {
protected:
    // The reset comes first so that it cannot undo the host, runner and keys installed after it.
    void SetUp() override {
        testing::resetLauncherGlobals();
        host.install();
        script = &run;
        updateRunner = &scriptedRunner;
        publicKeyTable = {twoKeys, 2};
    }
    // The release comes first, because a runner still blocked on run would keep its thread from
    // ending. The pointer is cleared last, since the runner dereferences it.
    void TearDown() override {
        releaseRun();
        testing::resetLauncherGlobals();
        script = nullptr;
    }

    // The ten seconds turn a job that never starts into a failure instead of a hang. A failed
    // ASSERT in a helper leaves only the helper, so the calling test goes on after it.
    void waitUntilStarted() {
        std::unique_lock<std::mutex> lock(run.mutex);
        ASSERT_TRUE(run.changed.wait_for(lock, std::chrono::seconds(10), [this] { return run.started; }));
    }
    void releaseRun() { releaseRunOf(run); }
    // Static and given its script, so that tests with several scripts of their own can release
    // each of them, not only the fixture's run.
    static void releaseRunOf(ScriptedRun& scripted) {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.release = true;
        scripted.changed.notify_all();
    }

    testing::TempGameDir game;
    testing::FakeWindowHost host;
    // Used by the update thread, so the job has to be over before the fixture is destroyed.
    ScriptedRun run;
};

TEST_F(JobControlTest, OptionsComeFromTheSettingAndTheKeyTable) {
    Options options = buildOptions(true);
    EXPECT_EQ(options.updateUrl, config::defaultUpdateUrl);
    EXPECT_EQ(options.workerCount, 8);
    EXPECT_TRUE(options.fullCheck);
    ASSERT_EQ(options.publicKeys.size(), 2u);
    EXPECT_EQ(options.publicKeys[0].bytes[0], 0x00);
    // Two characters make one byte: characters 10 and 11 of the first text are "55", which gives
    // bytes[5] = 0x55.
    EXPECT_EQ(options.publicKeys[0].bytes[5], 0x55);
    EXPECT_EQ(options.publicKeys[0].bytes[31], 0xff);
    EXPECT_EQ(options.publicKeys[1].bytes[0], 0xff);
    EXPECT_EQ(options.publicKeys[1].bytes[31], 0x00);

    // An empty setting counts as no setting and falls back to the built-in default.
    settings["url"] = "";
    EXPECT_EQ(buildOptions(false).updateUrl, config::defaultUpdateUrl);
    settings["url"] = "http://127.0.0.1:8080/jogo/";
    EXPECT_EQ(buildOptions(false).updateUrl, "http://127.0.0.1:8080/jogo/");
    EXPECT_FALSE(buildOptions(false).fullCheck);
}

TEST_F(JobControlTest, UrlSettingNamesMirrorsSeparatedBySpaces) {
    EXPECT_TRUE(buildOptions(false).mirrorUrls.empty());
    // The double space produces an empty item between b and c, which is dropped, so exactly two
    // mirrors follow the main address.
    settings["url"] = "http://a:8080/jogo/ http://b/  http://c/x/";
    Options options = buildOptions(false);
    EXPECT_EQ(options.updateUrl, "http://a:8080/jogo/");
    EXPECT_EQ(options.mirrorUrls, (std::vector<std::string>{"http://b/", "http://c/x/"}));
    // A lone space is a setting that names no address: the run reports it as invalid.
    settings["url"] = " ";
    EXPECT_EQ(buildOptions(false).updateUrl, " ");
    EXPECT_TRUE(buildOptions(false).mirrorUrls.empty());
}

TEST(SplitUrlList, DropsEmptyItems) {
    // The built-in default separates its mirrors with ";" (a CMake list).
    EXPECT_EQ(splitUrlList("http://a/;http://b/", ';'), (std::vector<std::string>{"http://a/", "http://b/"}));
    // The text is 22 characters long. Empty items at positions 0, 11 and 22 are skipped because
    // end equals start there; the last one is at the very end of the text, and the next start, 23,
    // ends the loop.
    EXPECT_EQ(splitUrlList(";http://a/;;http://b/;", ';'), (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(splitUrlList("http://a/", ';'), std::vector<std::string>{"http://a/"});
    EXPECT_TRUE(splitUrlList("", ';').empty());
    EXPECT_TRUE(splitUrlList("   ", ' ').empty());
    // Each separator only splits its own kind of list.
    EXPECT_EQ(splitUrlList("http://a/;http://b/", ' '), std::vector<std::string>{"http://a/;http://b/"});
}

TEST_F(JobControlTest, LimitSettingIsKibibytesPerSecond) {
    EXPECT_EQ(buildOptions(false).limitBytesPerSecond, 0u);
    // The value must be a plain decimal number as a whole, so a sign, blank, point or unit makes
    // it 0, meaning no limit. 18014398509481983 is UINT64_MAX / 1024 rounded down, the largest
    // count whose bytes still fit in 64 bits. The row of nines fits in 64 bits itself but not once
    // multiplied by 1024.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"", 0},
        {"0", 0},
        {"500", 512000},
        {"1", 1024},
        {"0500", 512000},
        {"-5", 0},
        {"abc", 0},
        {"500k", 0},
        {" 500", 0},
        {"5.5", 0},
        {"9999999999999999999", 0},  // more bytes per second than 64 bits hold: malformed
        {"18014398509481983", 18014398509481983ULL * 1024},
    };
    for (const auto& [value, expected] : cases) {
        settings["limit"] = value;
        EXPECT_EQ(buildOptions(false).limitBytesPerSecond, expected) << value;
    }
}

// The launcher's own path with the real engine: "url" names two mirrors and "limit" is
// set; both serve a pointer whose signed expiry has passed (by the real clock). The run
// asks both, refuses with the first one's text, and the installed game stays playable.
// The settings row cycles Sem limite, 1, 2, 5, 10 MB/s; a value written by hand shows as
// it is and steps to the next choice above it.
TEST_F(JobControlTest, DownloadLimitChoices) {
    struct Case {
        std::string value;
        std::wstring text;
        std::string next;
    };
    // Whole multiples of 1024 KiB are shown in MB/s: 2048 gives 2, while 3000 leaves a remainder
    // and stays in KB/s. The next choice is the first one strictly above the value, so 3000 steps
    // to 5120, and 10240 and 20480 find none and go back to "0". Malformed text reads as 0 and
    // therefore steps to 1024.
    const Case cases[] = {
        {"", L"Sem limite", "1024"},    {"0", L"Sem limite", "1024"}, {"abc", L"Sem limite", "1024"},
        {"500", L"500 KB/s", "1024"},   {"1024", L"1 MB/s", "2048"},  {"2048", L"2 MB/s", "5120"},
        {"3000", L"3000 KB/s", "5120"}, {"5120", L"5 MB/s", "10240"}, {"10240", L"10 MB/s", "0"},
        {"20480", L"20 MB/s", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadLimitText(c.value), c.text) << c.value;
        EXPECT_EQ(nextDownloadLimit(c.value), c.next) << c.value;
    }
}

// A new limit reaches the running job through the value its Options point at, and is
// saved as the "limit" key the next start reads.
TEST_F(JobControlTest, DownloadLimitRowChangesTheRunningJob) {
    windowState.skinMode = true;
    settings["limit"] = "500";
    startUpdate(false);
    waitUntilStarted();
    const std::atomic<std::uint64_t>* live = nullptr;
    {
        // The runner wrote options under this mutex on the other thread. The address is copied out
        // so that the loop below can read the limit without the lock.
        std::lock_guard<std::mutex> lock(run.mutex);
        live = run.options.liveLimitBytesPerSecond;
        EXPECT_EQ(run.options.limitBytesPerSecond, 512000u);
    }
    ASSERT_EQ(live, &liveDownloadLimit);
    EXPECT_EQ(live->load(), 512000u);
    // Starting from 500, the first step is 1024 KiB, or 1048576 bytes per second. The list passes
    // through 0 (no limit) and back to 1024 to show that the cycle closes.
    const std::pair<std::uint64_t, std::string> steps[] = {{1048576, "1024"},   {2097152, "2048"}, {5242880, "5120"},
                                                           {10485760, "10240"}, {0, "0"},          {1048576, "1024"}};
    for (const auto& [bytes, saved] : steps) {
        runRegionAction(HitRegion::DownloadLimit);
        // Read while the runner is still blocked, so the new value reaches the job that is already
        // running, not just the next one.
        EXPECT_EQ(live->load(), bytes);
        EXPECT_EQ(testing::readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nlimit=" + saved + "\r\n");
    }
    EXPECT_EQ(buildViewState(1000).downloadLimit, L"1 MB/s");
    releaseRun();
    std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
    ASSERT_NE(posted, nullptr);
    // release() gives up ownership: onUpdateFinished takes over the heap result, just as it does
    // for the one startUpdate creates when no thread can be started.
    onUpdateFinished(posted.release());
}

// The channel row (skin) and box (classic) save the choice, start the update that takes
// the folder there, and the window names the channel beside the version once a run of
// that channel succeeded; choosing what is chosen already does nothing.
TEST_F(JobControlTest, ChoosingTheTestChannelUpdatesToItAndTheVersionSaysSo) {
    // Each pass starts from a full reset, so the skin and classic paths begin with the same state
    // and an empty choice of channel.
    for (const bool skin : {true, false}) {
        SCOPED_TRACE(skin ? "skin" : "classic");
        testing::resetLauncherGlobals();
        host.install();
        updateRunner = &scriptedRunner;
        publicKeyTable = {twoKeys, 2};
        windowState.skinMode = skin;
        windowState.installedVersion.store(40);
        EXPECT_EQ(buildViewState(1000).versionText, L"versão 40");
        EXPECT_EQ(buildViewState(1000).channel, L"Estável");
        EXPECT_EQ(buildOptions(false).channel, "");

        ScriptedRun tested;
        tested.result.ok = true;
        tested.result.version = 42;
        tested.result.channel = "beta";
        // Released in advance, so the job runs straight through once the action below starts it.
        releaseRunOf(tested);
        // Set before the action, because the action starts the thread that reads this pointer.
        script = &tested;
        if (skin)
            runRegionAction(HitRegion::UpdateChannel);
        else
            onClassicCommand(classicChannelBox, 1, 1);
        // The choice is saved when it is made, before the result of the run has been handled.
        EXPECT_EQ(testing::readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\nchannel=beta\r\n");
        EXPECT_EQ(buildViewState(1000).channel, L"Testes");
        std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
        ASSERT_NE(posted, nullptr);
        onUpdateFinished(posted.release());
        EXPECT_EQ(tested.calls, 1);
        EXPECT_EQ(tested.options.channel, "beta");
        // The version and its channel mark come from the finished run's result.
        EXPECT_EQ(buildViewState(1000).versionText, L"versão 42 (testes)");

        // The same choice again starts nothing.
        onClassicCommand(classicChannelBox, 1, 1);
        // Had this started a job, updateRunning would still be true here, since nothing has
        // handled a result.
        EXPECT_FALSE(windowState.updateRunning);
        EXPECT_EQ(tested.calls, 1);

        // Back to the stable channel: the key goes, the file is as before channels.
        ScriptedRun stable;
        stable.result.ok = true;
        stable.result.version = 41;
        releaseRunOf(stable);
        script = &stable;
        if (skin)
            runRegionAction(HitRegion::UpdateChannel);
        else
            onClassicCommand(classicChannelBox, 1, 0);
        // Stable is stored as the absence of the key, not as a value, so only the header line
        // remains.
        EXPECT_EQ(testing::readFile("launcher.ini"), "# Launcher do ORV Kelvane\r\n");
        posted = host.waitForUpdateResult(10000);
        ASSERT_NE(posted, nullptr);
        onUpdateFinished(posted.release());
        EXPECT_EQ(stable.options.channel, "");
        EXPECT_EQ(buildViewState(1000).versionText, L"versão 41");
        // The two local scripts end with this pass, so the global must not be left pointing at
        // them.
        script = &run;
    }
}

TEST_F(JobControlTest, ExpiredPointerOnEveryMirrorLeavesTheInstalledGamePlayable) {
    const testing::TestKeyPair signer = testing::generateTestKeyPair();
    const std::string keyHex = signer.publicHex();
    const char* const table[] = {keyHex.c_str()};
    // The table holds only a pointer into keyHex, which therefore has to outlive the run.
    publicKeyTable = {table, 1};
    // The expiry is in seconds since 1970: 86400 is exactly one day, hence the 1970-01-02 in the
    // message below. The document is properly signed with the key in the table, so the expiry is
    // what stops it.
    const std::string pointer = testing::signedDocument(
        signer, "ORVUPDATE-LATEST 1\nversion 3\nmanifest " + std::string(64, 'a') + " 10\nexpires 86400\n");
    const testing::Script answer = {testing::receiveHead(), testing::sendBytes(testing::httpResponse(200, pointer))};
    testing::ScriptedServer first({answer});
    testing::ScriptedServer second({answer});
    // Puts a game client in the folder, so that the refused update still leaves something to play.
    testing::writeFile("otclient_dx.exe", "client");
    settings["url"] = "http://127.0.0.1:" + std::to_string(first.port()) +
                      "/ http://127.0.0.1:" + std::to_string(second.port()) + "/";
    settings["limit"] = "64";
    // Replaces the scripted runner from SetUp with the real engine, which contacts the two local
    // servers.
    updateRunner = &runUpdate;
    windowState.skinMode = false;

    startUpdate(false);
    std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(20000);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->message, "latest expirado em 1970-01-02");
    // Both servers must have been asked for the pointer: an expired answer from the first does not
    // end the search.
    EXPECT_NE(first.received(0).find("GET /latest HTTP/1.1"), std::string::npos);
    EXPECT_NE(second.received(0).find("GET /latest HTTP/1.1"), std::string::npos);
    onUpdateFinished(posted.release());
    EXPECT_EQ(windowState.statusText,
              L"A atualização publicada expirou em 02/01/1970. Confira a data e a hora do computador.");
    EXPECT_TRUE(windowState.playAllowed);
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR ASSIM MESMO");
    EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
}

TEST_F(JobControlTest, KeyTextsThatAreNotSixtyFourHexCharactersAreSkipped) {
    const std::string shortKey(twoKeys[0], 63);
    const std::string longKey = std::string(twoKeys[0]) + "0";
    const std::string notHex = "zz" + std::string(twoKeys[0] + 2);
    // In order: 63 characters, a good key, 65 characters, an empty text, 64 characters that are
    // not all hexadecimal, and a null pointer. Bad entries are skipped one by one and do not end
    // the scan, so just the second survives, recognised by its first byte 0xff.
    const char* const table[] = {shortKey.c_str(), twoKeys[1], longKey.c_str(), "", notHex.c_str(), nullptr};
    publicKeyTable = {table, 6};
    Options options = buildOptions(false);
    ASSERT_EQ(options.publicKeys.size(), 1u);
    EXPECT_EQ(options.publicKeys[0].bytes[0], 0xff);

    const char* const upper[] = {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"};
    publicKeyTable = {upper, 1};
    ASSERT_EQ(buildOptions(false).publicKeys.size(), 1u);
    // Characters 20 and 21 are "AA", so upper case digits decode to the same 0xaa as lower case
    // ones.
    EXPECT_EQ(buildOptions(false).publicKeys[0].bytes[10], 0xaa);
}

TEST_F(JobControlTest, StartResetsTheWindowAndRunsOneJob) {
    // Everything from here to the cancel flag is left over from an imagined earlier job, with
    // values that differ from the fresh state so that a missed reset shows up.
    windowState.lastResult.message = "falha anterior";
    windowState.playAllowed = true;
    host.buttons[ClassicButton::Play] = {L"JOGAR ASSIM MESMO", true};
    host.buttons[ClassicButton::FileCheck].enabled = true;
    speedMeter.lastTick = 5;
    speedMeter.estimate.sample(1000, 1, 2, 3);
    speedMeter.estimate.sample(9000, 2, 4, 6);
    progress.stage.store(3);
    progress.totalBytes.store(10);
    progress.doneBytes.store(20);
    progress.downloadedBytes.store(30);
    // Left set, this flag would reach the new run as a request to stop.
    progress.cancel.store(true);  // a close request of an earlier job
    settings["url"] = "http://127.0.0.1:1/";

    startUpdate(true);
    waitUntilStarted();
    EXPECT_TRUE(windowState.updateRunning);
    EXPECT_TRUE(windowState.lastResult.message.empty());
    EXPECT_FALSE(windowState.playAllowed);
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR");
    EXPECT_FALSE(host.buttons[ClassicButton::Play].enabled);
    EXPECT_FALSE(host.buttons[ClassicButton::FileCheck].enabled);
    EXPECT_EQ(speedMeter.lastTick, 0u);
    EXPECT_EQ(speedMeter.estimate.doneRate(), 0);
    // 0 is UpdateStage::Searching, the stage a new job starts in.
    EXPECT_EQ(progress.stage.load(), 0);
    EXPECT_EQ(progress.totalBytes.load(), 0u);
    EXPECT_EQ(progress.doneBytes.load(), 0u);
    EXPECT_EQ(progress.downloadedBytes.load(), 0u);
    EXPECT_FALSE(progress.cancel.load());
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        EXPECT_EQ(run.options.updateUrl, "http://127.0.0.1:1/");
        EXPECT_TRUE(run.options.fullCheck);
        EXPECT_EQ(run.options.publicKeys.size(), 2u);
    }

    // A second request while the job runs changes nothing.
    progress.doneBytes.store(99);
    windowState.lastResult.version = 4;
    startUpdate(true);
    EXPECT_EQ(progress.doneBytes.load(), 99u);
    EXPECT_EQ(windowState.lastResult.version, 4);

    // The blocked runner does not read result until releaseRun() has set the flag under the mutex,
    // so these writes are complete before it copies them.
    run.result.ok = true;
    run.result.upToDate = true;
    run.result.version = 7;
    releaseRun();
    std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->version, 7);

    // Finished but not yet handled: still refused.
    startUpdate(false);
    EXPECT_EQ(progress.doneBytes.load(), 99u);

    onUpdateFinished(posted.release());
    EXPECT_FALSE(windowState.updateRunning);
    // Handling the result also joins the thread, which leaves nothing for the next start to wait
    // for.
    EXPECT_FALSE(windowState.updateThread.joinable());
    EXPECT_EQ(windowState.installedVersion.load(), 7);
    EXPECT_EQ(host.postedUpdateCount(), 1u);
    EXPECT_EQ(run.calls, 1);
}

TEST_F(JobControlTest, SkinModeDoesNotTouchTheClassicButtons) {
    windowState.skinMode = true;
    host.buttons[ClassicButton::Play] = {L"JOGAR ASSIM MESMO", true};
    // Released before the start, since this test has no need to look at the window while the job
    // runs.
    releaseRun();
    startUpdate(false);
    std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR ASSIM MESMO");
    EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
    onUpdateFinished(posted.release());
}

TEST_F(JobControlTest, AFinishedThreadIsJoinedBeforeTheNextJob) {
    releaseRun();
    startUpdate(false);
    std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
    ASSERT_NE(posted, nullptr);
    // The window handled the result without joining (as if it came another way).
    windowState.updateRunning = false;
    // The first thread has ended but is still joinable, and assigning a new thread over a joinable
    // std::thread terminates the program; startUpdate must join it first. The first result stays
    // with posted, which frees it at the end of the test.
    startUpdate(true);
    std::unique_ptr<UpdateResult> second = host.waitForUpdateResult(10000);
    ASSERT_NE(second, nullptr);
    onUpdateFinished(second.release());
    EXPECT_EQ(run.calls, 2);
}

// A first install that failed leaves nothing to play: the play button (classic) and the
// play region and Enter (skin) run the job again; the retry's success allows play.
TEST_F(JobControlTest, FailedFirstInstallOffersARetryOnThePlayButton) {
    for (bool skin : {false, true}) {
        SCOPED_TRACE(skin);
        testing::resetLauncherGlobals();
        host.install();
        updateRunner = &scriptedRunner;
        publicKeyTable = {twoKeys, 2};
        ScriptedRun failing;
        script = &failing;
        windowState.skinMode = skin;
        failing.result.message = "Nao foi possivel falar com o servidor de atualizacao: conexao recusada";
        // A version reported by a failed run must not be taken as installed, so installedVersion
        // is expected to stay 0.
        failing.result.version = 3;
        releaseRunOf(failing);
        startUpdate(false);
        std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
        ASSERT_NE(posted, nullptr);
        onUpdateFinished(posted.release());
        EXPECT_FALSE(windowState.playAllowed);
        EXPECT_TRUE(windowState.retryOffered);
        EXPECT_EQ(windowState.installedVersion.load(), 0);
        EXPECT_TRUE(buildViewState(1000).versionText.empty());
        if (!skin) {
            EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"TENTAR NOVAMENTE");
            EXPECT_TRUE(host.buttons[ClassicButton::Play].enabled);
        }

        ScriptedRun retry;
        retry.result.ok = true;
        retry.result.version = 3;
        releaseRunOf(retry);
        // Swapped before the click, because the click itself starts the job that reads it. The
        // first job's result has been handled by now, so no runner uses the old script.
        script = &retry;
        if (skin) {
            // At scale 1 window pixels equal design units, which puts (1200, 850) inside the play
            // rectangle.
            scale = 1.0;
            onLeftButtonDown(1200, 850);  // the play region
            onLeftButtonUp(1200, 850);
        } else {
            onClassicCommand(static_cast<int>(ClassicButton::Play), 0, 0);
        }
        EXPECT_TRUE(windowState.updateRunning);
        // Starting the job withdraws the offer at once, before the outcome of the retry is known.
        EXPECT_FALSE(windowState.retryOffered);
        if (!skin) {
            EXPECT_EQ(host.buttons[ClassicButton::Play].text, L"JOGAR");
        }
        posted = host.waitForUpdateResult(10000);
        ASSERT_NE(posted, nullptr);
        onUpdateFinished(posted.release());
        EXPECT_EQ(retry.calls, 1);
        EXPECT_TRUE(windowState.playAllowed);
        EXPECT_EQ(windowState.installedVersion.load(), 3);
        EXPECT_EQ(buildViewState(1000).versionText, L"versão 3");
        script = &run;
    }
}

// A job stopped by the running game: the window looks once a second whether the game
// still holds the file, and runs the job again by itself once it does not.
TEST_F(JobControlTest, AJobStoppedByTheRunningGameRunsAgainOnceTheGameEnds) {
    testing::FakeDisk disk(".");
    ScopedDisk scope(disk);
    // Makes the in-use check on this file report it as held until clearFaults() is called.
    disk.fail(testing::DiskFault{testing::DiskOp::InUse, "otclient_gl.exe", 1, true});
    ScriptedRun held;
    held.result.message = "O jogo esta aberto. Feche o ORV Kelvane para atualizar (otclient_gl.exe esta em uso).";
    held.result.fileInUse = true;
    held.result.inUsePath = "otclient_gl.exe";
    releaseRunOf(held);
    script = &held;
    startUpdate(false);
    std::unique_ptr<UpdateResult> posted = host.waitForUpdateResult(10000);
    ASSERT_NE(posted, nullptr);
    onUpdateFinished(posted.release());
    EXPECT_FALSE(windowState.updateRunning);
    EXPECT_FALSE(windowState.playAllowed);

    ScriptedRun after;
    after.result.ok = true;
    after.result.version = 5;
    releaseRunOf(after);
    // In place before the timer calls, since one of them starts the job without further help from
    // the test.
    script = &after;
    const std::uint32_t finished = host.tick;
    // The times count from the tick at which the result was handled. At 999 no look is due; at
    // 1500 one is made and finds the file held. 2000 is only 500 ms after that look, so the end of
    // the game goes unnoticed; 2600 is 1100 ms after it, so the look is made and starts the job.
    onTimer(finished + 999);   // not yet a second
    onTimer(finished + 1500);  // the game still runs
    EXPECT_FALSE(windowState.updateRunning);
    EXPECT_EQ(after.calls, 0);
    disk.clearFaults();  // the game has ended
    onTimer(finished + 2000);
    EXPECT_FALSE(windowState.updateRunning) << "looked at most once a second";
    onTimer(finished + 2600);
    EXPECT_TRUE(windowState.updateRunning);
    posted = host.waitForUpdateResult(10000);
    ASSERT_NE(posted, nullptr);
    onUpdateFinished(posted.release());
    EXPECT_EQ(after.calls, 1);
    EXPECT_TRUE(windowState.playAllowed);
    // More than a second later again, so a watch that was still active would look now and start
    // another job.
    onTimer(finished + 5000);
    EXPECT_FALSE(windowState.updateRunning) << "the watch ends with the job it started";
    script = &run;
}

TEST_F(JobControlTest, AResultThatCannotBePostedIsFreed) {
    host.postSucceeds = false;
    releaseRun();
    startUpdate(false);
    // Joined directly, as no result will arrive to wait for. After the join the failed post and
    // the freeing of the result are both done.
    windowState.updateThread.join();
    // The fake host counts the attempt even though it refused the result, which shows that the
    // thread did try to post.
    EXPECT_EQ(host.postedUpdateCount(), 1u);
    EXPECT_EQ(host.waitForUpdateResult(0), nullptr);
}

}  // namespace
}  // namespace orv
