#include "launcher/progress_text.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "launcher/window_state.h"
#include "testing/launcher_globals.h"

namespace orv {
namespace {

constexpr std::uint64_t MB = 1048576;

class ProgressTextTest : public ::testing::Test {
protected:
    void SetUp() override { testing::resetLauncherGlobals(); }
    void TearDown() override { testing::resetLauncherGlobals(); }

    static void set(UpdateStage stage, std::uint64_t done, std::uint64_t total, std::uint64_t downloaded = 0) {
        record.stage.store(static_cast<std::int32_t>(stage));
        record.doneBytes.store(done);
        record.totalBytes.store(total);
        record.downloadedBytes.store(downloaded);
    }

    static Progress record;
    SpeedMeter meter;
};

Progress ProgressTextTest::record;

TEST_F(ProgressTextTest, FixedTextsOfTheOtherStages) {
    const std::pair<int, std::wstring> cases[] = {
        {0, L"Procurando atualizações..."},
        {1, L"Conferindo os arquivos do jogo..."},
        {3, L"Instalando a atualização..."},
        {4, L"Finalizando..."},
        {5, L""},
        {-1, L""},
        {6, L""},
    };
    for (const auto& [stage, text] : cases) {
        record.stage.store(stage);
        EXPECT_EQ(progressText(record, meter, 5000), text) << stage;
    }
    EXPECT_EQ(meter.lastTick, 0u) << "only the download text samples";
}

TEST_F(ProgressTextTest, FirstSampleGivesTheShortForm) {
    set(UpdateStage::Downloading, 10 * MB, 50 * MB, 3 * MB);
    EXPECT_EQ(progressText(record, meter, 5000), L"Baixando: 10.0 de 50.0 MB");
    EXPECT_EQ(meter.lastTick, 5000u);
    EXPECT_EQ(meter.lastDone, 10 * MB);
    EXPECT_EQ(meter.lastDownloaded, 3 * MB);
    EXPECT_EQ(meter.doneRate, 0);
}

TEST_F(ProgressTextTest, SecondSampleGivesSpeedAndTimeLeft) {
    set(UpdateStage::Downloading, 10 * MB, 52 * MB, 3 * MB);
    progressText(record, meter, 5000);
    set(UpdateStage::Downloading, 12 * MB, 52 * MB, 4 * MB);
    // 2 MB/s done with 40 MB left: 20 seconds; 1 MB/s received.
    EXPECT_EQ(progressText(record, meter, 6000),
              L"Baixando: 12.0 de 52.0 MB  \u2014  1.0 MB/s  \u2014  menos de 1 min");
    EXPECT_DOUBLE_EQ(meter.doneRate, 2.0 * MB);
    EXPECT_DOUBLE_EQ(meter.downloadRate, 1.0 * MB);
}

TEST_F(ProgressTextTest, MinutesLeftRoundToTheNearestMinute) {
    struct Case {
        std::uint64_t left;  // bytes, at 10 bytes per second
        const wchar_t* tail;
    };
    const Case cases[] = {
        {599, L"menos de 1 min"},  // 59.9 s
        {600, L"faltam 1 min"},    // 60 s
        {890, L"faltam 1 min"},    // 89 s
        {900, L"faltam 2 min"},    // 90 s
        {36000, L"faltam 60 min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        SpeedMeter fixed{1000, 0, 0, 2.5 * MB, 10.0};
        set(UpdateStage::Downloading, 0, c.left);
        // Within the second since the last sample the rates stay as they are.
        std::wstring expected = L"Baixando: 0.0 de 0.0 MB  \u2014  2.5 MB/s  \u2014  ";
        EXPECT_EQ(progressText(record, fixed, 1500), expected + c.tail);
    }
}

TEST_F(ProgressTextTest, NoEstimateWithoutARateAboveOneByteOrWithNothingLeft) {
    struct Case {
        double doneRate;
        std::uint64_t done, total;
        bool estimate;
    };
    const Case cases[] = {
        {1.0, 0, 10 * MB, false},
        {0.5, 0, 10 * MB, false},
        {0.0, 0, 10 * MB, false},
        {1.01, 0, 10, true},
        {5.0 * MB, 10 * MB, 10 * MB, false},
        {5.0 * MB, 11 * MB, 10 * MB, false},  // done ahead of total while counters move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doneRate);
        SpeedMeter fixed{1000, 0, 0, 1.0 * MB, c.doneRate};
        set(UpdateStage::Downloading, c.done, c.total);
        std::wstring text = progressText(record, fixed, 1500);
        EXPECT_EQ(text.find(L"MB/s") != std::wstring::npos, c.estimate) << std::string(text.begin(), text.end());
    }
}

TEST_F(ProgressTextTest, ZeroTotalGivesTheShortFormWithZeros) {
    set(UpdateStage::Downloading, 0, 0);
    EXPECT_EQ(progressText(record, meter, 100), L"Baixando: 0.0 de 0.0 MB");
}

TEST_F(ProgressTextTest, RatesAreSampledAtMostOncePerSecondAndSmoothed) {
    set(UpdateStage::Downloading, 0, 100 * MB, 0);
    progressText(record, meter, 10000);
    for (std::uint32_t tick = 10100; tick < 11000; tick += 100) {
        record.doneBytes.fetch_add(MB);
        record.downloadedBytes.fetch_add(MB);
        progressText(record, meter, tick);
        EXPECT_EQ(meter.lastTick, 10000u);
        EXPECT_EQ(meter.doneRate, 0);
    }
    record.doneBytes.fetch_add(MB);  // 10 MB in the first second
    record.downloadedBytes.fetch_add(MB);
    progressText(record, meter, 11000);
    EXPECT_EQ(meter.lastTick, 11000u);
    EXPECT_DOUBLE_EQ(meter.doneRate, 10.0 * MB);

    // 5 MB done over the next two seconds, nothing received: both rates over the window's
    // span, 15 MB done and 10 MB received in 3 seconds.
    record.doneBytes.fetch_add(5 * MB);
    progressText(record, meter, 13000);
    EXPECT_DOUBLE_EQ(meter.doneRate, 5.0 * MB);
    EXPECT_DOUBLE_EQ(meter.downloadRate, 10.0 * MB / 3);
}

// Finished bytes come in bursts: a chunk, a whole file built beside the download. The time
// left follows the rate over the last 30 samples, so a burst or a pause of a few seconds
// moves it a little instead of from 18 to 562 minutes.
TEST_F(ProgressTextTest, TimeLeftFollowsTheRateOverThirtySeconds) {
    constexpr std::uint64_t total = 600 * MB;
    set(UpdateStage::Downloading, 0, total, 0);
    std::uint64_t done = 0;
    std::uint32_t tick = 1000;
    progressText(record, meter, tick);
    // 100 KB/s on average, delivered as a 500 KB burst every fifth second: a rate over one
    // second swings between nothing and 500 KB/s, the window's stays near the average.
    for (int second = 1; second <= 90; ++second) {
        if (second % 5 == 0) done += 500 * 1024;
        tick += 1000;
        set(UpdateStage::Downloading, done, total, done);
        progressText(record, meter, tick);
        if (second < 30) continue;
        const double truth = static_cast<double>(total - done) / (100 * 1024);
        const double estimate = static_cast<double>(total - done) / meter.doneRate;
        EXPECT_GT(estimate, truth * 0.8) << second;
        EXPECT_LT(estimate, truth * 1.25) << second;
    }
    // The window forgets: after the bursts stop, the rate falls to 0 within 30 samples.
    for (int second = 1; second <= 30; ++second) {
        tick += 1000;
        progressText(record, meter, tick);
    }
    EXPECT_EQ(meter.doneRate, 0);
}

// The received count grows by whole objects: on a link held at 64 KB/s, a 192 KB object
// every third second. The speed over the last 10 samples reads 64 KB/s throughout; over one
// second it read anything from 0 to 192.
TEST_F(ProgressTextTest, SpeedFollowsTheLastTenSamples) {
    set(UpdateStage::Downloading, 0, 100 * MB, 0);
    std::uint64_t received = 0;
    std::uint32_t tick = 1000;
    progressText(record, meter, tick);
    for (int second = 1; second <= 40; ++second) {
        if (second % 3 == 0) received += 192 * 1024;
        tick += 1000;
        set(UpdateStage::Downloading, received, 100 * MB, received);
        const std::wstring text = progressText(record, meter, tick);
        if (second < 12) continue;
        EXPECT_GE(meter.downloadRate, 57.0 * 1024) << second;
        EXPECT_LE(meter.downloadRate, 77.0 * 1024) << second;
        EXPECT_NE(text.find(L" KB/s"), std::wstring::npos);
    }
}

TEST_F(ProgressTextTest, SpeedAndTimeLeftTexts) {
    const std::pair<double, std::wstring> speeds[] = {
        {0, L"0 KB/s"},
        {511, L"0 KB/s"},
        {512, L"1 KB/s"},
        {10 * 1024, L"10 KB/s"},
        {999.4 * 1024, L"999 KB/s"},
        {1023.6 * 1024, L"1.0 MB/s"},
        {1.0 * MB, L"1.0 MB/s"},
        {2.26 * MB, L"2.3 MB/s"},
        {125.0 * MB, L"125.0 MB/s"},
    };
    for (const auto& [rate, text] : speeds) EXPECT_EQ(speedText(rate), text) << rate;
    const std::pair<double, std::wstring> times[] = {
        {0, L"menos de 1 min"},
        {59.9, L"menos de 1 min"},
        {60, L"faltam 1 min"},
        {89, L"faltam 1 min"},
        {90, L"faltam 2 min"},
        {90 * 60, L"faltam 90 min"},
        {90 * 60 + 29, L"faltam 90 min"},
        {90 * 60 + 30, L"faltam 1 h 31 min"},
        {120 * 60, L"faltam 2 h"},
        {562 * 60, L"faltam 9 h 22 min"},
        {100 * 3600, L"faltam 100 h"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(timeLeftText(seconds), text) << seconds;
}

// The window shows the engine's texts, except where our own wording is technical.
TEST_F(ProgressTextTest, OutcomeTextsAPlayerReads) {
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::pair<std::string, std::wstring> cases[] = {
        {"latest expirado em 2026-12-20",
         L"A atualização publicada expirou em 20/12/2026. Confira a data e a hora do computador."},
        {"Cancelado.", L"Cancelado."},
        {"Falha no download: o servidor respondeu 404 para objects/01/" + digest,
         L"Falha no download: o servidor respondeu 404 para objects/01/01234567\u2026"},
        {"Falha no download: nao foi possivel gravar em launcher-data/tmp: There is not enough space on the disk.",
         L"O disco está cheio: libere espaço no disco do jogo e tente novamente."},
        {"Nao foi possivel montar data/big.pak: No space left on device",
         L"O disco está cheio: libere espaço no disco do jogo e tente novamente."},
        {"Nao foi possivel montar data/big.pak: N\xc3\xa3o h\xc3\xa1 espa\xc3\xa7o suficiente no disco.",
         L"O disco está cheio: libere espaço no disco do jogo e tente novamente."},
        // The free-space check already names the cause and the amount.
        {"Espaco em disco insuficiente: sao necessarios 278 MiB livres para atualizar.",
         L"Espaco em disco insuficiente: sao necessarios 278 MiB livres para atualizar."},
        {"N\xc3\xa3o foi poss\xc3\xadvel", L"Não foi possível"},
        {"linha abc0123 curta", L"linha abc0123 curta"},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(outcomeText(message), text) << message;
}

TEST_F(ProgressTextTest, TickCounterWrapBetweenSamples) {
    set(UpdateStage::Downloading, 0, 100 * MB, 0);
    progressText(record, meter, 0xFFFFFFFFu - 499);  // 500 ms before the wrap
    record.doneBytes.store(4 * MB);
    progressText(record, meter, 300);  // 800 ms later: too early
    EXPECT_EQ(meter.doneRate, 0);
    progressText(record, meter, 500);  // 1000 ms later
    EXPECT_EQ(meter.lastTick, 500u);
    EXPECT_DOUBLE_EQ(meter.doneRate, 4.0 * MB);
}

TEST_F(ProgressTextTest, NumbersUseAPointWhateverTheLocale) {
    const char* commaLocales[] = {"pt_BR.UTF-8",         "de_DE.UTF-8", "fr_FR.UTF-8", "Portuguese_Brazil.1252",
                                  "German_Germany.1252", "pt-BR",       "de-DE"};
    std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* name : commaLocales) {
        if (std::setlocale(LC_ALL, name)) break;
    }
    EXPECT_EQ(formatOneDecimal(5767168.0 / MB), L"5.5");
    EXPECT_EQ(formatOneDecimal(0), L"0.0");
    EXPECT_EQ(formatOneDecimal(1536), L"1536.0");
    EXPECT_EQ(formatOneDecimal(0.96), L"1.0");
    EXPECT_EQ(formatOneDecimal(12345678.94), L"12345678.9");
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(ProgressTextTest, PercentRoundsHalfUp) {
    const std::pair<double, std::wstring> cases[] = {{0, L"0%"},      {0.4449, L"44%"}, {0.445, L"45%"},
                                                     {0.994, L"99%"}, {0.995, L"100%"}, {1, L"100%"}};
    for (const auto& [fraction, text] : cases) EXPECT_EQ(percentText(fraction), text) << fraction;
    EXPECT_EQ(jobFraction(5, 0), 0);
    EXPECT_EQ(jobFraction(15, 10), 1);
    EXPECT_DOUBLE_EQ(jobFraction(1, 4), 0.25);
}

}  // namespace
}  // namespace orv
