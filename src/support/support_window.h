// The Support panel's send action on the main window: the form of support_form.h,
// reading the edit boxes through the window host. Starting the sender thread is the
// platform's part (WinHTTP); until one is installed, nothing can be sent.
#pragma once

#include <string>

namespace orv {

// Starts the detached sender for these copies; false when no thread could be started.
using SupportSenderStarter = bool (*)(std::wstring contact, std::wstring message);
extern SupportSenderStarter supportSenderStarter;

// submitSupportForm() (window_state.h) is defined here.

// The message box's text changed: its length in UTF-16 units sets the count shown near
// the limit.
void onSupportMessageChanged(std::size_t units);
// The message box refused text beyond its limit (a paste cut short): the player is told.
void onSupportMessageLimit();

}  // namespace orv
