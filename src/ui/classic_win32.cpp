/*
 * Builds and paints the classic launcher window with plain GDI, and measures its texts in the same
 * fonts. createClassicControls fills classicResources and places the child controls; paintClassic
 * then takes its fonts and picture from there, so creation must come before painting. Each paint
 * composes a whole frame off screen from the current window state and copies it over in one go.
 * The two measuring functions at the end need no window, as measureText makes a font of its own.
 */
#include "ui/classic_win32.h"

#include <algorithm>
#include <string>

#include "launcher/preload_job.h"
#include "launcher/classic_view.h"
#include "launcher/settings.h"
#include "launcher/skin_layout.h"
#include "launcher/window_host.h"
#include "launcher/window_state.h"
#include "ui/win32_handles.h"

namespace orv {

namespace {

// The channel box: its left edge this far from the client's right edge, its top, its width.
constexpr int classicChannelRight = 170;
// Font heights (negative: the character height) of the status line and play button, and
// of the other controls.
constexpr int statusFontHeight = -17;
constexpr int controlFontHeight = -14;
constexpr int classicChannelTop = 14;
// With the box starting 170 pixels from the client's right edge, this width leaves a margin of 20.
constexpr int classicChannelWidth = 150;

struct ClassicResources {
    FontHandle statusFont;
    FontHandle controlFont;
    FontHandle titleFont;
    BitmapHandle background;
};

// One set for the whole process. Controls go on using a font after WM_SETFONT, so creating a
// second window's controls would replace fonts that the first window still uses.
ClassicResources classicResources;

// The caller owns the returned font. Drawn and measured text both get their fonts here, so a
// change of face or quality applies to both.
HFONT makeFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

HWND makeControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int x, int y, int width,
                 int height, int id, HFONT font) {
    // For a child window the menu argument carries the control's id, which comes back in
    // WM_COMMAND.
    HWND control = CreateWindowExW(0, className, text, style, x, y, width, height, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

// Only the type changes: GDI takes red from the lowest byte, so the values passed in are read in
// that order.
COLORREF colour(std::uint32_t value) { return static_cast<COLORREF>(value); }

void fill(HDC dc, const RECT& rect, std::uint32_t value) {
    BrushHandle brush(CreateSolidBrush(colour(value)));
    if (brush) FillRect(dc, &rect, brush.get());
}

// DrawText aligns to the bottom only on a single line: measure the wrapped text and
// place it so its last line sits on the bottom edge (its first line when it does not fit).
void drawBottomAligned(HDC dc, const std::wstring& text, RECT rect) {
    if (text.empty()) return;
    const UINT format = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;
    RECT measured = rect;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, format | DT_CALCRECT);
    int textHeight = measured.bottom - measured.top;
    RECT target = rect;
    // In a box from 100 to 148, text 20 high starts at 128 and ends on the bottom edge. Text 60
    // high would start at 88, so the top is held at 100 and the last lines are cut off.
    target.top = std::max(rect.top, rect.bottom - textHeight);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &target, format);
}

}  // namespace

