// The support form: the send action's checks, the JSON document it sends and the
// judging of the support API's reply. Portable; the HTTPS sender is sender.h.
//
// Wiring in the window (user-interface thread):
//   - implement SupportFormHost on the real window: hasMessageBox() is
//     "messageEdit exists"; the two reads are GetWindowTextW with the given buffer
//     size; startSender() calls startSupportSender (sender.h) with a poster that
//     posts WM_SUPPORT_FINISHED to the main window; invalidate() is
//     InvalidateRect(mainWindow, nullptr, FALSE);
//   - the SendSupport action calls
//       submitSupportForm(host, {windowState.supportSending, windowState.supportStatusText,
//                                windowState.supportStatusIsSuccess});
//   - WM_SUPPORT_FINISHED clears supportSending, shows and frees the posted text, and
//     when wParam is 1 empties the message box and marks the text as a success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

inline constexpr const wchar_t* supportTooShortText = L"Escreva a mensagem (pelo menos 10 caracteres).";
inline constexpr const wchar_t* supportTooLongText = L"A mensagem pode ter no máximo 2000 caracteres.";
inline constexpr const wchar_t* supportSendingText = L"Enviando...";
inline constexpr const wchar_t* supportConnectionFailedText =
    L"Falha na conexão com o servidor. Tente de novo em instantes.";
// An accepted message whose reply says nothing more: it was delivered, so the player must
// not be told to send it again.
inline constexpr const wchar_t* supportDeliveredText = L"Mensagem enviada.";

// Buffers the edit boxes are read with (GetWindowTextW keeps one for the final zero).
inline constexpr std::size_t supportMessageBufferChars = 4096;
inline constexpr std::size_t supportContactBufferChars = 256;

// Accepted message length after trimming, in UTF-16 code units.
inline constexpr std::size_t supportMinMessageUnits = 10;
inline constexpr std::size_t supportMaxMessageUnits = 2000;

// The message box takes at most supportMaxMessageUnits: what a paste brings beyond is cut,
// and the player is told, with a count shown from supportCountFromUnits on.
inline constexpr std::size_t supportCountFromUnits = 1800;
inline constexpr const wchar_t* supportCutText = L"O texto colado passava de 2000 caracteres e foi cortado no limite.";
// "1850 de 2000 caracteres" from supportCountFromUnits on; empty below.
std::wstring supportCountText(std::size_t units);

// What the form needs of the window. Called on the user-interface thread only.
class SupportFormHost {
public:
    virtual ~SupportFormHost() = default;
    // The message edit box exists (it is created on the first visit of the Support tab).
    virtual bool hasMessageBox() = 0;
    // GetWindowTextW of the message / contact box with a buffer of bufferChars wide
    // characters, so at most bufferChars - 1 are taken.
    virtual std::wstring readMessageBox(std::size_t bufferChars) = 0;
    virtual std::wstring readContactBox(std::size_t bufferChars) = 0;
    // Starts the detached sender thread with these copies. False when no thread could
    // be started; nothing is then being sent.
    virtual bool startSender(std::wstring contact, std::wstring message) = 0;
    // Invalidates the whole client area without erasing, so the status line is redrawn.
    virtual void invalidate() = 0;
};

// The window state the form reads and writes (all owned by the window). statusIsSuccess
// tells the painter to draw the status line as a normal text instead of an error.
struct SupportFormState {
    bool& sending;
    std::wstring& statusText;
    bool& statusIsSuccess;
};

// The Support panel's send action: checks the form and starts the sender, or shows why
// not. Does nothing while a message is being sent or before the message box exists.
void submitSupportForm(SupportFormHost& host, SupportFormState state);

// Without leading and trailing space, CR, LF and tab.
std::wstring trimSupportMessage(const std::wstring& text);

// JSON string escaping of UTF-8 bytes: quotation mark, backslash, LF and tab escaped,
// CR dropped, other control bytes become spaces, everything else unchanged.
std::string jsonEscape(std::string_view utf8);

// The request body, byte for byte:
// {"origem":"launcher","versao":N,"contato":"...","mensagem":"..."}
std::string buildSupportBody(std::int32_t installedVersion, const std::wstring& contact, const std::wstring& message);

// What the support API said.
struct SupportReply {
    bool accepted = false;
    std::wstring text;
};

// Judges the reply bytes: accepted when they hold "ok": true or "ok":true anywhere;
// the text is the decoded "message" string when it is present and not empty, otherwise
// the delivered text when accepted and the connection-failure text when not.
SupportReply judgeSupportReply(std::string_view reply);

}  // namespace orv
