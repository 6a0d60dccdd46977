/*
 * Converts and upper-cases text through Windows calls, each made twice: first without a buffer to
 * learn the length, then into a string of that size. Empty text is answered beforehand, because
 * these calls treat a length of 0 as an error.
 */
#include "base/text.h"

#include <windows.h>

namespace orv {

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    // With flags 0 an unpaired surrogate is replaced instead of failing the call. The explicit
    // length means no terminator is counted in the result.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring fromUtf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::wstring upperCase(const std::wstring& text) {
    if (text.empty()) return text;
    // Linguistic casing is the Unicode mapping (i without dot to I, micro sign to Greek
    // capital mu); the default file-system casing leaves those letters alone.
    constexpr DWORD flags = LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING;
    const int length = static_cast<int>(text.size());
    int needed = LCMapStringW(LOCALE_INVARIANT, flags, text.data(), length, nullptr, 0);
    // On failure the text is returned as it was, whereas the two conversions return an empty
    // string.
    if (needed <= 0) return text;
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    needed = LCMapStringW(LOCALE_INVARIANT, flags, text.data(), length, out.data(), needed);
    if (needed <= 0) return text;
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

// wchar_t is one UTF-16 unit here, so a surrogate pair already counts as 2.
std::size_t utf16Length(const std::wstring& text) { return text.size(); }

}  // namespace orv
