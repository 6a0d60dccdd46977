#include "launcher/progress_text.h"

#include <algorithm>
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
        EXPECT_EQ(progressText(record, meter, 5000, 0), text) << stage;
    }
    EXPECT_EQ(meter.lastTick, 0u) << "only the download text samples";
}

TEST_F(ProgressTextTest, FirstSampleGivesTheShortForm) {
    set(UpdateStage::Downloading, 10 * MB, 50 * MB, 3 * MB);
    EXPECT_EQ(progressText(record, meter, 5000, 0), L"Baixando: 10.0 de 50.0 MB");
    EXPECT_EQ(meter.lastTick, 5000u);
    EXPECT_FALSE(meter.estimate.hasEstimate());
}

// Samples once a second for `seconds`: done and received grow by the given amounts each.
void feed(Progress& record, SpeedMeter& meter, std::uint32_t& tick, int seconds, std::uint64_t donePerSecond,
          std::uint64_t receivedPerSecond) {
    for (int i = 0; i < seconds; ++i) {
        record.doneBytes.fetch_add(donePerSecond);
        record.receivedBytes.fetch_add(receivedPerSecond);
        tick += 1000;
        progressText(record, meter, tick, 0);
    }
}

TEST_F(ProgressTextTest, SpeedAndTimeLeftOnceMeasured) {
    set(UpdateStage::Downloading, 10 * MB, 60 * MB);
    record.receivedBytes.store(0);
    std::uint32_t tick = 1000;
    progressText(record, meter, tick, 0);
    // 2 MB/s done, 1 MB/s received: after five seconds 40 MB left, 20 seconds.
    feed(record, meter, tick, 5, 2 * MB, MB);
    EXPECT_EQ(progressText(record, meter, tick, 0),
              L"Baixando: 20.0 de 60.0 MB  \u2014  1.0 MB/s  \u2014  menos de 1 min");
    // Within the second nothing is sampled again.
    record.receivedBytes.fetch_add(50 * MB);
    EXPECT_EQ(progressText(record, meter, tick + 999, 0),
              L"Baixando: 20.0 de 60.0 MB  \u2014  1.0 MB/s  \u2014  menos de 1 min");
}

// The received part of the answers still arriving counts at once, never past the total;
// with nothing left there is no estimate.
TEST_F(ProgressTextTest, ArrivingBytesMoveTheLine) {
    struct Case {
        std::uint64_t done, arriving, total;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, 0, 50 * MB, L"Baixando: 0.0 de 50.0 MB"},
        {0, 300 * 1024, 50 * MB, L"Baixando: 0.3 de 50.0 MB"},
        {10 * MB, MB / 2, 50 * MB, L"Baixando: 10.5 de 50.0 MB"},
        {50 * MB - 1, MB, 50 * MB, L"Baixando: 50.0 de 50.0 MB"},
        {11 * MB, 0, 10 * MB, L"Baixando: 11.0 de 10.0 MB"},  // done ahead while counters move
    };
    for (const Case& c : cases) {
        SpeedMeter fresh;
        set(UpdateStage::Downloading, c.done, c.total);
        record.arrivingBytes.store(c.arriving);
        EXPECT_EQ(progressText(record, fresh, 1000, 0), c.text) << c.arriving;
        // The skin's bar and the classic one follow the same count.
        WindowState running;
        running.updateRunning = true;
        ViewState view;
        fillProgressView(view, running, record, fresh, 1000);
        EXPECT_DOUBLE_EQ(view.downloadFraction,
                         jobFraction(std::max(c.done, std::min(c.done + c.arriving, c.total)), c.total));
    }
    // Outside the download the arriving bytes are no part of the stage's count.
    set(UpdateStage::Installing, 5 * MB, 10 * MB);
    record.arrivingBytes.store(MB);
    EXPECT_EQ(shownDoneBytes(record), 5 * MB);
    record.arrivingBytes.store(0);
    // A measured rate shows nothing once the download is whole.
    set(UpdateStage::Downloading, 0, 10 * MB);
    std::uint32_t tick = 1000;
    progressText(record, meter, tick, 0);
    feed(record, meter, tick, 4, 2 * MB, 2 * MB);
    EXPECT_NE(progressText(record, meter, tick, 0).find(L"MB/s"), std::wstring::npos);
    feed(record, meter, tick, 1, 2 * MB, 2 * MB);
    EXPECT_EQ(progressText(record, meter, tick, 0), L"Baixando: 10.0 de 10.0 MB");
}

