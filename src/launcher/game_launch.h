// Starting the game client, and the window's handling of a finished update job.
#pragma once

#include <string>

#include "update/run/job.h"

namespace orv {

inline constexpr const char* directXClient = "otclient_dx.exe";
inline constexpr const char* openGlClient = "otclient_gl.exe";
inline constexpr const wchar_t* folderTooLongToPlayText =
    L"O caminho da pasta do jogo é longo demais para o Windows iniciar o jogo nela. Mova a pasta para um "
    L"caminho mais curto (por exemplo C:\\Jogos) e abra o launcher de lá.";

// The client to start for the chosen renderer: the manifest's run entry when that file
// exists, else the renderer's fixed name when it exists, else empty.
std::string gameExecutable();
// Starts the client; shows its own error messages. True when the process was created.
bool launchGame();
// Takes ownership of the posted record, records it and shows the outcome.
void onUpdateFinished(UpdateResult* result);

}  // namespace orv
