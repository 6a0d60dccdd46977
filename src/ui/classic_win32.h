// The classic mode (no graphics library): three standard controls over a plain GDI
// painting of a background picture, a progress bar and the status text.
#pragma once

#include <windows.h>

namespace orv {

// Fonts, background picture, the play and file-check buttons and the renderer box.
void createClassicControls(HWND window);
// Frees the fonts and the picture (the controls go with the window).
void destroyClassicResources();
// Does its own BeginPaint and EndPaint.
void paintClassic(HWND window);
// Fills the client area with the plain background colour (the erase before the first paint).
void paintClassicBackground(HWND window, HDC dc);

}  // namespace orv
