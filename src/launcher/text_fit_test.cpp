#include "launcher/text_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

// A font whose characters are all one unit wide, except "W" (three) and the ellipsis (two).
double monoWidth(const std::wstring& text) {
    double width = 0;
    for (wchar_t c : text) width += c == L'W' ? 3 : c == ellipsisCharacter ? 2 : 1;
    return width;
}

struct FitCase {
    const char* name;
    std::wstring text;
    double width;
    std::wstring shown;
};

TEST(FitSingleLine, CutsOnlyWhatDoesNotFitAndEndsInAnEllipsis) {
    const std::wstring title = L"ATUALIZAÇÃO 1 INSTALADA: 4 ARQUIVO(S), 23.0 MB BAIXADOS.";
    const std::vector<FitCase> cases = {
        {"fits exactly", title, static_cast<double>(title.size()), title},
        {"one unit short", title, static_cast<double>(title.size()) - 1,
         L"ATUALIZAÇÃO 1 INSTALADA: 4 ARQUIVO(S), 23.0 MB BAIXAD\u2026"},
        {"no space before the ellipsis", title, 28, L"ATUALIZAÇÃO 1 INSTALADA: 4\u2026"},
        {"wide letters count", L"WWWW", 11, L"WWW\u2026"},
        {"nothing fits", L"WWWW", 1, L"\u2026"},
        {"empty text", L"", 0, L""},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring shown = fitSingleLine(c.text, c.width, monoWidth);
        EXPECT_EQ(shown, c.shown);
        if (shown.size() > 1) {
            EXPECT_LE(monoWidth(shown), c.width);
        }
    }
}

TEST(FitSingleLine, NeverSplitsASurrogatePair) {
    // Built from UTF-16 code units, so the case is the same whatever the width of wchar_t:
    // on Windows the pair is two characters, and the cut must not fall between them.
    std::wstring text = L"abc";
    text += static_cast<wchar_t>(0xD83D);
    text += static_cast<wchar_t>(0xDE00);
    text += L"def";
    const std::wstring shown = fitSingleLine(text, 6, monoWidth);
    EXPECT_EQ(shown, std::wstring(L"abc") + ellipsisCharacter);
}

}  // namespace
}  // namespace orv
