// Starting an update job from the window and the body of its thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/run/job.h"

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
// How long a job's objects may keep failing (Options::retryBudgetMs); 0, the product's
// value, is the engine's two minutes. Tests shorten it.
extern std::int32_t jobRetryBudgetMs;

// The Options of a job: the "url" setting (mirrors separated by spaces) or the built-in
// default (separated by ";"), every key text of the table that has exactly 64
// hexadecimal characters, 6 workers, and the "limit" setting in KiB per second.
Options buildOptions(bool fullCheck);

// The non-empty items of a list of base URLs.
std::vector<std::string> splitUrlList(std::string_view text, char separator);

// The "limit" setting's value as bytes per second: a positive decimal count of KiB per
// second; 0 (no limit) for an empty, zero or malformed value.
std::uint64_t limitFromSetting(const std::string& value);

// The download limit of the running job, in bytes per second (0: none): the job's engine
// reads it at every receive, so a change in the settings applies to a running download.
extern std::atomic<std::uint64_t> liveDownloadLimit;

// The limits the settings offer, in KiB per second as the "limit" key holds them; 0 is
// "Sem limite".
inline constexpr std::uint64_t downloadLimitChoices[] = {0, 1024, 2048, 5120, 10240};
// The limit shown for a "limit" value: "Sem limite", "%d MB/s" for whole mebibytes, else
// "%d KB/s".
std::wstring downloadLimitText(const std::string& value);
// The next choice after the current value: the smallest choice above it, "Sem limite"
// after the largest (and after any value above it).
std::string nextDownloadLimit(const std::string& value);
// The settings row's action: saves the next choice and gives it to a running job.
void cycleDownloadLimit();

// False from the start of an update thread until its last step (after posting its result):
// once the window is gone nobody handles that result, and the end of the run waits for
// this instead.
extern std::atomic<bool> updateThreadEnded;

// Starts a job unless one is running (then nothing at all changes).
void startUpdate(bool fullCheck);

// The update thread: runs the job, posts one heap copy of the result to the window
// (freed here when the post fails).
void updateThreadBody(Options options);

}  // namespace orv
