#include "launcher/preload_job.h"
#include "launcher/progress_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "launcher/skin_layout.h"
#include "launcher/window_host.h"
#include "launcher/window_state.h"

namespace orv {

SpeedMeter speedMeter;

namespace {

constexpr double mebibyte = 1048576.0;
constexpr const wchar_t* downloadPrefix = L"Baixando: ";
// An em dash with two spaces on each side.
constexpr const wchar_t* separator = L"  \u2014  ";

std::wstring widen(const char* begin, const char* end) { return std::wstring(begin, end); }

// 32-bit Windows computes on the x87 unit, whose 80-bit intermediates would turn
// 0.995 x 100 into 99.4999... and the percentage into 99. Storing each step as a double
// rounds it exactly as SSE targets do, so the texts agree everywhere.
double asDouble(double value) {
    volatile double stored = value;
    return stored;
}

// trunc(value + 0.5) on double-rounded steps.
long long roundHalfUp(double value) { return static_cast<long long>(std::trunc(asDouble(asDouble(value) + 0.5))); }

// After a wait has run out the line says it is trying again this long, at most, without
// bytes: a connection attempt lasts up to ten seconds.
constexpr std::int64_t tryingMs = 15000;

// The bytes the download still has to receive, when the engine knows its goal.
std::uint64_t wireLeft(const Progress& state) {
    const std::uint64_t goal = state.downloadGoalBytes.load();
    if (goal == 0) return DownloadEstimate::noWireLeft;
    const std::uint64_t got = state.downloadedBytes.load() + state.arrivingBytes.load();
    return goal > got ? goal - got : 0;
}

std::int64_t steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool containsIgnoringCase(const std::string& text, const char* phrase) {
    const std::string lower = [&] {
        std::string copy = text;
        for (char& c : copy) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return copy;
    }();
    return lower.find(phrase) != std::string::npos;
}

// The system's words for a full disk that lower layers append after their own text
// (Windows in English and Portuguese, as FormatMessage gives them, and strerror).
constexpr const char* diskFullPhrases[] = {
    "not enough space on the disk",
    "the disk is full",
    "no space left on device",
    "espa\xc3\xa7o suficiente no disco",
    "espa\xc3\xa7o insuficiente no disco",
    "disco est\xc3\xa1 cheio",
};

}  // namespace

std::wstring speedText(double bytesPerSecond) {
    long long kilobytes = roundHalfUp(bytesPerSecond / 1024);
    // "0 KB/s" says that nothing arrives: a trickle reads at least 1.
    if (kilobytes == 0 && bytesPerSecond > 0) kilobytes = 1;
    if (bytesPerSecond < mebibyte && kilobytes < 1024) return std::to_wstring(kilobytes) + L" KB/s";
    return formatOneDecimal(bytesPerSecond / mebibyte) + L" MB/s";
}

std::wstring timeLeftText(double secondsLeft) {
    if (secondsLeft < 60) return L"menos de 1 min";
    const long long minutes = roundHalfUp(secondsLeft / 60);
    if (minutes <= 90) return L"faltam " + std::to_wstring(minutes) + L" min";
    std::wstring text = L"faltam " + std::to_wstring(minutes / 60) + L" h";
    if (minutes % 60 != 0) text += L" " + std::to_wstring(minutes % 60) + L" min";
    return text;
}

std::wstring outcomeText(const std::string& message) {
    // Our own pointer check says "latest expirado em YYYY-MM-DD": a file name and an ISO
    // date, kept so for orv-update; the player reads the date his way and learns what to do.
    constexpr std::string_view expired = "latest expirado em ";
    if (message.size() == expired.size() + 10 && message.compare(0, expired.size(), expired) == 0) {
        const std::string date = message.substr(expired.size());
        if (date[4] == '-' && date[7] == '-') {
            return L"A atualização publicada expirou em " +
                   fromUtf8(date.substr(8, 2) + "/" + date.substr(5, 2) + "/" + date.substr(0, 4)) +
                   L". Confira a data e a hora do computador.";
        }
    }
    // A full disk reads as a full disk, whatever step ran out of room, unless the text
    // already says so (the free-space check).
    if (message.rfind("Espaco em disco insuficiente", 0) != 0) {
        for (const char* phrase : diskFullPhrases) {
            if (containsIgnoringCase(message, phrase)) {
                return L"O disco está cheio: libere espaço no disco do jogo e tente novamente.";
            }
        }
    }
    // The engine writes without accents (orv-update prints the same words); where the
    // wording is our own, beyond the design's texts, the window gives it in proper
    // Portuguese like the rest of its texts.
    constexpr std::pair<std::string_view, std::string_view> ownWordings[] = {
        {"Nao foi possivel ler o estado do launcher (", "N\xc3\xa3o foi poss\xc3\xadvel ler o estado do launcher ("},
        {"Canal de atualizacao invalido: ", "Canal de atualiza\xc3\xa7\xc3\xa3o inv\xc3\xa1lido: "},
    };
    std::string worded = message;
    for (const auto& [plain, accented] : ownWordings) {
        if (worded.compare(0, plain.size(), plain) == 0) {
            worded = std::string(accented) + worded.substr(plain.size());
            break;
        }
    }
    // A digest in a tail (an object's name) is 64 characters no player reads: its first 8
    // tell one from another.
    const std::string& text = worded;
    std::string shortened;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = 0;
        while (i + run < text.size() && isHexDigit(text[i + run])) ++run;
        if (run >= 64) {
            shortened.append(text, i, 8);
            shortened += "\xe2\x80\xa6";  // U+2026
            i += run;
        } else if (run > 0) {
            shortened.append(text, i, run);
            i += run;
        } else {
            shortened += text[i++];
        }
    }
    return fromUtf8(shortened);
}

