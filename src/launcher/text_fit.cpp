#include "launcher/text_fit.h"

namespace orv {

namespace {

bool isHighSurrogate(wchar_t c) {
    const auto unit = static_cast<char32_t>(c);
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The first `length` characters without trailing spaces, then the ellipsis.
std::wstring cutAt(const std::wstring& text, std::size_t length) {
    if (length > 0 && isHighSurrogate(text[length - 1])) --length;
    while (length > 0 && text[length - 1] == L' ') --length;
    std::wstring cut = text.substr(0, length);
    cut += ellipsisCharacter;
    return cut;
}

}  // namespace

std::wstring fitSingleLine(const std::wstring& text, double width, const TextMeasure& measure) {
    if (text.empty() || measure(text) <= width) return text;
    // Longer starts measure wider, so the longest start that fits is found by halving.
    std::size_t fits = 0;
    std::size_t tooLong = text.size();
    while (tooLong - fits > 1) {
        const std::size_t middle = fits + (tooLong - fits) / 2;
        if (measure(cutAt(text, middle)) <= width) {
            fits = middle;
        } else {
            tooLong = middle;
        }
    }
    return cutAt(text, fits);
}

}  // namespace orv
