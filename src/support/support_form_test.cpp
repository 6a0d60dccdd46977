/*
 * Checks the support form's logic against a fake window, with no real window, thread or network.
 * Form ties the fake host to the three state variables that submitSupportForm changes through
 * references, so a test sets the boxes, calls submit and then looks at both the state and what the
 * host recorded. The JSON escaping, the request body and the judging of replies are plain
 * functions, compared with exact expected text, mostly from tables of named cases.
 */
#include "support/support_form.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace orv {
namespace {

// The window as the form sees it: two edit boxes that cut their text at the read
// buffer as GetWindowTextW does, and a record of what the form did.
class FakeFormHost : public SupportFormHost {
public:
    bool messageBoxExists = true;
    std::wstring messageBox;
    std::wstring contactBox;
    // What startSender returns; false plays the case where no thread could be started.
    bool threadStarts = true;

    // Counts reads of both boxes together, so 0 proves that neither was touched.
    int reads = 0;
    int invalidations = 0;
    // In call order, which also shows that the message box is read before the contact box.
    std::vector<std::size_t> bufferSizes;
    // Empty optional means startSender was not called, which differs from a call with an empty
    // contact.
    std::optional<std::wstring> sentContact;
    std::optional<std::wstring> sentMessage;

    bool hasMessageBox() override { return messageBoxExists; }
    std::wstring readMessageBox(std::size_t bufferChars) override { return read(messageBox, bufferChars); }
    std::wstring readContactBox(std::size_t bufferChars) override { return read(contactBox, bufferChars); }
    bool startSender(std::wstring contact, std::wstring message) override {
        // Recorded even when threadStarts is false, so a stored text proves the hand-off, not that
        // sending began.
        sentContact = std::move(contact);
        sentMessage = std::move(message);
        return threadStarts;
    }
    void invalidate() override { ++invalidations; }

private:
    std::wstring read(const std::wstring& box, std::size_t bufferChars) {
        ++reads;
        bufferSizes.push_back(bufferChars);
        // One character is kept back for the final zero: a buffer of 256 yields at most 255. A
        // bufferChars of 0 would wrap around and cut nothing.
        return box.substr(0, bufferChars - 1);
    }
};

// success starts as true so that a test can tell whether submit reset it or returned before
// touching the state.
struct Form {
    FakeFormHost host;
    bool sending = false;
    std::wstring status;
    bool success = true;  // as left by an earlier delivered message
    // The braces bind references to the members, so the state carries over from one submit to the
    // next on the same Form.
    void submit() { submitSupportForm(host, {sending, status, success}); }
};

const std::wstring smile = L"\U0001F600";  // one code point, two UTF-16 code units

// count is in pieces, not units: 1000 times smile makes 2000 UTF-16 units, just at the upper
// limit.
std::wstring repeat(const std::wstring& piece, std::size_t count) {
    std::wstring out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

struct FormCase {
    const char* name;
    std::wstring box;
    const wchar_t* status;          // expected status text
    std::optional<std::wstring> sent;  // the message handed to the sender, if any
};

// The limits are tried on both sides: 9 and 10 units, 2000 and 2001. Blanks at the ends don't
// count, but \v and \f do, as they are not trimmed: with nine digits between them they make 11
// units. The 5000-character paste reaches the form as 4095, still above 2000, so the cut at the
// buffer can't make an overlong text pass.
TEST(SubmitSupportForm, ChecksTheTrimmedLengthInUtf16Units) {
    const std::vector<FormCase> cases = {
        {"nine inside spaces and line breaks", L"  \r\n\t123456789 \r\n ", supportTooShortText, std::nullopt},
        {"only blanks", L" \r\n\t \r\n", supportTooShortText, std::nullopt},
        {"empty", L"", supportTooShortText, std::nullopt},
        {"ten after trimming", L"\r\n  0123456789\t\r\n", supportSendingText, L"0123456789"},
        {"inner line breaks kept", L" linha um\r\nlinha dois \r\n", supportSendingText, L"linha um\r\nlinha dois"},
        {"other blanks are not trimmed", L"\v123456789\f", supportSendingText, L"\v123456789\f"},
        {"2000", repeat(L"a", 2000), supportSendingText, repeat(L"a", 2000)},
        {"2001", repeat(L"a", 2001), supportTooLongText, std::nullopt},
        {"2000 inside blanks", L" " + repeat(L"b", 2000) + L"\n", supportSendingText,
         repeat(L"b", 2000)},
        {"pasted text cut at 4095 is still too long", repeat(L"c", 5000), supportTooLongText, std::nullopt},
        {"five emoji are ten units", repeat(smile, 5), supportSendingText, repeat(smile, 5)},
        {"four emoji and a letter are nine units", repeat(smile, 4) + L"x", supportTooShortText, std::nullopt},
        {"1000 emoji are 2000 units", repeat(smile, 1000), supportSendingText, repeat(smile, 1000)},
        {"1000 emoji and a letter are 2001 units", repeat(smile, 1000) + L"x", supportTooLongText, std::nullopt},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Form for each case: an accepted message leaves sending set, and the next submit
        // would then return at once.
        Form form;
        form.host.messageBox = c.box;
        form.host.contactBox = L"jogador@example.com";
        form.submit();
        EXPECT_EQ(form.status, c.status);
        EXPECT_FALSE(form.success) << "a refusal or the sending text is no success";
        // The sender's thread starts in all these cases, so sending must be set exactly when a
        // message was handed over.
        EXPECT_EQ(form.sending, c.sent.has_value());
        EXPECT_EQ(form.host.sentMessage, c.sent);
        EXPECT_EQ(form.host.invalidations, 1);
        // Both boxes are read even when the message is then refused.
        EXPECT_EQ(form.host.bufferSizes, (std::vector<std::size_t>{4096, 256}));
    }
}

TEST(SubmitSupportForm, SendsTheContactUnchanged) {
    // An empty contact is accepted, and blanks and line breaks at its ends are kept, unlike those
    // of the message. The 300-character one arrives as 255 because the read buffer holds 256.
    for (const std::wstring& contact : {std::wstring(), std::wstring(L"  Jo\u00e3o#1234 \r\n"), repeat(L"d", 300)}) {
        Form form;
        form.host.messageBox = L"Não consigo entrar no jogo.";
        form.host.contactBox = contact;
        form.submit();
        // ASSERT rather than EXPECT: it ends the test before an empty optional is dereferenced.
        // startSender fills both optionals, so this check covers sentMessage too.
        ASSERT_TRUE(form.host.sentContact.has_value());
        EXPECT_EQ(*form.host.sentContact, contact.substr(0, 255));
        EXPECT_EQ(*form.host.sentMessage, L"Não consigo entrar no jogo.");
    }
}

// Both messages are long enough to be sent, so only the early return can stop them. It comes
// before any state is written, which is why success must still be true and no redraw is asked for.
TEST(SubmitSupportForm, DoesNothingWhileSendingOrWithoutTheMessageBox) {
    Form busy;
    busy.sending = true;
    busy.status = supportSendingText;
    busy.host.messageBox = L"uma mensagem longa o bastante";
    busy.submit();

    Form noBox;
    noBox.host.messageBoxExists = false;
    noBox.host.messageBox = L"uma mensagem longa o bastante";
    noBox.submit();

    for (Form* form : {&busy, &noBox}) {
        EXPECT_TRUE(form->success);
        EXPECT_EQ(form->host.reads, 0);
        EXPECT_EQ(form->host.invalidations, 0);
        EXPECT_FALSE(form->host.sentMessage.has_value());
    }
    EXPECT_TRUE(busy.sending);
    EXPECT_EQ(busy.status, supportSendingText);
    EXPECT_FALSE(noBox.sending);
    EXPECT_EQ(noBox.status, L"");
}

TEST(SubmitSupportForm, SecondPressWhileSendingIsIgnored) {
    Form form;
    form.host.messageBox = L"primeira mensagem";
    form.submit();
    ASSERT_TRUE(form.sending);
    form.host.messageBox = L"segunda mensagem";
    // Cleared so that a second hand-off would show; otherwise the first message would still be
    // found here.
    form.host.sentMessage.reset();
    form.submit();
    EXPECT_FALSE(form.host.sentMessage.has_value());
    // The one redraw comes from the first press.
    EXPECT_EQ(form.host.invalidations, 1);
}

// submitSupportForm sets sending before it calls startSender and must take it back on failure;
// left set, it would block every later submit.
TEST(SubmitSupportForm, AThreadThatCannotStartLeavesTheFormIdle) {
    Form form;
    form.host.messageBox = L"mensagem que não sai";
    form.host.threadStarts = false;
    form.submit();
    EXPECT_FALSE(form.sending);
    EXPECT_EQ(form.status, supportConnectionFailedText);
    EXPECT_EQ(form.host.invalidations, 1);
    // The player can try again at once.
    form.host.threadStarts = true;
    form.submit();
    EXPECT_TRUE(form.sending);
}

TEST(JsonEscape, FollowsTheByteTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain / text", "plain / text"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\nb"},
        {"\r", ""},
        {"\t", "\\t"},
        {std::string("\x00\x01\x08\x0b\x0c\x1b\x1f", 7), "       "},
        {"\x20\x7e\x7f", "\x20\x7e\x7f"},
        {"\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\\u00e7", "\\\\u00e7"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(jsonEscape(input), expected) << "input of " << input.size() << " bytes";
    }
}

TEST(BuildSupportBody, IsExactJson) {
    EXPECT_EQ(buildSupportBody(42, L"", L"0123456789"),
              "{\"origem\":\"launcher\",\"versao\":42,\"contato\":\"\",\"mensagem\":\"0123456789\"}");
    EXPECT_EQ(buildSupportBody(-7, L"a\"b", L"x"),
              "{\"origem\":\"launcher\",\"versao\":-7,\"contato\":\"a\\\"b\",\"mensagem\":\"x\"}");
    // The lowest 32-bit value must keep its sign and all its digits.
    EXPECT_EQ(buildSupportBody(INT32_MIN, L"", L""),
              "{\"origem\":\"launcher\",\"versao\":-2147483648,\"contato\":\"\",\"mensagem\":\"\"}");
    // What a player types on several lines, with quotes, a path, a tab, a stray control
    // character and accents.
    EXPECT_EQ(buildSupportBody(3, L"Jo\u00e3o#1234", L"Ol\u00e1, \"ajuda\"\r\nC:\\jogo\tfalhou\x01 \u00e7\U0001F600"),
              "{\"origem\":\"launcher\",\"versao\":3,\"contato\":\"Jo\xc3\xa3o#1234\",\"mensagem\":\"Ol\xc3\xa1, "
              "\\\"ajuda\\\"\\nC:\\\\jogo\\tfalhou  \xc3\xa7\xf0\x9f\x98\x80\"}");
}

struct ReplyCase {
    const char* name;
    std::string reply;
    bool accepted;
    std::wstring text;
};

TEST(JudgeSupportReply, ReadsTheOkMarkerAndTheMessage) {
    const std::wstring failed = supportConnectionFailedText;
    const std::wstring delivered = supportDeliveredText;
    const std::vector<ReplyCase> cases = {
        {"accepted", R"({"ok":true,"message":"Recebido!"})", true, L"Recebido!"},
        {"accepted with a space", R"({"ok": true, "message": "Recebido!"})", true, L"Recebido!"},
        {"refused", R"({"ok":false,"message":"Mensagem recusada."})", false, L"Mensagem recusada."},
        {"ok marker without a message", R"({"ok":true})", true, delivered},
        {"ok marker with an empty message", R"({"ok":true,"message":""})", true, delivered},
        {"ok marker, message without a value", R"({"ok":true,"message"})", true, delivered},
        {"refused with an empty message", R"({"ok":false,"message":""})", false, failed},
        {"refused without a message", R"({"ok":false,"error":"x"})", false, failed},
        {"empty reply", "", false, failed},
        {"html error page", "<html><body>502 Bad Gateway</body></html>", false, failed},
        {"marker is case-sensitive", R"({"OK":true,"message":"m"})", false, L"m"},
        {"marker needs the quotes", R"({ok:true,"message":"m"})", false, L"m"},
        {"two spaces are no marker", R"({"ok":  true,"message":"m"})", false, L"m"},
        {"string true is no marker", R"({"ok":"true","message":"m"})", false, L"m"},
        {"marker anywhere", R"({"data":{"ok":true},"message":"m"})", true, L"m"},
        {"escaped ç", R"({"ok":true,"message":"Solicita\u00e7\u00e3o recebida"})", true, L"Solicitação recebida"},
        {"raw UTF-8 ç", "{\"ok\":true,\"message\":\"Solicita\xc3\xa7\xc3\xa3o recebida\"}", true,
         L"Solicitação recebida"},
        {"escape beside raw UTF-8", "{\"message\":\"\xc3\xa7\\u00e7\xc3\xa7\"}", false, L"ççç"},
        {"surrogate pair", R"({"message":"ok \ud83d\ude00!"})", false, L"ok \U0001F600!"},
        {"upper-case hex", R"({"message":"\u00C7"})", false, L"Ç"},
        {"simple escapes", R"({"message":"a\"b\\c\/d\be\ff\ng\rh\ti"})", false, L"a\"b\\c/d\be\ff\ng\rh\ti"},
        {"unknown escape stands for its character", R"({"message":"\x\q"})", false, L"xq"},
        {"short \\u escape", R"({"message":"a\u12"})", false, L"au12"},
        {"\\u escape at the end", "{\"message\":\"a\\u0", false, L"au0"},
        {"non-hex \\u escape", R"({"message":"\uzz12"})", false, L"uzz12"},
        {"escaped quote does not end the value", R"({"message":"diga \"oi\"","ok":true})", true, L"diga \"oi\""},
        {"\\u0022 does not end the value", R"({"message":"a\u0022b"})", false, L"a\"b"},
        {"unterminated value runs to the end", "{\"ok\":true,\"message\":\"sem fim", true, L"sem fim"},
        {"lone backslash at the end", "{\"message\":\"abc\\", false, L"abc"},
        {"first message member wins", R"({"message":"um","message":"dois"})", false, L"um"},
        {"key without a colon", R"({"message"})", false, failed},
        {"colon without a quotation mark", R"({"message": 5})", false, failed},
        {"spaces around the colon", "{\"message\" \r\n:\t \"m\"}", false, L"m"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SupportReply reply = judgeSupportReply(c.reply);
        EXPECT_EQ(reply.accepted, c.accepted);
        EXPECT_EQ(reply.text, c.text);
    }
}

TEST(JudgeSupportReply, KeepsUtf16UnitsOfTheReply) {
    // The decoded text goes to the window as UTF-16; check it through its UTF-8 form so
    // the case reads the same whatever the width of wchar_t.
    SupportReply reply = judgeSupportReply(R"({"message":"\ud83d\ude00\u20ac"})");
    EXPECT_EQ(toUtf8(reply.text), "\xf0\x9f\x98\x80\xe2\x82\xac");
    // The emoji's surrogate pair counts as two units and the euro sign as one.
    EXPECT_EQ(utf16Length(reply.text), 3u);
}

}  // namespace
}  // namespace orv
