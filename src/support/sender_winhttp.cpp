#include "support/sender.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orv_config.h"
#include "base/system_dll.h"
#include "base/text.h"
#include "support/support_form.h"

namespace orv {

namespace {

constexpr const wchar_t* supportUserAgent = L"ORV Kelvane Launcher";
constexpr const wchar_t* supportPath = L"/v1/support/message";
constexpr const wchar_t* supportContentType = L"Content-Type: application/json\r\n";
// The result message of the window (WM_SUPPORT_FINISHED).
constexpr UINT supportFinishedMessage = WM_APP + 2;
// More than this is never the API's answer; what comes after it is not read.
constexpr std::size_t maxReplyBytes = 65535;

// The WinHTTP functions of the exchange, from System32's winhttp.dll on first use: it is not
// one of the DLLs Windows always takes from System32, so a load-time import would run a
// winhttp.dll dropped beside the launcher.
#define ORV_WINHTTP_FUNCTIONS(X)                                                                                      \
    X(WinHttpCloseHandle) X(WinHttpConnect) X(WinHttpOpen) X(WinHttpOpenRequest) X(WinHttpQueryDataAvailable)        \
    X(WinHttpReadData) X(WinHttpReceiveResponse) X(WinHttpSendRequest) X(WinHttpSetOption) X(WinHttpSetTimeouts)

struct WinHttpApi {
#define ORV_WINHTTP_MEMBER(name) decltype(&::name) name = nullptr;
    ORV_WINHTTP_FUNCTIONS(ORV_WINHTTP_MEMBER)
#undef ORV_WINHTTP_MEMBER
};

bool loadWinHttp(WinHttpApi& table) {
    HMODULE module = loadSystemDll(L"winhttp.dll");
    if (!module) return false;
    bool complete = true;
#define ORV_WINHTTP_RESOLVE(name) complete = resolveFunction(module, #name, table.name) && complete;
    ORV_WINHTTP_FUNCTIONS(ORV_WINHTTP_RESOLVE)
#undef ORV_WINHTTP_RESOLVE
    return complete;
}

// Null when winhttp.dll or one of its functions is missing: the message then fails like an
// unreachable server.
const WinHttpApi* winHttpApi() {
    static WinHttpApi table;
    static const bool loaded = loadWinHttp(table);
    return loaded ? &table : nullptr;
}

// One owner per WinHTTP handle. Declared root, connection, request, they close in the
// reverse order: request, connection, root.
class InternetHandle {
public:
    InternetHandle(const WinHttpApi& api, HINTERNET handle) : api_(api), handle_(handle) {}
    ~InternetHandle() {
        if (handle_) api_.WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    const WinHttpApi& api_;
    HINTERNET handle_;
};

std::string readReply(const WinHttpApi& api, HINTERNET request) {
    std::string reply;
    while (reply.size() < maxReplyBytes) {
        DWORD available = 0;
        if (!api.WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        DWORD wanted = available;
        if (wanted > maxReplyBytes - reply.size()) wanted = static_cast<DWORD>(maxReplyBytes - reply.size());
        std::vector<char> buffer(wanted);
        DWORD read = 0;
        if (!api.WinHttpReadData(request, buffer.data(), wanted, &read)) break;
        reply.append(buffer.data(), read);
    }
    return reply;
}

// The whole exchange; the handles are closed when it returns.
SupportReply exchange(const SupportEndpoint& endpoint, std::string& body) {
    SupportReply result;
    result.text = supportConnectionFailedText;
    const WinHttpApi* loaded = winHttpApi();
    if (!loaded) return result;
    const WinHttpApi& api = *loaded;

    InternetHandle root(api, api.WinHttpOpen(supportUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!root) return result;
    InternetHandle connection(api, api.WinHttpConnect(root.get(), endpoint.host.c_str(), endpoint.port, 0));
    if (!connection) return result;
    InternetHandle request(api,
                           api.WinHttpOpenRequest(connection.get(), L"POST", supportPath, nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return result;

    // No certificate error is ever ignored.
    DWORD securityFlags = 0;
    api.WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &securityFlags, sizeof(securityFlags));
    api.WinHttpSetTimeouts(request.get(), 10000, 10000, 10000, 20000);

    const DWORD length = static_cast<DWORD>(body.size());
    if (!api.WinHttpSendRequest(request.get(), supportContentType, static_cast<DWORD>(-1), body.data(), length,
                                length, 0)) {
        return result;
    }
    if (!api.WinHttpReceiveResponse(request.get(), nullptr)) return result;
    // The status code is not examined: only the reply text counts.
    return judgeSupportReply(readReply(api, request.get()));
}

}  // namespace

SupportEndpoint defaultSupportEndpoint() {
    SupportEndpoint endpoint;
    endpoint.host = fromUtf8(config::supportHost);
    endpoint.port = INTERNET_DEFAULT_HTTPS_PORT;
    return endpoint;
}

void sendSupportMessage(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, const SupportResultPoster& post) {
    sendSupportMessage(std::move(contact), std::move(message), installedVersion, post, defaultSupportEndpoint());
}

void sendSupportMessage(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, const SupportResultPoster& post,
                        const SupportEndpoint& endpoint) {
    std::string body = buildSupportBody(installedVersion.load(), contact, message);
    SupportReply reply = exchange(endpoint, body);
    auto* text = new std::wstring(std::move(reply.text));
    // A refused post (the window is gone) leaves the text with us.
    if (!post || !post(reply.accepted, text)) delete text;
}

bool startSupportSender(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, SupportResultPoster post) {
    return startSupportSender(std::move(contact), std::move(message), installedVersion, std::move(post),
                              defaultSupportEndpoint());
}

bool startSupportSender(std::wstring contact, std::wstring message,
                        const std::atomic<std::int32_t>& installedVersion, SupportResultPoster post,
                        SupportEndpoint endpoint) {
    try {
        std::thread sender([contact = std::move(contact), message = std::move(message), &installedVersion,
                            post = std::move(post), endpoint = std::move(endpoint)]() mutable {
            sendSupportMessage(std::move(contact), std::move(message), installedVersion, post, endpoint);
        });
        sender.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

SupportResultPoster windowSupportPoster(void* window) {
    HWND target = static_cast<HWND>(window);
    return [target](bool accepted, std::wstring* text) {
        return PostMessageW(target, supportFinishedMessage, accepted ? 1 : 0, reinterpret_cast<LPARAM>(text)) != 0;
    };
}

}  // namespace orv
