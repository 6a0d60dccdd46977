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

}  // namespace orv
