// The support sender: one HTTPS POST of the form's JSON document to the support API
// through WinHTTP, on a detached thread of its own, and the result message posted back
// to the window. Windows only (sender_winhttp.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace orv {

// Hands the result to the window: WM_SUPPORT_FINISHED with wParam 1 when accepted and
// lParam the heap text. Returns true when posted; the text then belongs to the window.
// On false it still belongs to the sender, which frees it.
using SupportResultPoster = std::function<bool(bool accepted, std::wstring* text)>;

// Where the request goes. The product always uses the defaults (the configured support
// host, HTTPS port 443); tests aim it at a local server.
struct SupportEndpoint {
    std::wstring host;
    std::uint16_t port = 443;
};
SupportEndpoint defaultSupportEndpoint();

// The body of the sender thread: sends contact and message with the installed version
// (read once), judges the reply and posts the result. Blocks for the whole exchange.
void sendSupportMessage(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, const SupportResultPoster& post);
void sendSupportMessage(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, const SupportResultPoster& post,
                        const SupportEndpoint& endpoint);

// Starts sendSupportMessage on a detached thread. installedVersion must outlive it (it
// is the window state's). False when the thread could not be started.
bool startSupportSender(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, SupportResultPoster post);
bool startSupportSender(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, SupportResultPoster post,
                        SupportEndpoint endpoint);

// A poster that posts WM_SUPPORT_FINISHED to the given window (an HWND) with PostMessageW.
SupportResultPoster windowSupportPoster(void* window);

}  // namespace orv
