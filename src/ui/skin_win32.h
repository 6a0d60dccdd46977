// The skin painter (GDI+ on GDI memory device contexts) and its prepared pictures.
#pragma once

#include <windows.h>

#include <string>

#include "ui/gdiplus_win32.h"
#include "ui/win32_handles.h"

namespace orv {

struct ViewState;
struct TextStyle;

// Starts GDI+, sets scale and prepares every picture once; false selects the classic mode.
bool initSkin();
// Frees the pictures and stops GDI+; harmless when initSkin failed or never ran.
void shutdownSkin();
// Draws the whole skin window for one snapshot, off-screen, then in one block transfer.
void paintSkin(HDC dc, const ViewState& view);
// Copies the prepared background picture alone to the device context (the erase before
// the first paint).
void paintSkinBackground(HDC dc);

// A skin picture resampled to width x height (0: the picture's own size): the file when it
// exists and decodes, else the RCDATA resource resourceId (0: none); empty when neither.
gp::Bitmap loadSkinImage(const std::wstring& path, int resourceId, int width, int height);
// A new 32-bit premultiplied bitmap of exactly width x height, high-quality resampled;
// empty for a broken image or a size that is not positive.
gp::Bitmap scaleImage(Gdiplus::GpImage* image, int width, int height);

// What the tests look at: the prepared pictures' pixel sizes (0 x 0 when missing).
struct SkinImageInfo {
    int width = 0;
    int height = 0;
};
enum class SkinImage { Background, DownloadFill, InstallFill, YouTubeBanner, DiscordBanner, InstagramBanner };
SkinImageInfo skinImageInfo(SkinImage image);
// The drawn width in pixels of a single line of text in a style (after initSkin); 0 when
// it cannot be measured.
double skinTextWidth(const std::wstring& text, const TextStyle& style);

}  // namespace orv
