#include "support/support_window.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/window_state.h"
#include "support/support_form.h"
#include "testing/fake_window_host.h"
#include "testing/launcher_globals.h"

namespace orv {
namespace {

struct StartedSend {
    int count = 0;
    std::wstring contact;
    std::wstring message;
};
StartedSend started;

bool recordingStarter(std::wstring contact, std::wstring message) {
    ++started.count;
    started.contact = std::move(contact);
    started.message = std::move(message);
    return true;
}

// The send region on the Support tab, with the edit boxes the tab creates.
class SupportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        orv::testing::resetLauncherGlobals();
        started = StartedSend{};
        supportSenderStarter = &recordingStarter;
        host.install();
        switchTab(Tab::Support);
    }
    void TearDown() override {
        supportSenderStarter = nullptr;
        orv::testing::resetLauncherGlobals();
    }
    void type(WindowHandle edit, const std::wstring& text) { host.edit(edit)->text = text; }

    orv::testing::FakeWindowHost host;
};

TEST_F(SupportWindow, SendsTheTrimmedMessageAndTheContactFromTheEditBoxes) {
    type(windowState.contactEdit, L"  ana#1234 ");
    type(windowState.messageEdit, L"\r\n  O jogo fecha ao abrir o mapa.\t\r\n");
    int before = host.invalidations;
    runRegionAction(HitRegion::SendSupport);
    ASSERT_EQ(started.count, 1);
    EXPECT_EQ(started.contact, L"  ana#1234 ");
    EXPECT_EQ(started.message, L"O jogo fecha ao abrir o mapa.");
    EXPECT_TRUE(windowState.supportSending);
    EXPECT_EQ(windowState.supportStatusText, supportSendingText);
    EXPECT_GT(host.invalidations, before);

    // Pressed again while the first is on its way: nothing.
    runRegionAction(HitRegion::SendSupport);
    EXPECT_EQ(started.count, 1);
}

TEST_F(SupportWindow, ShortMessageIsRefusedWithoutSending) {
    type(windowState.messageEdit, L"  curta  ");
    runRegionAction(HitRegion::SendSupport);
    EXPECT_EQ(started.count, 0);
    EXPECT_FALSE(windowState.supportSending);
    EXPECT_EQ(windowState.supportStatusText, supportTooShortText);
}

TEST_F(SupportWindow, WithoutASenderTheFormReportsTheConnectionFailure) {
    supportSenderStarter = nullptr;
    type(windowState.messageEdit, L"Mensagem longa o bastante.");
    runRegionAction(HitRegion::SendSupport);
    EXPECT_FALSE(windowState.supportSending);  // nothing would ever clear it
    EXPECT_EQ(windowState.supportStatusText, supportConnectionFailedText);
}

TEST(SupportWindowBeforeTheTab, NothingHappensWithoutTheMessageBox) {
    orv::testing::resetLauncherGlobals();
    started = StartedSend{};
    supportSenderStarter = &recordingStarter;
    submitSupportForm();
    EXPECT_EQ(started.count, 0);
    EXPECT_TRUE(windowState.supportStatusText.empty());
    supportSenderStarter = nullptr;
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A paste beyond the box's limit used to be cut without a word: the player is told, and the
// count shows from 1800 characters on.
TEST_F(SupportWindow, CountNearTheLimitAndANoticeWhenAPasteIsCut) {
    const std::pair<std::size_t, std::wstring> counts[] = {
        {0, L""}, {1799, L""}, {1800, L"1800 de 2000 caracteres"}, {2000, L"2000 de 2000 caracteres"}};
    for (const auto& [units, text] : counts) {
        onSupportMessageChanged(units);
        EXPECT_EQ(windowState.supportCountText, text) << units;
        EXPECT_EQ(buildViewState(1000).supportCountText, text);
    }
    onSupportMessageLimit();
    EXPECT_EQ(windowState.supportStatusText, supportCutText);
    EXPECT_FALSE(windowState.supportStatusIsSuccess);
    // A delivered message empties the box, and the count with it.
    onSupportFinished(true, new std::wstring(L"Mensagem enviada."));
    EXPECT_EQ(windowState.supportCountText, L"");
}

}  // namespace
}  // namespace orv
