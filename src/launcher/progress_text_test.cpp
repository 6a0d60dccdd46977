#include "launcher/progress_text.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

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
        {0, L"Procurando atualizações..."}, {1, L"Conferindo os arquivos do jogo..."},
        {3, L"Instalando a atualização..."}, {4, L"Finalizando..."},
        {5, L""}, {-1, L""}, {6, L""},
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
        {1.0, 0, 10 * MB, false},  {0.5, 0, 10 * MB, false},    {0.0, 0, 10 * MB, false},
        {1.01, 0, 10, true},       {5.0 * MB, 10 * MB, 10 * MB, false},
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

    record.doneBytes.fetch_add(5 * MB);  // 5 MB over the next two seconds: 2.5 MB/s
    progressText(record, meter, 13000);
    EXPECT_DOUBLE_EQ(meter.doneRate, 0.6 * 10 * MB + 0.4 * 2.5 * MB);
    EXPECT_DOUBLE_EQ(meter.downloadRate, 0.6 * 10 * MB + 0.4 * 0.0);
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
    const char* commaLocales[] = {"pt_BR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "Portuguese_Brazil.1252",
                                  "German_Germany.1252", "pt-BR", "de-DE"};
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
    const std::pair<double, std::wstring> cases[] = {
        {0, L"0%"}, {0.4449, L"44%"}, {0.445, L"45%"}, {0.994, L"99%"}, {0.995, L"100%"}, {1, L"100%"}};
    for (const auto& [fraction, text] : cases) EXPECT_EQ(percentText(fraction), text) << fraction;
    EXPECT_EQ(jobFraction(5, 0), 0);
    EXPECT_EQ(jobFraction(15, 10), 1);
    EXPECT_DOUBLE_EQ(jobFraction(1, 4), 0.25);
}

}  // namespace
}  // namespace orv
