// Single-line texts of the skin that are wider than their rectangle end in an ellipsis
// that we cut and draw ourselves: GDI+ under wine ignores the string format's ellipsis
// trimming and simply clips the text at the rectangle's edge.
#pragma once

#include <functional>
#include <string>

namespace orv {

inline constexpr wchar_t ellipsisCharacter = L'\u2026';

// A text's drawn width, in the same units as the width it must fit.
using TextMeasure = std::function<double(const std::wstring& text)>;

// The text itself when it measures at most width; otherwise its longest start that,
// without trailing spaces and followed by "…", does (never cutting a UTF-16 surrogate
// pair apart); "…" alone when not even one character fits.
std::wstring fitSingleLine(const std::wstring& text, double width, const TextMeasure& measure);

}  // namespace orv