std::uint64_t shownDoneBytes(const Progress& state) {
    const std::uint64_t done = state.doneBytes.load();
    if (static_cast<UpdateStage>(state.stage.load()) != UpdateStage::Downloading) return done;
    const std::uint64_t total = state.totalBytes.load();
    const std::uint64_t shown = done + state.arrivingBytes.load();
    if (shown > total && done <= total) return total;
    return shown < done ? done : shown;
}

double jobFraction(std::uint64_t doneBytes, std::uint64_t totalBytes) {
    if (totalBytes == 0) return 0;
    double f = asDouble(static_cast<double>(doneBytes) / static_cast<double>(totalBytes));
    return f > 1 ? 1 : f;
}

std::wstring percentText(double fraction) { return std::to_wstring(roundHalfUp(fraction * 100)) + L"%"; }

std::wstring formatOneDecimal(double value) {
    // to_chars never looks at the locale, so a Portuguese decimal comma cannot creep in.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return L"0.0";
    return widen(buffer, result.ptr);
}

std::wstring byteCountText(std::uint64_t doneBytes, std::uint64_t totalBytes) {
    return formatOneDecimal(static_cast<double>(doneBytes) / mebibyte) + L" de " +
           formatOneDecimal(static_cast<double>(totalBytes) / mebibyte) + L" MB";
}

std::wstring progressText(const Progress& state, SpeedMeter& meter, std::uint32_t now, std::int64_t steadyMs) {
    const auto stage = static_cast<UpdateStage>(state.stage.load());
    const std::uint64_t totalBytes = state.totalBytes.load();
    switch (stage) {
        case UpdateStage::Searching:
            return L"Procurando atualizações...";
        case UpdateStage::CheckingFiles:
            return L"Conferindo os arquivos do jogo...";
        case UpdateStage::Installing:
            return L"Instalando a atualização...";
        case UpdateStage::Finishing:
            return L"Finalizando...";
        case UpdateStage::Downloading:
            break;
        default:
            return L"";
    }

    const std::wstring waiting = retryText(state, meter, steadyMs);
    const std::uint64_t shownDone = shownDoneBytes(state);
    meter.clockMs += meter.lastTick == 0 ? 1 : static_cast<std::uint32_t>(now - meter.lastTick);  // survives a wrap
    meter.lastTick = now == 0 ? 1 : now;
    meter.estimate.sample(meter.clockMs, shownDone, totalBytes, state.receivedBytes.load(), wireLeft(state));
    if (!waiting.empty()) return waiting;

    std::wstring text = downloadPrefix;
    text += byteCountText(shownDone, totalBytes);
    if (shownDone < totalBytes && meter.estimate.hasEstimate()) {
        text += separator;
        text += speedText(meter.estimate.speed());
        text += separator;
        text += timeLeftText(meter.estimate.secondsLeft());
    }
    return text;
}

std::wstring progressText(const Progress& state, SpeedMeter& meter, std::uint32_t now) {
    return progressText(state, meter, now, steadyNowMs());
}

std::wstring retryText(const Progress& state, SpeedMeter& meter, std::int64_t steadyMs) {
    const std::int64_t until = state.retryUntilMs.load();
    const std::uint64_t received = state.receivedBytes.load();
    if (until != meter.retryUntilMs) {
        meter.retryUntilMs = until;
        meter.receivedAtRetry = received;
    }
    // One connection waiting while others bring bytes is no outage worth a word.
    if (until <= 0 || received != meter.receivedAtRetry || steadyMs - until >= tryingMs) return std::wstring();
    const std::wstring cause =
        state.retryStatus.load() == 0 ? L"Sem conexão com o servidor." : L"O servidor está ocupado.";
    if (steadyMs >= until) return cause + L" Tentando novamente...";
    const std::int64_t seconds = (until - steadyMs + 999) / 1000;
    return cause + L" Nova tentativa em " + std::to_wstring(seconds) + L" s...";
}