void createClassicControls(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const int cw = client.right;
    const int ch = client.bottom;

    ClassicResources& r = classicResources;
    // The fonts must exist before the controls below, which are handed the raw handles.
    r.statusFont.reset(makeFont(statusFontHeight, FW_NORMAL));
    r.controlFont.reset(makeFont(controlFontHeight, FW_NORMAL));
    r.titleFont.reset(makeFont(-54, FW_BOLD));
    // The path is relative, so the picture is found only from the right current directory. If
    // loading fails the handle is null and paintClassic draws a plain background with a title
    // instead.
    r.background.reset(static_cast<HBITMAP>(LoadImageA(nullptr, "launcher-skin/background.bmp", IMAGE_BITMAP, 0, 0,
                                                       LR_LOADFROMFILE | LR_CREATEDIBSECTION)));

    // The parent clips its children out of its paint (WS_CLIPCHILDREN); the siblings keep
    // off each other too, so no frame of the window's own drawing covers a control.
    const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS;
    makeControl(window, L"BUTTON", L"JOGAR", buttonStyle, cw - 240, ch - 78, 200, 46,
                static_cast<int>(ClassicButton::Play), r.statusFont.get());
    // Runs from 40 to 190, ten pixels short of the renderer box at 200.
    makeControl(window, L"BUTTON", L"Verificar arquivos", buttonStyle, 40, ch - 66, 150, 30,
                static_cast<int>(ClassicButton::FileCheck), r.controlFont.get());
    // Right of the status line, above the bar's end; hidden until a download runs.
    makeControl(window, L"BUTTON", pauseLabel, WS_CHILD | WS_CLIPSIBLINGS, cw - classic::pauseRight,
                ch - classic::pauseTop, classic::pauseWidth, classic::pauseHeight,
                static_cast<int>(ClassicButton::Pause), r.controlFont.get());
    // The height of 120 includes the opened list; the closed box takes its height from the font.
    HWND renderer = makeControl(window, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | CBS_DROPDOWNLIST,
                                200, ch - 64, 130, 120, classicRendererBox, r.controlFont.get());
    if (renderer) {
        SendMessageW(renderer, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"DirectX"));
        SendMessageW(renderer, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"OpenGL"));
        // The index follows the order of the two additions above, so reordering them would show
        // the wrong choice. CB_SETCURSEL sends no CBN_SELCHANGE, so this does not look like a
        // user's selection.
        SendMessageW(renderer, CB_SETCURSEL, openGlChosen() ? 1 : 0, 0);
    }
    // The bottom row is full: the channel sits in the top right corner, its label drawn
    // beside it by paintClassic.
    HWND channel = makeControl(window, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | CBS_DROPDOWNLIST,
                               cw - classicChannelRight, classicChannelTop, classicChannelWidth, 120, classicChannelBox,
                               r.controlFont.get());
    if (channel) {
        SendMessageW(channel, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Estável"));
        SendMessageW(channel, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Testes"));
        // A stored channel other than testChannel shows as the first entry.
        SendMessageW(channel, CB_SETCURSEL, chosenChannel() == testChannel ? 1 : 0, 0);
    }
}

// Call this once the controls are gone or no longer drawn, since they do not keep copies of their
// fonts.
void destroyClassicResources() { classicResources = ClassicResources{}; }

void paintClassicBackground(HWND window, HDC dc) {
    if (!dc) return;
    RECT client{};
    GetClientRect(window, &client);
    fill(dc, client, classic::backgroundRgb);
}

void paintClassic(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (!dc) return;
    RECT client{};
    GetClientRect(window, &client);
    const int cw = client.right;
    const int ch = client.bottom;
    const ClassicResources& r = classicResources;

    // Made from the window's DC, because a new memory DC holds a monochrome bitmap and would give
    // a monochrome frame. It is declared before memory so that the DC is destroyed first and the
    // bitmap is not deleted while still selected.
    BitmapHandle frame(CreateCompatibleBitmap(dc, cw, ch));
    MemoryDc memory(dc);
    if (frame && memory) {
        memory.select(frame.get());
        HDC target = memory.get();
        SetBkMode(target, TRANSPARENT);

        BITMAP picture{};
        if (r.background && GetObjectW(r.background.get(), sizeof picture, &picture)) {
            MemoryDc source(dc);
            if (source) {
                source.select(r.background.get());
                SetStretchBltMode(target, HALFTONE);
                // HALFTONE stretching needs the brush origin set again after the mode is chosen,
                // or its pattern can be misaligned.
                SetBrushOrgEx(target, 0, 0, nullptr);
                StretchBlt(target, 0, 0, cw, ch, source.get(), 0, 0, picture.bmWidth, picture.bmHeight, SRCCOPY);
            }
        } else {
            fill(target, client, classic::backgroundRgb);
            HGDIOBJ previous = SelectObject(target, r.titleFont.get());
            SetTextColor(target, colour(classic::titleRgb));
            RECT title{0, 70, cw, 150};
            DrawTextW(target, L"ORV KELVANE", -1, &title, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(target, previous);
        }

        fill(target, RECT{40, ch - 118, cw - 40, ch - 100}, classic::trackRgb);
        // The full width is that of the track: for a client 800 wide it runs from 40 to 760, which
        // is 720.
        const int fillWidth = classicFillWidth(classicFraction(windowState, progress), cw - 80);
        if (fillWidth > 0) {
            fill(target, RECT{40, ch - 118, 40 + fillWidth, ch - 100},
                 classicBarFailed(windowState) ? classic::fillErrorRgb : classic::fillRgb);
        }

        HGDIOBJ previous = SelectObject(target, r.statusFont.get());
        SetTextColor(target, colour(classic::statusRgb));
        // Beside the pause button the line wraps short of it rather than run under it.
        const int statusRight =
            pauseControl() == PauseControl::None ? cw - 40 : cw - classic::pauseRight - classic::pauseGap;
        drawBottomAligned(target, classicStatusText(), RECT{40, ch - 170, statusRight, ch - 122});
        // The returned font is not kept, as previous already holds the DC's original one, restored
        // below.
        SelectObject(target, r.controlFont.get());
        // The label ends 8 pixels left of the channel box, and right alignment keeps it there
        // whatever its length.
        RECT channelLabel{cw - classicChannelRight - 240, classicChannelTop, cw - classicChannelRight - 8,
                          classicChannelTop + 24};
        DrawTextW(target, L"Canal de atualização:", -1, &channelLabel,
                  DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(target, previous);

        BitBlt(dc, 0, 0, cw, ch, target, 0, 0, SRCCOPY);
    }
    // Outside the block above, so BeginPaint is matched even when no frame could be made.
    EndPaint(window, &paint);
}

namespace {

// The text's box in a fresh font of the given height, on a screen-compatible DC.
SIZE measureText(const std::wstring& text, int fontHeight, UINT format, int width) {
    SIZE size{0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return size;
    HFONT font = makeFont(fontHeight, FW_NORMAL);
    HGDIOBJ previous = SelectObject(dc, font);
    // DT_CALCRECT draws nothing and fills in the bottom edge, so a height of 0 will do. The width
    // is the wrapping limit for DT_WORDBREAK; a single line replaces it with its own width.
    RECT box{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format | DT_CALCRECT | DT_NOPREFIX);
    size = SIZE{box.right - box.left, box.bottom - box.top};
    // A font still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
    return size;
}

}  // namespace

int classicStatusHeight(const std::wstring& text, int width) {
    // The wrapping flags must stay the same as in drawBottomAligned, or the measured height would
    // no longer match the painted text.
    return measureText(text, statusFontHeight, DT_LEFT | DT_WORDBREAK, width).cy;
}

int classicButtonTextWidth(const std::wstring& text, bool playButton) {
    return measureText(text, playButton ? statusFontHeight : controlFontHeight, DT_LEFT | DT_SINGLELINE, 100000).cx;
}

}  // namespace orv
