// The support API's reply judging. The first byte picks the mode:
//   0  the rest is the reply as the API sent it
//   1  the rest is a message text; the target escapes it with our own jsonEscape into
//      an accepting reply, and the judged text must be that message again
//   2  the same, but the message travels as \u escapes of its UTF-16 code units
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_common.h"
#include "base/text.h"
#include "support/support_form.h"

namespace {

bool hasOkMarker(std::string_view reply) {
    return reply.find("\"ok\": true") != std::string_view::npos || reply.find("\"ok\":true") != std::string_view::npos;
}

// What jsonEscape keeps of a text, as the reader should see it again.
std::string escapedMeaning(std::string_view utf8) {
    std::string out;
    for (char c : utf8) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '\r') continue;
        out += (b < 0x20 && b != '\n' && b != '\t') ? ' ' : c;
    }
    return out;
}

std::string unicodeEscapes(const std::wstring& text) {
    std::string out;
    char escape[8];
    for (wchar_t c : text) {
        char32_t value = static_cast<char32_t>(c);
        if (value >= 0x10000) {
            value -= 0x10000;
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(0xD800 + (value >> 10)));
            out += escape;
            value = 0xDC00 + (value & 0x3FF);
        }
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(value));
        out += escape;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0] % 3;
    const std::string_view rest = orv::fuzzing::asText(data + 1, size - 1);

    if (mode == 0) {
        const orv::SupportReply reply = orv::judgeSupportReply(rest);
        ORV_FUZZ_CHECK(reply.accepted == hasOkMarker(rest), "accepted flag disagrees with the ok marker");
        ORV_FUZZ_CHECK(!reply.text.empty(), "empty text for the player");
        (void)orv::toUtf8(reply.text);
        return 0;
    }

    const std::wstring meant = orv::fromUtf8(escapedMeaning(rest));
    const std::string value =
        mode == 1 ? orv::jsonEscape(rest) : unicodeEscapes(orv::fromUtf8(rest));
    const std::string replyText = "{\"ok\":true,\"message\":\"" + value + "\",\"id\":7}";
    const orv::SupportReply reply = orv::judgeSupportReply(replyText);
    ORV_FUZZ_CHECK(reply.accepted, "accepting reply judged as refused");
    const std::wstring expected = mode == 1 ? meant : orv::fromUtf8(rest);
    if (expected.empty()) {
        ORV_FUZZ_CHECK(reply.text == orv::supportDeliveredText, "delivered message without text not reported as sent");
    } else {
        ORV_FUZZ_CHECK(reply.text == expected,
                       "message changed on its way: " + orv::fuzzing::quoted(orv::toUtf8(reply.text)) + " for " +
                           orv::fuzzing::quoted(orv::toUtf8(expected)));
    }
    return 0;
}