std::wstring progressText(std::uint32_t now) { return progressText(progress, speedMeter, now); }

std::wstring progressText() { return progressText(windowHost().tickCount()); }

int skinBarPixels(double fraction, int imageWidth) {
    if (!(fraction > 0) || imageWidth <= 0) return 0;
    const double f = fraction < 1 ? fraction : 1;
    const long shown = std::lround(f * imageWidth);
    return shown < 1 ? 1 : static_cast<int>(shown);
}

PixelRect skinProgressArea() {
    // Everything drawn from the download title (y 788) to the install bar (y 905), with a
    // pixel to spare on each side for antialiased edges.
    return PixelRect{px(layout::errorCover.left) - 1, px(layout::errorText.rect.top) - 1,
                     px(layout::errorCover.right) + 1, px(layout::installBar.bottom) + 1};
}

ProgressPicture skinProgressPicture(const ViewState& view) {
    ProgressPicture picture;
    for (const std::wstring* text :
         {&view.downloadTitle, &view.downloadDetail, &view.installLabel, &view.installPercent, &view.errorText}) {
        picture.texts += *text;
        picture.texts += L'\n';
    }
    picture.firstBar =
        skinBarPixels(view.downloadFraction, px(layout::downloadBar.right) - px(layout::downloadBar.left));
    picture.secondBar = skinBarPixels(view.installFraction, px(layout::installBar.right) - px(layout::installBar.left));
    return picture;
}

PixelRect classicProgressArea(int clientWidth, int clientHeight) {
    // Status text {40, ch - 170, cw - 40, ch - 122} and bar {40, ch - 118, cw - 40, ch - 100}.
    return PixelRect{40, clientHeight - 170, clientWidth - 40, clientHeight - 100};
}

void fillProgressView(ViewState& view, const WindowState& state, const Progress& record, SpeedMeter& meter,
                      std::uint32_t now) {
    if (state.updateRunning) {
        const auto stage = static_cast<UpdateStage>(record.stage.load());
        const double f = jobFraction(shownDoneBytes(record), record.totalBytes.load());
        switch (stage) {
            case UpdateStage::Searching:
                view.downloadTitle = L"PROCURANDO ATUALIZAÇÕES...";
                break;
            case UpdateStage::CheckingFiles:
                // The percentage only: files that are missing count as checked at once, so on
                // an empty folder a bar would run full and then drop to nothing as the download
                // starts.
                view.downloadTitle = L"CONFERINDO OS ARQUIVOS DO JOGO...";
                view.downloadDetail = percentText(f);
                break;
            case UpdateStage::Downloading: {
                view.downloadTitle = state.pauseRequested ? upperCase(pausingText) : L"BAIXANDO ARQUIVOS...";
                std::wstring line = progressText(record, meter, now);
                const std::wstring prefix = downloadPrefix;
                if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
                view.downloadDetail = line;
                view.downloadFraction = f;
                view.installLabel = L"INSTALANDO...";
                view.installPercent = L"0%";
                break;
            }
            case UpdateStage::Installing:
                view.downloadTitle = L"DOWNLOAD CONCLUÍDO";
                view.downloadFraction = 1;
                view.installLabel = L"INSTALANDO...";
                view.installPercent = percentText(f);
                view.installFraction = f;
                break;
            case UpdateStage::Finishing:
            case UpdateStage::Finished:
                view.downloadTitle = L"DOWNLOAD CONCLUÍDO";
                view.downloadFraction = 1;
                view.installLabel = L"FINALIZANDO...";
                view.installPercent = L"100%";
                view.installFraction = 1;
                break;
        }
        return;
    }
    if (state.paused) {
        view.downloadTitle = upperCase(pausedText);
        view.downloadDetail = byteCountText(state.pausedDoneBytes, state.pausedTotalBytes);
        view.downloadFraction = jobFraction(state.pausedDoneBytes, state.pausedTotalBytes);
        if (state.playAllowed) view.installLabel = L"VOCÊ AINDA PODE JOGAR COM A VERSÃO INSTALADA";
        return;
    }
    if (!state.lastResult.message.empty()) {
        view.errorText = outcomeText(state.lastResult.message);
        if (state.playAllowed) view.installLabel = L"VOCÊ AINDA PODE JOGAR COM A VERSÃO INSTALADA";
    } else if (state.lastResult.ok) {
        view.downloadTitle = upperCase(state.statusText);
        view.downloadFraction = 1;
        view.installFraction = 1;
        // A staged release being preloaded says so where the run said it was ready.
        const std::wstring preloading = preloadText();
        view.installLabel = preloading.empty() ? std::wstring(L"PRONTO") : upperCase(preloading);
        view.installPercent = L"100%";
    }
}

}  // namespace orv
