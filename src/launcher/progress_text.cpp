#include "launcher/progress_text.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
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

}  // namespace

double jobFraction(std::uint64_t doneBytes, std::uint64_t totalBytes) {
    if (totalBytes == 0) return 0;
    double f = asDouble(static_cast<double>(doneBytes) / static_cast<double>(totalBytes));
    return f > 1 ? 1 : f;
}

std::wstring percentText(double fraction) {
    return std::to_wstring(roundHalfUp(fraction * 100)) + L"%";
}

std::wstring formatOneDecimal(double value) {
    // to_chars never looks at the locale, so a Portuguese decimal comma cannot creep in.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return L"0.0";
    return widen(buffer, result.ptr);
}

std::wstring progressText(const Progress& state, SpeedMeter& meter, std::uint32_t now) {
    const auto stage = static_cast<UpdateStage>(state.stage.load());
    const std::uint64_t totalBytes = state.totalBytes.load();
    const std::uint64_t doneBytes = state.doneBytes.load();
    switch (stage) {
    case UpdateStage::Searching: return L"Procurando atualizações...";
    case UpdateStage::CheckingFiles: return L"Conferindo os arquivos do jogo...";
    case UpdateStage::Installing: return L"Instalando a atualização...";
    case UpdateStage::Finishing: return L"Finalizando...";
    case UpdateStage::Downloading: break;
    default: return L"";
    }

    const std::uint64_t downloadedBytes = state.downloadedBytes.load();
    if (meter.lastTick == 0) {
        meter.lastTick = now;
        meter.lastDownloaded = downloadedBytes;
        meter.lastDone = doneBytes;
    } else {
        const std::uint32_t elapsed = now - meter.lastTick;  // unsigned: survives a wrap
        if (elapsed >= 1000) {
            const double seconds = elapsed / 1000.0;
            const double downloadNow = static_cast<double>(downloadedBytes - meter.lastDownloaded) / seconds;
            const double doneNow = static_cast<double>(doneBytes - meter.lastDone) / seconds;
            meter.downloadRate = meter.downloadRate > 0 ? 0.6 * meter.downloadRate + 0.4 * downloadNow : downloadNow;
            meter.doneRate = meter.doneRate > 0 ? 0.6 * meter.doneRate + 0.4 * doneNow : doneNow;
            meter.lastTick = now;
            meter.lastDownloaded = downloadedBytes;
            meter.lastDone = doneBytes;
        }
    }

    std::wstring text = downloadPrefix;
    text += formatOneDecimal(static_cast<double>(doneBytes) / mebibyte);
    text += L" de ";
    text += formatOneDecimal(static_cast<double>(totalBytes) / mebibyte);
    text += L" MB";
    if (doneBytes < totalBytes && meter.doneRate > 1.0) {
        const double secondsLeft = asDouble(static_cast<double>(totalBytes - doneBytes) / meter.doneRate);
        text += separator;
        text += formatOneDecimal(meter.downloadRate / mebibyte);
        text += L" MB/s";
        text += separator;
        if (secondsLeft < 60) {
            text += L"menos de 1 min";
        } else {
            text += L"faltam ";
            text += std::to_wstring(roundHalfUp(secondsLeft / 60));
            text += L" min";
        }
    }
    return text;
}

std::wstring progressText(std::uint32_t now) { return progressText(progress, speedMeter, now); }

std::wstring progressText() { return progressText(windowHost().tickCount()); }

void fillProgressView(ViewState& view, const WindowState& state, const Progress& record, SpeedMeter& meter,
                      std::uint32_t now) {
    if (state.updateRunning) {
        const auto stage = static_cast<UpdateStage>(record.stage.load());
        const double f = jobFraction(record.doneBytes.load(), record.totalBytes.load());
        switch (stage) {
        case UpdateStage::Searching:
            view.downloadTitle = L"PROCURANDO ATUALIZAÇÕES...";
            break;
        case UpdateStage::CheckingFiles:
            view.downloadTitle = L"CONFERINDO OS ARQUIVOS DO JOGO...";
            view.downloadDetail = percentText(f);
            view.downloadFraction = f;
            break;
        case UpdateStage::Downloading: {
            view.downloadTitle = L"BAIXANDO ARQUIVOS...";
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
    if (!state.lastResult.message.empty()) {
        view.errorText = fromUtf8(state.lastResult.message);
        if (state.playAllowed) view.installLabel = L"VOCÊ AINDA PODE JOGAR COM A VERSÃO INSTALADA";
    } else if (state.lastResult.ok) {
        view.downloadTitle = upperCase(state.statusText);
        view.downloadFraction = 1;
        view.installFraction = 1;
        view.installLabel = L"PRONTO";
        view.installPercent = L"100%";
    }
}

}  // namespace orv
