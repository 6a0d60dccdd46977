// Starting an update job from the window and the body of its thread.
#pragma once

#include <cstddef>
#include <string>

#include "update/job.h"

namespace orv {

// The engine entry the update thread calls; tests put a scripted one in its place.
using UpdateRunner = UpdateResult (*)(const Options& options, Progress& progress);
extern UpdateRunner updateRunner;  // orv::runUpdate

// The built-in key texts (build settings); tests put their own table in place.
struct KeyTable {
    const char* const* texts = nullptr;
    std::size_t count = 0;
};
extern KeyTable publicKeyTable;  // orv::config::publicKeyTexts

// The Options of a job: the "url" setting or the built-in default, every key text of
// the table that has exactly 64 hexadecimal characters, 6 workers.
Options buildOptions(bool fullCheck);

// Starts a job unless one is running (then nothing at all changes).
void startUpdate(bool fullCheck);

// The update thread: runs the job, posts one heap copy of the result to the window
// (freed here when the post fails).
void updateThreadBody(Options options);

}  // namespace orv
