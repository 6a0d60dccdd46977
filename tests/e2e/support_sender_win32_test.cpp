// The real WinHTTP sender against a local HTTPS server. The driver script
// (support_wine.sh) makes the certificates, starts the servers and passes their ports:
//   ORV_SUPPORT_TRUSTED_PORT    server with a certificate of a CA the system trusts
//   ORV_SUPPORT_UNTRUSTED_PORT  the same server with a certificate of an unknown CA
//   ORV_SUPPORT_CLOSED_PORT     a port nobody listens on
// and checks afterwards what the trusted server received. Without them this skips.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/sender.h"
#include "support/support_form.h"

namespace orv {
namespace {

std::optional<std::uint16_t> portFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return static_cast<std::uint16_t>(std::atoi(value));
}

struct Posted {
    int calls = 0;
    bool accepted = false;
    std::wstring text;
};

// Sends one message synchronously and returns what the sender posted.
Posted send(std::uint16_t port, const std::wstring& contact, const std::wstring& message, std::int32_t version = 5) {
    Posted posted;
    std::atomic<std::int32_t> installedVersion{version};
    SupportResultPoster poster = [&posted](bool accepted, std::wstring* text) {
        std::unique_ptr<std::wstring> owned(text);
        ++posted.calls;
        posted.accepted = accepted;
        posted.text = owned ? *owned : L"(no text)";
        return true;
    };
    sendSupportMessage(contact, message, installedVersion, poster, SupportEndpoint{L"localhost", port});
    return posted;
}

class SupportSenderTls : public ::testing::Test {
protected:
    void SetUp() override {
        trusted = portFromEnvironment("ORV_SUPPORT_TRUSTED_PORT");
        untrusted = portFromEnvironment("ORV_SUPPORT_UNTRUSTED_PORT");
        closed = portFromEnvironment("ORV_SUPPORT_CLOSED_PORT");
        if (!trusted || !untrusted || !closed) GTEST_SKIP() << "run through tests/e2e/support_wine.sh";
    }
    std::optional<std::uint16_t> trusted, untrusted, closed;
};

TEST_F(SupportSenderTls, AcceptedReplyPostsOneWithItsMessage) {
    // The driver compares the body of this request byte for byte (contact "João#1234").
    Posted posted = send(*trusted, L"Jo\u00e3o#1234",
                         L"Ol\u00e1, \"suporte\"!\r\nN\u00e3o consigo entrar.\r\nPasta: C:\\Jogos\\ORV\tvers\u00e3o \u00e7",
                         -7);
    EXPECT_EQ(posted.calls, 1);
    EXPECT_TRUE(posted.accepted);
    EXPECT_EQ(posted.text, L"Recebemos sua mensagem. Solicitação nº 77.");
}

TEST_F(SupportSenderTls, RepliesAreJudgedByTheirTextOnly) {
    struct Case {
        const char* name;
        std::wstring contact;  // picks the server's reply
        bool accepted;
        std::wstring text;
    };
    const Case cases[] = {
        {"refused with HTTP 422 and a message", L"recusar@example.com", false, L"Mensagem muito curta para análise."},
        {"ok marker without a message, HTTP 500", L"sem-mensagem", true, supportDeliveredText},
        {"marker beyond the 65535 bytes read", L"resposta-grande", false, supportConnectionFailedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Posted posted = send(*trusted, c.contact, L"uma mensagem de teste");
        EXPECT_EQ(posted.calls, 1);
        EXPECT_EQ(posted.accepted, c.accepted);
        EXPECT_EQ(posted.text, c.text);
    }
}

TEST_F(SupportSenderTls, NoTrustedServerGivesTheConnectionFailure) {
    for (std::uint16_t port : {*untrusted, *closed}) {
        SCOPED_TRACE(port);
        Posted posted = send(port, L"sem-resposta", L"isto não deve chegar");
        EXPECT_EQ(posted.calls, 1);
        EXPECT_FALSE(posted.accepted);
        EXPECT_EQ(posted.text, supportConnectionFailedText);
    }
}

// The product's way: a detached thread posting WM_APP + 2 to a window.
TEST_F(SupportSenderTls, DetachedSenderPostsTheResultMessageToTheWindow) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    static std::atomic<std::int32_t> installedVersion{12};
    ASSERT_TRUE(startSupportSender(L"janela", L"mensagem pela janela", installedVersion, windowSupportPoster(window),
                                   SupportEndpoint{L"localhost", *trusted}));

    MSG msg{};
    bool arrived = false;
    const DWORD start = GetTickCount();
    while (!arrived && GetTickCount() - start < 60000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLPOSTMESSAGE);
        arrived = PeekMessageW(&msg, window, WM_APP + 2, WM_APP + 2, PM_REMOVE) != 0;
    }
    ASSERT_TRUE(arrived);
    std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(msg.lParam));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, L"Mensagem da janela recebida.");
    DestroyWindow(window);
}

}  // namespace
}  // namespace orv