TEST_F(ProgressTextTest, TickCounterWrapBetweenSamples) {
    set(UpdateStage::Downloading, 0, 100 * MB, 0);
    std::uint32_t tick = 0xFFFFFFFFu - 2499;  // the wrap comes within the samples
    progressText(record, meter, tick, 0);
    feed(record, meter, tick, 5, MB, MB);
    EXPECT_DOUBLE_EQ(meter.estimate.speed(), 1.0 * MB);
    EXPECT_TRUE(meter.estimate.hasEstimate());
}

// While the engine waits to ask the server again and no byte arrives, the line counts
// down, then says it is trying; bytes flowing again bring the normal line back.
TEST_F(ProgressTextTest, RetryCountsDownUntilBytesFlowAgain) {
    set(UpdateStage::Downloading, 6 * MB, 58 * MB);
    record.receivedBytes.store(7 * MB);
    const std::int64_t now = 1000000;
    record.retryStatus.store(0);
    record.retryUntilMs.store(now + 11200);
    EXPECT_EQ(progressText(record, meter, 1000, now), L"Sem conexão com o servidor. Nova tentativa em 12 s...");
    EXPECT_EQ(progressText(record, meter, 2000, now + 11000), L"Sem conexão com o servidor. Nova tentativa em 1 s...");
    EXPECT_EQ(progressText(record, meter, 3000, now + 11200), L"Sem conexão com o servidor. Tentando novamente...");
    // A busy server says so.
    record.retryStatus.store(503);
    record.retryUntilMs.store(now + 20000);
    EXPECT_EQ(progressText(record, meter, 4000, now + 15000), L"O servidor está ocupado. Nova tentativa em 5 s...");
    // Bytes again: the download line, the wait forgotten.
    record.receivedBytes.fetch_add(1000);
    EXPECT_EQ(progressText(record, meter, 5000, now + 16000).rfind(L"Baixando: 6.0 de 58.0 MB", 0), 0u);
    // A wait announced while others bring bytes: no word of it.
    record.retryUntilMs.store(now + 40000);
    progressText(record, meter, 6000, now + 30000);
    record.receivedBytes.fetch_add(1000);
    EXPECT_EQ(progressText(record, meter, 7000, now + 31000).rfind(L"Baixando:", 0), 0u);
    // An old wait long over, with nothing arriving since: no word either.
    SpeedMeter later;
    record.retryUntilMs.store(now);
    EXPECT_EQ(progressText(record, later, 1000, now + 20000).rfind(L"Baixando:", 0), 0u);
    record.retryUntilMs.store(0);
}

TEST_F(ProgressTextTest, SpeedAndTimeLeftTexts) {
    const std::pair<double, std::wstring> speeds[] = {
        {0, L"0 KB/s"},
        {1, L"1 KB/s"},  // anything arriving reads as such
        {511, L"1 KB/s"},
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
        // Our own wordings in proper Portuguese; the design's texts stay as they stand.
        {"Nao foi possivel ler o estado do launcher (launcher-data/state.txt).",
         L"Não foi possível ler o estado do launcher (launcher-data/state.txt)."},
        {"Canal de atualizacao invalido: beta/../x", L"Canal de atualização inválido: beta/../x"},
        // The design's own text keeps its wording and its MiB.
        {"Espaco em disco insuficiente: sao necessarios 130 MiB livres para atualizar.",
         L"Espaco em disco insuficiente: sao necessarios 130 MiB livres para atualizar."},
        {"Nao foi possivel montar data/a.pak", L"Nao foi possivel montar data/a.pak"},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(outcomeText(message), text) << message;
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
