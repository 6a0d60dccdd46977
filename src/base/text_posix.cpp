// Text conversions for platforms whose wchar_t holds whole code points (UTF-32). They
// follow the Windows ones: every invalid UTF-8 sequence becomes U+FFFD, and upper-casing
// agrees with the system's for the Latin letters the launcher's texts use.
#include "base/text.h"

namespace orv {

namespace {
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        // A wide text may also carry UTF-16 surrogate pairs; join them.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

std::wstring fromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; c = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; c = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; c = b & 0x07; min = 0x10000; }
        else { out += static_cast<wchar_t>(0xFFFD); ++i; continue; }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (byte(j) & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (byte(j) & 0x3F);
        }
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            // One replacement for the maximal invalid prefix, as the Windows conversion does.
            out += static_cast<wchar_t>(0xFFFD);
            i = (j > i + 1) ? j : i + 1;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i = j;
    }
    return out;
}

namespace {
// Latin Extended-A pairs its letters as upper/lower neighbours: the capital sits on the
// even code point in these two runs, on the odd one in the two after them.
bool capitalOnEven(char32_t c) {
    return (c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177);
}
bool capitalOnOdd(char32_t c) { return (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E); }

// The simple Unicode upper case, as Windows' linguistic casing gives it, for U+0000 to
// U+017F; every other character is left as it is. Letters whose capital is two
// characters (sharp s, n preceded by apostrophe) have no single-letter capital and stay.
char32_t upperLetter(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c == 0x00B5) return 0x039C;  // micro sign: Greek capital mu
    if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return c - 0x20;
    if (c == 0x00FF) return 0x0178;
    if (c == 0x0131) return U'I';  // dotless i
    if (c == 0x017F) return U'S';  // long s
    if (capitalOnEven(c) && (c & 1)) return c - 1;
    if (capitalOnOdd(c) && !(c & 1)) return c - 1;
    return c;
}
}  // namespace

std::wstring upperCase(const std::wstring& text) {
    std::wstring upper = text;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(upperLetter(static_cast<char32_t>(c)));
    return upper;
}

std::size_t utf16Length(const std::wstring& text) {
    std::size_t units = 0;
    for (wchar_t c : text) units += static_cast<char32_t>(c) >= 0x10000 ? 2 : 1;
    return units;
}

}  // namespace orv
