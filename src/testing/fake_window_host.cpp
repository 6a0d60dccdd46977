/*
 * Stands in for the launcher's window by keeping its edits and buttons as plain data and noting
 * what it was asked to do. Public fields set by the test choose the answers, and others hold what
 * happened; they have no lock and belong to one thread. Posted results take another way: the two
 * post methods queue them under mutex_ and signal posted_, and the wait methods take them out,
 * oldest first.
 */
#include "testing/fake_window_host.h"

#include <chrono>

namespace orv::testing {

// Play and the file check start visible but disabled; Pause starts enabled but hidden.
FakeWindowHost::FakeWindowHost() {
    buttons[ClassicButton::Play] = Button{L"JOGAR", false};
    buttons[ClassicButton::FileCheck] = Button{L"Verificar arquivos", false};
    buttons[ClassicButton::Pause] = Button{L"PAUSAR", true, false};
}

// Clears the global host only while it is still this object, so a host installed later stays in
// place.
FakeWindowHost::~FakeWindowHost() {
    if (installed_ && &windowHost() == this) setWindowHost(nullptr);
}

void FakeWindowHost::install() {
    setWindowHost(this);
    installed_ = true;
}

void FakeWindowHost::shellOpen(const std::wstring& target) {
    calls.push_back("shellOpen");
    opened.push_back(target);
}

void FakeWindowHost::minimizeWindow() { calls.push_back("minimize"); }

void FakeWindowHost::postClose() { calls.push_back("postClose"); }

void FakeWindowHost::destroyWindow() {
    calls.push_back("destroy");
    ++destroyed;
}

void FakeWindowHost::invalidate() { ++invalidations; }

void FakeWindowHost::invalidateArea(int left, int top, int right, int bottom) {
    invalidatedAreas.push_back(Area{left, top, right, bottom});
}

WindowHandle FakeWindowHost::createSupportEdit(SupportEdit which) {
    calls.push_back(which == SupportEdit::Contact ? "createContactEdit" : "createMessageEdit");
    ++editsCreated;
    // The handle given out is the Edit's own address. Each Edit sits in a unique_ptr so that
    // growth of the vector does not move it, and none is removed before the fake ends.
    edits_.push_back(std::make_unique<Edit>(Edit{which, true, {}}));
    return edits_.back().get();
}

// Searches by address, so a null or foreign handle gives nullptr; the control methods then do
// nothing or return empty text.
FakeWindowHost::Edit* FakeWindowHost::edit(WindowHandle control) {
    for (auto& candidate : edits_) {
        if (candidate.get() == control) return candidate.get();
    }
    return nullptr;
}

void FakeWindowHost::showControl(WindowHandle control, bool show) {
    if (Edit* found = edit(control)) found->visible = show;
}

void FakeWindowHost::focusControl(WindowHandle control) { focused = control; }

std::wstring FakeWindowHost::controlText(WindowHandle control, std::size_t bufferChars) {
    Edit* found = edit(control);
    if (!found || bufferChars == 0) return {};
    // bufferChars counts the terminator too: with 5, "abcdef" comes back as "abcd".
    return found->text.substr(0, bufferChars - 1);
}

void FakeWindowHost::setControlText(WindowHandle control, const std::wstring& text) {
    if (Edit* found = edit(control)) found->text = text;
}

void FakeWindowHost::showError(const std::wstring& text) {
    calls.push_back("error");
    errors.push_back(text);
}

ProcessStart FakeWindowHost::createProcess(const std::string& application, const std::string& commandLine) {
    calls.push_back("createProcess");
    // Recorded before the answer is chosen, so refused starts appear too. folderTooLong wins over
    // processStarts.
    processes.push_back(Process{application, commandLine});
    if (folderTooLong) return ProcessStart::FolderTooLong;
    return processStarts ? ProcessStart::Started : ProcessStart::Failed;
}

bool FakeWindowHost::restartLauncher() {
    calls.push_back("restart");
    ++restarts;
    return restartStarts;
}

void FakeWindowHost::releaseInstanceMutex() {
    calls.push_back("releaseMutex");
    ++mutexReleases;
}

void FakeWindowHost::setButtonText(ClassicButton button, const std::wstring& text) { buttons[button].text = text; }

void FakeWindowHost::enableButton(ClassicButton button, bool enabled) { buttons[button].enabled = enabled; }

void FakeWindowHost::showButton(ClassicButton button, bool shown) { buttons[button].visible = shown; }

std::uint32_t FakeWindowHost::tickCount() { return tick; }

// Takes ownership of the result only when it returns true; after false it still belongs to the
// caller. The count goes up in both cases.
bool FakeWindowHost::postUpdateFinished(UpdateResult* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++updatePosts_;
    if (!postSucceeds) return false;
    updateResults_.emplace_back(result);
    posted_.notify_all();
    return true;
}

bool FakeWindowHost::postSupportFinished(bool accepted, std::wstring* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!postSucceeds) return false;
    // Copies the text before deleting it, and keeps hasText so that a null text can be told from
    // an empty one. When the post is refused above, the text stays the caller's.
    SupportPost post{accepted, text != nullptr, text ? *text : std::wstring()};
    delete text;
    supportResults_.push_back(std::move(post));
    posted_.notify_all();
    return true;
}

bool FakeWindowHost::waitForSupportResult(unsigned timeoutMs, SupportPost& post) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a result posted ahead of the wait is found at
    // once. On time-out post is left unchanged.
    posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !supportResults_.empty(); });
    if (supportResults_.empty()) return false;
    post = std::move(supportResults_.front());
    supportResults_.erase(supportResults_.begin());
    return true;
}

std::unique_ptr<UpdateResult> FakeWindowHost::waitForUpdateResult(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !updateResults_.empty(); });
    if (updateResults_.empty()) return nullptr;
    std::unique_ptr<UpdateResult> result = std::move(updateResults_.front());
    updateResults_.erase(updateResults_.begin());
    return result;
}

// Counts attempts, including those refused by postSucceeds, so it can exceed the number of results
// queued.
std::size_t FakeWindowHost::postedUpdateCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return updatePosts_;
}

}  // namespace orv::testing
