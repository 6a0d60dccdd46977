#include "support/support_form.h"

#include <string>

#include "base/text.h"

namespace orv {

namespace {

bool isMessageSpace(wchar_t c) { return c == L' ' || c == L'\r' || c == L'\n' || c == L'\t'; }

// The reply's message is decoded into UTF-16 code units first: \u escapes name code
// units, and a surrogate pair arrives as two of them.
void appendUnits(std::u16string& units, const std::wstring& text) {
    for (wchar_t c : text) {
        char32_t value = static_cast<char32_t>(c);
        if constexpr (sizeof(wchar_t) >= 4) {
            if (value >= 0x10000) {
                value -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (value >> 10));
                units += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
                continue;
            }
        }
        units += static_cast<char16_t>(value);
    }
}

std::wstring unitsToWide(const std::u16string& units) {
    std::wstring out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if constexpr (sizeof(wchar_t) >= 4) {
            // Join pairs into code points; a lone surrogate is kept as it came, as the
            // UTF-16 text on Windows keeps it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a JSON string value starting right after its opening quotation mark; it ends
// at the first unescaped quotation mark or at the end of the text.
std::wstring decodeJsonString(std::string_view text) {
    std::u16string units;
    std::string raw;  // unescaped bytes not yet converted: UTF-8 text
    auto flushRaw = [&] {
        if (!raw.empty()) {
            appendUnits(units, fromUtf8(raw));
            raw.clear();
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') break;
        if (c != '\\') {
            raw += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) break;  // a lone backslash at the very end stands for nothing
        char e = text[i + 1];
        i += 2;
        switch (e) {
            case 'b':
                raw += '\b';
                break;
            case 'f':
                raw += '\f';
                break;
            case 'n':
                raw += '\n';
                break;
            case 'r':
                raw += '\r';
                break;
            case 't':
                raw += '\t';
                break;
            case 'u': {
                unsigned value = 0;
                bool ok = i + 4 <= text.size();
                for (std::size_t k = 0; ok && k < 4; ++k) {
                    int d = hexValue(text[i + k]);
                    if (d < 0)
                        ok = false;
                    else
                        value = value * 16 + static_cast<unsigned>(d);
                }
                if (!ok) {
                    // Not a complete \u escape: the u stands for itself.
                    raw += 'u';
                    break;
                }
                flushRaw();
                units += static_cast<char16_t>(value);
                i += 4;
                break;
            }
            default:
                raw += e;
                break;  // \" \\ \/ and any other character stand for themselves
        }
    }
    flushRaw();
    return unitsToWide(units);
}

}  // namespace

std::wstring trimSupportMessage(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isMessageSpace(text[begin])) ++begin;
    while (end > begin && isMessageSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::wstring supportCountText(std::size_t units) {
    if (units < supportCountFromUnits) return std::wstring();
    return std::to_wstring(units) + L" de " + std::to_wstring(supportMaxMessageUnits) + L" caracteres";
}

void submitSupportForm(SupportFormHost& host, SupportFormState state) {
    if (state.sending || !host.hasMessageBox()) return;
    state.statusIsSuccess = false;  // every text set here is a refusal or "Enviando..."
    std::wstring message = trimSupportMessage(host.readMessageBox(supportMessageBufferChars));
    std::wstring contact = host.readContactBox(supportContactBufferChars);
    const std::size_t units = utf16Length(message);
    if (units < supportMinMessageUnits) {
        state.statusText = supportTooShortText;
    } else if (units > supportMaxMessageUnits) {
        state.statusText = supportTooLongText;
    } else {
        state.sending = true;
        state.statusText = supportSendingText;
        if (!host.startSender(std::move(contact), std::move(message))) {
            // No thread means no result message will ever clear the flag.
            state.sending = false;
            state.statusText = supportConnectionFailedText;
        }
    }
    host.invalidate();
}

std::string jsonEscape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    for (char c : utf8) {
        const unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
            case 0x22:
                out += "\\\"";
                break;
            case 0x5C:
                out += "\\\\";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0D:
                break;
            case 0x09:
                out += "\\t";
                break;
            default:
                out += b < 0x20 ? ' ' : c;
                break;
        }
    }
    return out;
}

std::string buildSupportBody(std::int32_t installedVersion, const std::wstring& contact, const std::wstring& message) {
    std::string body = "{\"origem\":\"launcher\",\"versao\":";
    body += std::to_string(installedVersion);
    body += ",\"contato\":\"";
    body += jsonEscape(toUtf8(contact));
    body += "\",\"mensagem\":\"";
    body += jsonEscape(toUtf8(message));
    body += "\"}";
    return body;
}

SupportReply judgeSupportReply(std::string_view reply) {
    SupportReply result;
    result.accepted =
        reply.find("\"ok\": true") != std::string_view::npos || reply.find("\"ok\":true") != std::string_view::npos;
    result.text = result.accepted ? supportDeliveredText : supportConnectionFailedText;
    std::size_t key = reply.find("\"message\"");
    if (key == std::string_view::npos) return result;
    std::size_t colon = reply.find(':', key + 9);
    if (colon == std::string_view::npos) return result;
    std::size_t quote = reply.find('"', colon + 1);
    if (quote == std::string_view::npos) return result;
    std::wstring decoded = decodeJsonString(reply.substr(quote + 1));
    if (!decoded.empty()) result.text = std::move(decoded);
    return result;
}

}  // namespace orv
