// The skin's layout in design units (a 1536 x 1024 design) and its colours. The hit test
// and the painter both read these, so a region is clicked exactly where it is drawn.
#pragma once

#include <cstdint>

namespace orv {

// {left, top, right, bottom}; right and bottom are exclusive.
struct DesignRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline constexpr int designWidth = 1536;
inline constexpr int designHeight = 1024;

// Design units to window pixels; set once by initSkin (0.4 to 1.0), 1 until then.
extern double scale;

// v x scale rounded to the nearest integer, halves away from zero.
int px(double v);

// True when the client point lies in the rectangle turned into pixels.
bool containsPoint(const DesignRect& rect, int x, int y);

// ARGB colour as the graphics library takes it.
constexpr std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}
// 0x00BBGGRR, the layout of a GDI COLORREF.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

// A text element: where, in which colour and size (font em-height in design units).
struct TextStyle {
    DesignRect rect;
    std::uint32_t color = 0;
    double size = 0;
    bool bold = false;
    bool alignRight = false;
    bool wrap = false;
};

namespace layout {

// ---- clickable regions
inline constexpr DesignRect play{1045, 785, 1496, 914};
inline constexpr DesignRect close{1477, 1, 1533, 53};
inline constexpr DesignRect minimize{1413, 1, 1469, 53};
inline constexpr DesignRect gear{1349, 1, 1405, 53};

inline constexpr DesignRect tabHome{16, 316, 221, 375};
inline constexpr DesignRect tabEvents{16, 376, 221, 435};
inline constexpr DesignRect tabCommunity{16, 436, 221, 495};
inline constexpr DesignRect tabSupport{16, 496, 221, 555};
inline constexpr DesignRect tabSettings{16, 556, 221, 615};

inline constexpr DesignRect iconDiscord{24, 952, 70, 998};
inline constexpr DesignRect iconInstagram{72, 952, 118, 998};
inline constexpr DesignRect iconYouTube{120, 952, 166, 998};

inline constexpr DesignRect bannerYouTube{262, 384, 770, 500};
inline constexpr DesignRect bannerDiscord{262, 512, 770, 628};
inline constexpr DesignRect bannerInstagram{262, 640, 770, 756};

inline constexpr DesignRect rowRendererDirectX{262, 384, 770, 436};
inline constexpr DesignRect rowRendererOpenGL{262, 444, 770, 496};
inline constexpr DesignRect rowAutoStart{262, 504, 770, 556};
inline constexpr DesignRect rowCheckFiles{262, 564, 770, 616};
inline constexpr DesignRect rowOpenFolder{262, 624, 770, 676};
inline constexpr DesignRect rowDownloadLimit{262, 684, 770, 736};
// In what the panel has left below the others: a slimmer row.
inline constexpr DesignRect rowUpdateChannel{262, 742, 770, 768};

inline constexpr DesignRect sendSupport{606, 662, 770, 710};

// ---- support form edit boxes (real child controls)
inline constexpr DesignRect contactEdit{262, 434, 770, 466};
inline constexpr DesignRect messageEdit{262, 476, 770, 648};
// Beside the message box, inside the panel: the scroll cue's track and thumb, shown only
// while the box holds more lines than it shows.
inline constexpr DesignRect messageScrollTrack{776, 478, 780, 646};
inline constexpr std::uint32_t scrollTrackFill = argb(255, 48, 30, 34);
inline constexpr std::uint32_t scrollThumbFill = argb(255, 200, 60, 64);
inline constexpr double editFontSize = 15;  // character height in design units
inline constexpr std::uint32_t editTextRgb = rgb(232, 228, 230);
inline constexpr std::uint32_t editBackgroundRgb = rgb(26, 20, 24);

// ---- content panel
inline constexpr DesignRect panel{240, 320, 790, 770};
inline constexpr std::uint32_t panelFill = argb(240, 10, 8, 10);
inline constexpr std::uint32_t panelOutline = argb(255, 96, 22, 26);

inline constexpr TextStyle tabTitle{{262, 330, 770, 368}, argb(255, 238, 228, 228), 20, true, false, false};
inline constexpr TextStyle panelText{{262, 380, 770, 760}, argb(255, 208, 200, 206), 15, false, false, true};
inline constexpr TextStyle supportHint{{262, 378, 770, 426}, argb(255, 208, 200, 206), 14, false, false, true};
inline constexpr TextStyle supportStatus{{262, 716, 770, 760}, argb(255, 232, 72, 72), 14, false, false, true};
// A delivered message: the same line in the panel's text colour, since it is no error.
inline constexpr TextStyle supportStatusSuccess{supportStatus.rect, panelText.color, 14, false, false, true};

inline constexpr std::uint32_t sendFill = argb(255, 150, 28, 32);
inline constexpr std::uint32_t sendFillSending = argb(255, 70, 40, 44);
inline constexpr std::uint32_t sendOutline = argb(255, 220, 70, 70);
inline constexpr TextStyle sendLabel{sendSupport, argb(255, 245, 245, 248), 17, true, false, false};
// The label sits centred in the button, clear of its edges.
inline constexpr int sendLabelInset = 10;
// The message's length near the limit, left of the send button.
inline constexpr TextStyle supportCount{{262, 662, 594, 710}, argb(255, 150, 140, 145), 14, false, true, false};

// ---- progress area
inline constexpr DesignRect downloadBar{241, 819, 986, 840};
inline constexpr DesignRect installBar{241, 884, 986, 905};
inline constexpr TextStyle downloadTitle{{240, 790, 640, 817}, argb(255, 232, 232, 236), 15, false, false, false};
inline constexpr TextStyle downloadDetail{{560, 790, 987, 817}, argb(255, 232, 232, 236), 15, false, true, false};
// With no detail beside it (the outcome after a job) the title may run to the bar's right
// end: the success text is longer than the title's own rectangle.
inline constexpr TextStyle downloadTitleAlone{
    {240, 790, downloadBar.right, 817}, downloadTitle.color, 15, false, false, false};
inline constexpr DesignRect errorCover{238, 816, 989, 843};
inline constexpr std::uint32_t errorCoverFill = argb(255, 2, 2, 2);
inline constexpr TextStyle errorText{{240, 788, 987, 845}, argb(255, 255, 120, 120), 15, false, false, true};
inline constexpr TextStyle installLabel{{240, 855, 640, 882}, argb(255, 232, 232, 236), 15, false, false, false};
inline constexpr TextStyle installPercent{{700, 855, 987, 882}, argb(255, 232, 232, 236), 15, false, true, false};
// With no percentage beside it (the recovery label after a failed job) the label may run
// to the bar's right end: within the label's own rectangle it was cut.
inline constexpr TextStyle installLabelAlone{
    {240, 855, installBar.right, 882}, installLabel.color, 15, false, false, false};
// Under the bars' right end, where the picture is plain: PAUSAR / CONTINUAR while a
// download runs or stands paused.
inline constexpr DesignRect pauseButton{826, 918, 986, 954};
inline constexpr std::uint32_t pauseFill = argb(255, 60, 22, 26);
inline constexpr std::uint32_t pauseOutline = argb(255, 200, 60, 64);
inline constexpr TextStyle pauseLabel{pauseButton, argb(255, 245, 245, 248), 15, true, false, false};
inline constexpr int pauseLabelInset = 10;
// Right-aligned; room on its left for the channel ("versão 42 (testes)").
inline constexpr TextStyle versionText{{1280, 964, 1512, 994}, argb(255, 130, 120, 120), 14, false, true, false};

// ---- overlays
inline constexpr std::uint32_t pressedOverlay = argb(70, 0, 0, 0);
inline constexpr std::uint32_t hoverOverlay = argb(36, 255, 255, 255);
inline constexpr std::uint32_t playHoverOverlay = argb(30, 255, 255, 255);
inline constexpr std::uint32_t playDisabledOverlay = argb(150, 0, 0, 0);
// The retry offered on the play button: its face inside the picture's border, redrawn in
// the picture's own gradient, and the label, as large as fits.
inline constexpr DesignRect retryFace{1052, 792, 1489, 907};
inline constexpr std::uint32_t retryFaceTop = argb(255, 222, 46, 48);
inline constexpr std::uint32_t retryFaceBottom = argb(255, 122, 10, 20);
inline constexpr std::uint32_t retryLabelColor = argb(255, 255, 246, 242);
inline constexpr double retryLabelMaxSize = 40;
inline constexpr int retryLabelInset = 24;
inline constexpr std::uint32_t tabSelectedOverlay = argb(70, 230, 40, 40);
inline constexpr std::uint32_t tabMarker = argb(255, 225, 40, 40);
inline constexpr int tabMarkerWidth = 4;
inline constexpr std::uint32_t homeDimOverlay = argb(140, 0, 0, 0);

// ---- settings rows (label at left + 18, mark up to right - 18)
inline constexpr std::uint32_t rowFill = argb(255, 22, 17, 21);
inline constexpr std::uint32_t rowOutline = argb(255, 60, 36, 40);
inline constexpr int rowLabelInset = 18;
inline constexpr double rowLabelSize = 16;
inline constexpr std::uint32_t rowLabelEnabled = argb(255, 232, 226, 228);
inline constexpr std::uint32_t rowLabelDisabled = argb(255, 120, 110, 115);
inline constexpr int rowMarkInset = 18;
inline constexpr double rowMarkSize = 18;
inline constexpr std::uint32_t markSelected = argb(255, 230, 70, 70);
inline constexpr std::uint32_t markUnselected = argb(255, 120, 110, 115);
// The marks are drawn as circles of this diameter (a "●" glyph came out 4 to 6 pixels):
// a filled one when selected, a ring of this width when not.
inline constexpr double markDiameter = 18;
inline constexpr double markRingWidth = 2.5;

// ---- community banner placeholders (no banner picture)
inline constexpr std::uint32_t bannerFill = argb(255, 26, 18, 22);
inline constexpr std::uint32_t bannerOutline = argb(255, 80, 30, 34);
inline constexpr int bannerTextInset = 22;
inline constexpr std::uint32_t bannerName = argb(255, 245, 245, 248);
inline constexpr double bannerNameSize = 24;
inline constexpr std::uint32_t bannerLink = argb(255, 150, 140, 145);
inline constexpr double bannerLinkSize = 15;
inline constexpr std::uint32_t bannerOpen = argb(255, 232, 72, 72);
inline constexpr double bannerOpenSize = 16;
inline constexpr int bannerOpenInset = 20;

// ---- prepared picture sizes come from these design rectangles
inline constexpr DesignRect background{0, 0, designWidth, designHeight};

}  // namespace layout

namespace classic {

// Classic mode, in pixels of a 640 x 400 client area; GDI colours.
inline constexpr int clientWidth = 640;
inline constexpr int clientHeight = 400;
inline constexpr std::uint32_t backgroundRgb = rgb(18, 20, 28);
inline constexpr std::uint32_t titleRgb = rgb(240, 150, 40);
inline constexpr std::uint32_t trackRgb = rgb(40, 44, 58);
inline constexpr std::uint32_t fillRgb = rgb(240, 150, 40);
inline constexpr std::uint32_t fillErrorRgb = rgb(200, 60, 60);
inline constexpr std::uint32_t statusRgb = rgb(230, 230, 235);
// The pause button: its right edge this far from the client's right (the bar's end), its
// top this far above the client's bottom, so it sits at the status line's right end.
inline constexpr int pauseRight = 140;
inline constexpr int pauseTop = 152;
inline constexpr int pauseWidth = 100;
inline constexpr int pauseHeight = 26;
// The status line stops this short of the button.
inline constexpr int pauseGap = 8;

}  // namespace classic

}  // namespace orv
