// The classic mode (no graphics library): three standard controls over a plain GDI
// painting of a background picture, a progress bar and the status text.
#pragma once

#include <windows.h>

#include <string>

namespace orv {

// Fonts, background picture, the play and file-check buttons and the renderer box.
void createClassicControls(HWND window);
// Frees the fonts and the picture (the controls go with the window).
void destroyClassicResources();
// Does its own BeginPaint and EndPaint.
void paintClassic(HWND window);
// Fills the client area with the plain background colour (the erase before the first paint).
void paintClassicBackground(HWND window, HDC dc);

// What the fit checks measure, in the fonts the window uses: the height in pixels of the
// status text wrapped to width pixels as paintClassic lays it out, and the width of one
// line of a button's text (the play button's font, or the other buttons').
int classicStatusHeight(const std::wstring& text, int width);
int classicButtonTextWidth(const std::wstring& text, bool playButton);

}  // namespace orv
