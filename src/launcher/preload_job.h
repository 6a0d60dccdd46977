// The window's preload of a staged release (update/preload.h): started after a job that
// succeeded, on a thread of its own so that play stays available, stopped before the next
// job and when the launcher ends. Its progress shows in the install row's label.
#pragma once

#include <atomic>
#include <string>

#include "update/run/job.h"
#include "update/run/preload.h"

namespace orv {

// The engine entry the preload thread calls (orv::runPreload); nullptr: no preload
// (the launcher tests, unless they script one).
using PreloadRunner = PreloadResult (*)(const Options& options, Progress& progress);
extern PreloadRunner preloadRunner;

// The preload's own record: its cancel is not the job's.
extern Progress preloadProgress;

// Starts the preload thread unless one runs or there is no runner.
void startPreload();
// Asks a running preload to stop and waits for it.
void stopPreload();
// True while the preload thread has not ended (the end of the launcher waits for it).
bool preloadRunning();
// Asks it to stop without waiting.
void cancelPreload();

// "Pré-carregando a atualização: 45%" while chunks of a staged release are being fetched
// (the skin shows it upper-cased in the install row); empty otherwise.
std::wstring preloadText();
// The classic window's status line: the preload's text while one shows, else statusText.
std::wstring classicStatusText();

}  // namespace orv
