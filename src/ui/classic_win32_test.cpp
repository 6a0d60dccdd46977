// The classic window's texts at their longest, measured in its own fonts: the status line
// within its two lines (narrower beside the pause button), the buttons' labels within
// their buttons.
#include "ui/classic_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/skin_layout.h"
#include "launcher/window_state.h"

namespace orv {
namespace {

// The status line's rectangle {40, ch - 170, cw - 40, ch - 122}; with the pause button it
// stops short of it.
constexpr int statusHeight = 48;
constexpr int statusWidth = classic::clientWidth - 80;
constexpr int statusWidthBesidePause = classic::clientWidth - classic::pauseRight - classic::pauseGap - 40;
// A push button's frame and focus rectangle, which its label must stay inside.
constexpr int buttonMargin = 4;

TEST(ClassicTexts, TheStatusLineHoldsItsLongestTexts) {
    struct Line {
        std::wstring text;
        int width;
    };
    const Line lines[] = {
        // During a download and while paused the pause button stands beside the line.
        {L"Baixando: 9999.9 de 9999.9 MB  \u2014  999 KB/s  \u2014  faltam 9 h 59 min", statusWidthBesidePause},
        {L"Sem conexão com o servidor. Nova tentativa em 120 s...", statusWidthBesidePause},
        {L"O servidor está ocupado. Nova tentativa em 120 s...", statusWidthBesidePause},
        {L"Pausado: 9999.9 de 9999.9 MB", statusWidthBesidePause},
        {pausingText, statusWidthBesidePause},
        {L"Conferindo os arquivos do jogo...", statusWidth},
        {L"Atualização 1000000 instalada: 100000 arquivo(s), 99999.9 MB baixados.", statusWidth},
        {L"Sem permissao para escrever na pasta do jogo. Mova a pasta para outro lugar (por exemplo C:\\Jogos) ou "
         L"execute como administrador.",
         statusWidth},
        {L"O jogo esta aberto. Feche o ORV Kelvane para atualizar (otclient_gl.exe esta em uso).", statusWidth},
        {L"Espaco em disco insuficiente: sao necessarios 100000 MiB livres para atualizar.", statusWidth},
        {L"O disco está cheio: libere espaço no disco do jogo e tente novamente.", statusWidth},
        {L"A atualização publicada expirou em 31/12/2026. Confira a data e a hora do computador.", statusWidth},
        {L"Canal de atualização inválido: um-canal-de-nome-longo", statusWidth},
    };
    for (const Line& line : lines) {
        const int height = classicStatusHeight(line.text, line.width);
        EXPECT_GT(height, 0);
        EXPECT_LE(height, statusHeight) << std::string(line.text.begin(), line.text.end());
    }
    // It does wrap: the longest text takes more than one line.
    EXPECT_GT(classicStatusHeight(lines[7].text, statusWidth), classicStatusHeight(L"Pausado", statusWidth));
}

TEST(ClassicTexts, ButtonLabelsFitTheirButtons) {
    struct Label {
        std::wstring text;
        bool playButton;
        int buttonWidth;
    };
    const Label labels[] = {
        {L"JOGAR ASSIM MESMO", true, 200},           {retryLabel, true, 200},
        {L"Verificar arquivos", false, 150},         {pauseLabel, false, classic::pauseWidth},
        {continueLabel, false, classic::pauseWidth},
    };
    for (const Label& label : labels) {
        const int width = classicButtonTextWidth(label.text, label.playButton);
        EXPECT_GT(width, 0);
        EXPECT_LE(width, label.buttonWidth - 2 * buttonMargin) << std::string(label.text.begin(), label.text.end());
    }
}

}  // namespace
}  // namespace orv
