/*
 * Draws the launcher's skinned window: initSkin starts GDI+, fixes the scale and prepares pictures
 * at their final pixel size, and paintSkin then composes a frame from them and a ViewState. The
 * prepared pictures, the GDI+ token and the font families live in file-wide state that Painter and
 * the paint functions read, so initSkin has to succeed before painting and shutdownSkin ends their
 * use. A frame is built in a memory bitmap, starting with the background, then the bars and texts,
 * the panel with the current tab's content, the sidebar and the hover tints, and is copied to the
 * window in one step. Positions are kept in design units and turned into pixels while drawing.
 * Most failures of a drawing call leave out just that element and let the rest of the frame go on.
 */
#include "ui/skin_win32.h"

#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher/progress_text.h"
#include "launcher/skin_layout.h"
#include "launcher/skin_scale.h"
#include "launcher/text_fit.h"
#include "launcher/window_state.h"
#include "ui/gdiplus_win32.h"

namespace orv {

using namespace Gdiplus;

namespace {

// ---------------------------------------------------------------- prepared pictures

struct Skin {
    // Filled by GdiplusStartup and handed back to GdiplusShutdown. It has no meaning while started
    // is false, which is why shutdownSkin tests started and not the token.
    ULONG_PTR token = 0;
    bool started = false;
    // A GDI bitmap, unlike the fills and banners, because it is copied with BitBlt and not drawn
    // through GDI+.
    BitmapHandle background;
    // The fills and banners may be null after a successful initSkin. drawBar then draws nothing,
    // and drawBanner draws a box with texts in place of the picture.
    gp::Bitmap downloadFill;
    gp::Bitmap installFill;
    gp::Bitmap youTubeBanner;
    gp::Bitmap discordBanner;
    gp::Bitmap instagramBanner;
    // Font families are looked up once: the lookup walks the installed fonts.
    GpFontFamily* preferredFamily = nullptr;
    // Kept apart from the pointer so that a failed lookup is remembered too. Testing the pointer
    // alone would walk the fonts again for each text on a system without the family.
    bool preferredTried = false;
};

// The one set of prepared pictures, filled by initSkin, read while painting and emptied by
// shutdownSkin. Nothing here locks it, so these calls must not overlap on different threads.
Skin skin;
// The generic family stays for the whole process once it was needed.
GpFontFamily* genericFamily = nullptr;

// The text family: "Segoe UI", else the generic sans-serif one. Looked up once, while the
// skin is prepared: the lookup walks the installed fonts, which on a cold start took long
// enough to leave the new window black.
GpFontFamily* skinFontFamily() {
    // The flag is set before the attempt, so success and failure both count as tried until
    // shutdownSkin clears it.
    if (!skin.preferredTried) {
        skin.preferredTried = true;
        if (gdip().GdipCreateFontFamilyFromName(L"Segoe UI", nullptr, &skin.preferredFamily) != Ok) {
            skin.preferredFamily = nullptr;
        }
    }
    if (skin.preferredFamily) return skin.preferredFamily;
    // Unlike the preferred family this one is asked for again after a failure, since a null
    // pointer is the sole record of it. Callers must expect null: the text functions then draw
    // nothing or report a width of 0.
    if (!genericFamily && gdip().GdipGetGenericFontFamilySansSerif(&genericFamily) != Ok) genericFamily = nullptr;
    return genericFamily;
}

// Ids of raw data entries in the executable's own resources, which must match the ids they are
// embedded under. An id of 0 is taken by loadSkinImage to mean that no embedded picture exists.
constexpr int backgroundResource = 101;
constexpr int downloadFillResource = 102;
constexpr int installFillResource = 103;

// Both edges are converted and then subtracted, so a picture reaches from the pixel of its left
// edge to that of its right edge. Converting the difference instead could round to another size
// than the place it has to fill.
int width(const DesignRect& rect) { return px(rect.right) - px(rect.left); }
int height(const DesignRect& rect) { return px(rect.bottom) - px(rect.top); }

// Decodes an embedded picture and scales it with scaleImage. A wanted width or height of 0 keeps
// the picture's own measure on that axis. Null comes back for a missing or empty resource, failed
// memory or stream calls, and data that does not decode.
gp::Bitmap loadResourceImage(int resourceId, int wantedWidth, int wantedHeight) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!resource) return nullptr;
    DWORD size = SizeofResource(nullptr, resource);
    // Each step runs only if the one before gave something, so the single test on bytes below
    // covers an empty resource, a failed load and a failed lock. Resource memory belongs to the
    // module and is not freed here.
    HGLOBAL loaded = size ? LoadResource(nullptr, resource) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return nullptr;

    // The stream needs a movable block from GlobalAlloc, which a resource handle is not, so the
    // bytes are copied into one first.
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) return nullptr;
    void* target = GlobalLock(copy);
    if (!target) {
        GlobalFree(copy);
        return nullptr;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(copy);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last Release. Until this call
    // succeeds the block is still ours, hence the GlobalFree on failure here and none after it.
    if (FAILED(CreateStreamOnHGlobal(copy, TRUE, &stream))) {
        GlobalFree(copy);
        return nullptr;
    }
    gp::Bitmap result;
    GpBitmap* decoded = nullptr;
    if (gdip().GdipCreateBitmapFromStream(stream, &decoded) == Ok && decoded) {
        // Lives in this inner block so that it is gone before the stream is released below. The
        // scaled result has pixels of its own and does not depend on the stream.
        gp::Bitmap source(decoded);
        UINT ownWidth = 0;
        UINT ownHeight = 0;
        gdip().GdipGetImageWidth(source.get(), &ownWidth);
        gdip().GdipGetImageHeight(source.get(), &ownHeight);
        result = scaleImage(source.get(), wantedWidth ? wantedWidth : static_cast<int>(ownWidth),
                            wantedHeight ? wantedHeight : static_cast<int>(ownHeight));
    }
    // The decoded image reads from the stream: it goes first.
    stream->Release();
    return result;
}

// Returns true once GDI+ is running and token holds the value its shutdown needs. gdiplusApi() has
// to be tested before gdip() is used, because gdip() dereferences that pointer without a check.
bool startGraphics(ULONG_PTR& token) {
#ifdef ORV_SIMULATE_GRAPHICS_FAILURE
    // Test build of the classic mode: the graphics library "cannot start".
    (void)token;
    return false;
#else
    // Without System32's gdiplus.dll the library "cannot start" just the same.
    if (!gdiplusApi()) return false;
    GdiplusStartupInput input;  // version 1, no debug callback, background thread kept
    return gdip().GdiplusStartup(&token, &input, nullptr) == Ok;
#endif
}

// ---------------------------------------------------------------- drawing primitives

class Painter {
public:
    // Keeps the graphics pointer and a reference to the view without owning either, so both must
    // outlive the painter. paintSkin and skinTextWidth meet this by using it inside the scope of
    // both.
    Painter(GpGraphics* graphics, const ViewState& view) : graphics_(graphics), view_(view) {}

    // Keeps fractions instead of rounding to whole pixels. At a scale of 1.25 a rectangle from 10
    // to 30 starts at 12.5 and is 25 wide.
    static RectF scaled(const DesignRect& rect) {
        return RectF(static_cast<REAL>(rect.left * scale), static_cast<REAL>(rect.top * scale),
                     static_cast<REAL>((rect.right - rect.left) * scale),
                     static_cast<REAL>((rect.bottom - rect.top) * scale));
    }

    void fillRect(const DesignRect& rect, std::uint32_t color) {
        GpSolidFill* fill = nullptr;
        if (gdip().GdipCreateSolidFill(color, &fill) != Ok) return;
        gp::Brush brush(fill);
        RectF r = scaled(rect);
        gdip().GdipFillRectangle(graphics_, brush.get(), r.X, r.Y, r.Width, r.Height);
    }

    void strokeRect(const DesignRect& rect, std::uint32_t color) {
        GpPen* created = nullptr;
        // The pen is one pixel wide at any scale, so outlines stay thin on a large skin. GDI+ puts
        // the right and bottom lines at X + Width and Y + Height, on the edge of an equally sized
        // fill and not inside it.
        if (gdip().GdipCreatePen1(color, 1.0f, UnitPixel, &created) != Ok) return;
        gp::Pen pen(created);
        RectF r = scaled(rect);
        gdip().GdipDrawRectangle(graphics_, pen.get(), r.X, r.Y, r.Width, r.Height);
    }

    // Two layouts share this function. Wrapped text starts at the top of the rectangle and breaks
    // at words; a single line is centred vertically and shortened to the width. The size is in
    // design units and becomes pixels here, so 14 at a scale of 1.5 asks for a 21 pixel font,
    // whatever the DPI of the device context.
    void drawText(const std::wstring& text, const DesignRect& rect, bool alignRight, std::uint32_t color, double size,
                  bool wrap, bool bold) {
        if (text.empty()) return;
        GpFontFamily* family = fontFamily();
        if (!family) return;
        GpFont* createdFont = nullptr;
        if (gdip().GdipCreateFont(family, static_cast<REAL>(size * scale), bold ? FontStyleBold : FontStyleRegular,
                                  UnitPixel, &createdFont) != Ok) {
            return;
        }
        gp::Font font(createdFont);
        GpStringFormat* createdFormat = nullptr;
        if (gdip().GdipCreateStringFormat(wrap ? 0 : StringFormatFlagsNoWrap, LANG_NEUTRAL, &createdFormat) != Ok)
            return;
        gp::StringFormat format(createdFormat);
        gdip().GdipSetStringFormatAlign(format.get(), alignRight ? StringAlignmentFar : StringAlignmentNear);
        gdip().GdipSetStringFormatLineAlign(format.get(), wrap ? StringAlignmentNear : StringAlignmentCenter);
        gdip().GdipSetStringFormatTrimming(format.get(), wrap ? StringTrimmingWord : StringTrimmingEllipsisCharacter);
        GpSolidFill* fill = nullptr;
        if (gdip().GdipCreateSolidFill(color, &fill) != Ok) return;
        gp::Brush brush(fill);
        RectF layout = scaled(rect);
        // Only text with a line break takes the line-by-line path; a wrapped text without one is
        // laid out by a single GdipDrawString call.
        if (wrap && text.find(L'\n') != std::wstring::npos) {
            drawParagraphs(text, layout, font.get(), format.get(), brush.get());
            return;
        }
        // The format's trimming is kept for Windows, but the cut is ours: wine ignores it.
        const std::wstring shown = wrap ? text : fitSingleLine(text, layout.Width, [&](const std::wstring& candidate) {
            // Candidates are measured with the font, format and height the final draw uses. A
            // failed measurement gives 0, which passes for a text that fits.
            return measuredWidth(candidate, font.get(), format.get(), layout.Height);
        });
        gdip().GdipDrawString(graphics_, shown.c_str(), static_cast<INT>(shown.size()), font.get(), &layout,
                              format.get(), brush.get());
    }

    // Wrapped text line by line: GDI+ under wine draws two line breaks as one, so the empty
    // lines between a panel's sections vanished. Each line is laid out on its own, below
    // the height the one before took; an empty line takes the height of one line.
    void drawParagraphs(const std::wstring& text, const RectF& layout, GpFont* font, GpStringFormat* format,
                        GpBrush* brush) {
        // Lower limit for the whole text. The loop stops once y reaches it, so the height passed
        // for a line, bottom - y, stays above zero.
        const REAL bottom = layout.Y + layout.Height;
        const REAL lineHeight = measuredHeight(L"Ag", font, format, layout.Width);
        REAL y = layout.Y;
        std::size_t start = 0;
        // The comparison includes text.size(), so an empty line after a final break is counted,
        // and substr accepts that position. For "A\n\nB" the starts are 0, 2 and 3, giving "A", an
        // empty line and "B"; start then becomes 5, past the size of 4, and the loop ends.
        while (start <= text.size() && y < bottom) {
            std::size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) end = text.size();
            const std::wstring line = text.substr(start, end - start);
            start = end + 1;
            if (line.empty()) {
                y += lineHeight;
                continue;
            }
            RectF box(layout.X, y, layout.Width, bottom - y);
            gdip().GdipDrawString(graphics_, line.c_str(), static_cast<INT>(line.size()), font, &box, format, brush);
            const REAL height = measuredHeight(line, font, format, layout.Width);
            // A failed measurement gives 0, and without the fallback the next line would be drawn
            // over this one. Should lineHeight be 0 as well, y stands still, but start still moves
            // on and the loop ends.
            y += height > 0 ? height : lineHeight;
        }
    }

    // Height of a text wrapped at the width, as GdipDrawString lays it out.
    REAL measuredHeight(const std::wstring& text, GpFont* font, GpStringFormat* format, REAL width) {
        // The height is large enough not to cut the text, so the result is what the text needs at
        // this width and not what is left of the panel. The font and format must be the ones used
        // for drawing, or the line breaks could differ.
        RectF unlimited(0, 0, width, 1.0e6f);
        RectF bounds;
        if (gdip().GdipMeasureString(graphics_, text.c_str(), static_cast<INT>(text.size()), font, &unlimited, format,
                                     &bounds, nullptr, nullptr) != Ok) {
            return 0;
        }
        return bounds.Height;
    }

    // A circle of the diameter (design units) centred at the point.
    void fillCircle(double centreX, double centreY, double diameter, std::uint32_t color) {
        GpSolidFill* fill = nullptr;
        if (gdip().GdipCreateSolidFill(color, &fill) != Ok) return;
        gp::Brush brush(fill);
        // GDI+ wants the upper left corner of the box around the ellipse, so half the diameter is
        // taken off the centre. At a scale of 1, a circle of diameter 12 centred at 100 starts at
        // 94.
        const REAL d = static_cast<REAL>(diameter * scale);
        gdip().GdipFillEllipse(graphics_, brush.get(), static_cast<REAL>(centreX * scale) - d / 2,
                               static_cast<REAL>(centreY * scale) - d / 2, d, d);
    }

    // The face of a button redrawn as a vertical gradient.
    void fillGradient(const DesignRect& rect, std::uint32_t top, std::uint32_t bottom) {
        RectF r = scaled(rect);
        GpLineGradient* created = nullptr;
        // The brush rectangle is the one filled below, so the two colours land on its top and
        // bottom edges. The flipped tiling mirrors the gradient beyond that rectangle; with plain
        // tiling, a fractional edge could show a line of the opposite colour.
        if (gdip().GdipCreateLineBrushFromRect(&r, top, bottom, LinearGradientModeVertical, WrapModeTileFlipXY,
                                               &created) != Ok) {
            return;
        }
        gp::Brush brush(created);
        gdip().GdipFillRectangle(graphics_, brush.get(), r.X, r.Y, r.Width, r.Height);
    }

    // One bold line centred in the rectangle, at the largest size up to maxSize (design
    // units, in steps of one) whose width fits inside the horizontal inset.
    void drawFittedCentred(const std::wstring& text, const DesignRect& rect, int inset, std::uint32_t color,
                           double maxSize) {
        GpFontFamily* family = fontFamily();
        if (!family || text.empty()) return;
        RectF layout = scaled(rect);
        // Width left for the text in pixels, with the inset taken off both sides. A rectangle 100
        // wide with an inset of 10 leaves 80 design units, or 120 pixels at a scale of 1.5.
        const double room = (rect.right - rect.left - 2 * inset) * scale;
        GpStringFormat* createdFormat = nullptr;
        if (gdip().GdipCreateStringFormat(StringFormatFlagsNoWrap, LANG_NEUTRAL, &createdFormat) != Ok) return;
        gp::StringFormat format(createdFormat);
        gdip().GdipSetStringFormatAlign(format.get(), StringAlignmentCenter);
        gdip().GdipSetStringFormatLineAlign(format.get(), StringAlignmentCenter);
        // Tries the sizes downwards and draws at the first that fits, building a new font for each
        // try. From 10 the tries are 10, 9 and 8. A maxSize below 8 draws nothing, and a whole
        // number is needed for the steps to land on 8 exactly.
        for (double size = maxSize; size >= 8; size -= 1) {
            GpFont* createdFont = nullptr;
            if (gdip().GdipCreateFont(family, static_cast<REAL>(size * scale), FontStyleBold, UnitPixel,
                                      &createdFont) != Ok) {
                return;
            }
            gp::Font font(createdFont);
            // Size 8 is taken without measuring, so a label that is too wide even then is drawn
            // and not dropped. A width of 0 from a failed measurement counts as fitting.
            if (size > 8 && measuredWidth(text, font.get(), format.get(), layout.Height) > room) continue;
            GpSolidFill* fill = nullptr;
            if (gdip().GdipCreateSolidFill(color, &fill) != Ok) return;
            gp::Brush brush(fill);
            gdip().GdipDrawString(graphics_, text.c_str(), static_cast<INT>(text.size()), font.get(), &layout,
                                  format.get(), brush.get());
            return;
        }
    }

    // Width in pixels of a single line of the style, as drawText lays it out; 0 unmeasured.
    double styleWidth(const std::wstring& text, const TextStyle& style) {
        // Measures with the same font size, weight and height that drawText would use for the
        // style. style.wrap is not looked at: the text is measured as one line even if the style
        // would wrap it.
        GpFontFamily* family = fontFamily();
        GpFont* createdFont = nullptr;
        if (!family ||
            gdip().GdipCreateFont(family, static_cast<REAL>(style.size * scale),
                                  style.bold ? FontStyleBold : FontStyleRegular, UnitPixel, &createdFont) != Ok) {
            return 0;
        }
        gp::Font font(createdFont);
        GpStringFormat* createdFormat = nullptr;
        if (gdip().GdipCreateStringFormat(StringFormatFlagsNoWrap, LANG_NEUTRAL, &createdFormat) != Ok) return 0;
        gp::StringFormat format(createdFormat);
        return measuredWidth(text, font.get(), format.get(), scaled(style.rect).Height);
    }

    // Width of a single line as GdipDrawString lays it out with the same font and format.
    double measuredWidth(const std::wstring& text, GpFont* font, GpStringFormat* format, REAL height) {
        // The width is practically unlimited so that the text is neither wrapped nor trimmed while
        // it is measured; with the real width, the result could not show by how much a text is too
        // wide.
        RectF unlimited(0, 0, 1.0e6f, height);
        RectF bounds;
        if (gdip().GdipMeasureString(graphics_, text.c_str(), static_cast<INT>(text.size()), font, &unlimited, format,
                                     &bounds, nullptr, nullptr) != Ok) {
            return 0;  // unmeasured: drawn as it is
        }
        return bounds.Width;
    }

    void drawText(const std::wstring& text, const TextStyle& style) {
        drawText(text, style.rect, style.alignRight, style.color, style.size, style.wrap, style.bold);
    }

    // Grows from the left and shows the left part of the fill, never a squeezed copy.
    void drawBar(GpBitmap* image, double fraction, const DesignRect& rect) {
        // Written as a negated comparison so that a fraction that is not a number is turned away
        // together with zero and negative values. Values above 1 are cut to a full bar on the next
        // line.
        if (!image || !(fraction > 0)) return;
        double f = std::min(fraction, 1.0);
        UINT imageWidth = 0;
        UINT imageHeight = 0;
        gdip().GdipGetImageWidth(image, &imageWidth);
        gdip().GdipGetImageHeight(image, &imageHeight);
        INT shown = skinBarPixels(f, static_cast<int>(imageWidth));
        // Source and target have the same size, so the fill is copied pixel for pixel. With shown
        // at 100 of 400 pixels, the left 100 columns appear and the rest is left out. This relies
        // on initSkin having scaled the picture to the bar, since its own height is used and not
        // the rectangle's.
        gdip().GdipDrawImageRectRectI(graphics_, image, px(rect.left), px(rect.top), shown,
                                      static_cast<INT>(imageHeight), 0, 0, shown, static_cast<INT>(imageHeight),
                                      UnitPixel, nullptr, nullptr, nullptr);
    }

    void drawImage(GpBitmap* image, const DesignRect& rect) {
        RectF r = scaled(rect);
        gdip().GdipDrawImageRect(graphics_, image, r.X, r.Y, r.Width, r.Height);
    }

    // The pressed or hovered look of a region's element.
    void overlay(const DesignRect& rect, HitRegion region, std::uint32_t hoverColor = layout::hoverOverlay) {
        int code = static_cast<int>(region);
        // Pressed is tested first, so an element that is both pressed and hovered gets one tint
        // and not two on top of each other. An element in neither state is left as it was drawn.
        if (view_.pressedRegion == code) {
            fillRect(rect, layout::pressedOverlay);
        } else if (view_.hoverRegion == code) {
            fillRect(rect, hoverColor);
        }
    }

    // None is for rows that carry out an action or show a value; the other two are the states of a
    // choice.
    enum class Mark { None, Selected, NotSelected };

    // Draws the row from back to front: fill, outline, label, mark and then the tint, which
    // therefore covers the label and mark too. A disabled row gets the disabled label colour and
    // no tint, so it does not react to the mouse.
    void drawSettingRow(const DesignRect& rect, HitRegion region, const std::wstring& label, Mark mark, bool enabled) {
        fillRect(rect, layout::rowFill);
        strokeRect(rect, layout::rowOutline);
        drawText(label, DesignRect{rect.left + layout::rowLabelInset, rect.top, rect.right, rect.bottom}, false,
                 enabled ? layout::rowLabelEnabled : layout::rowLabelDisabled, layout::rowLabelSize, false, false);
        if (mark != Mark::None) {
            // Circles, not the glyphs "●" and "○": those came out 4 to 6 pixels wide.
            const double d = layout::markDiameter;
            // The circle's right edge ends rowMarkInset before the row's right edge, the same line
            // at which the value texts in paintContent end.
            const double x = rect.right - layout::rowMarkInset - d / 2;
            const double y = (rect.top + rect.bottom) / 2.0;
            if (mark == Mark::Selected) {
                fillCircle(x, y, d, layout::markSelected);
            } else {
                fillCircle(x, y, d, layout::markUnselected);
                // The ring is a full disc with a smaller one in the row's colour on top. A
                // diameter of 12 and a ring width of 2 give an inner disc of 8, which leaves 2 on
                // each side.
                fillCircle(x, y, d - 2 * layout::markRingWidth, layout::rowFill);
            }
        }
        if (enabled) overlay(rect, region);
    }

    void drawBanner(GpBitmap* image, const DesignRect& rect, const wchar_t* name, const wchar_t* linkText,
                    HitRegion region) {
        if (image) {
            drawImage(image, rect);
        } else {
            fillRect(rect, layout::bannerFill);
            strokeRect(rect, layout::bannerOutline);
            // The two text bands overlap around the middle to bring the lines closer together, as
            // each text is centred in its own band. In a banner from 100 to 160 the middle is 130;
            // the name gets 100 to 136 and the link 126 to 160, so their centres are 25 apart
            // instead of the 30 that plain halves would give.
            int mid = rect.top + (rect.bottom - rect.top) / 2;
            drawText(name, DesignRect{rect.left + layout::bannerTextInset, rect.top, rect.right, mid + 6}, false,
                     layout::bannerName, layout::bannerNameSize, false, true);
            drawText(linkText, DesignRect{rect.left + layout::bannerTextInset, mid - 4, rect.right, rect.bottom}, false,
                     layout::bannerLink, layout::bannerLinkSize, false, false);
            drawText(L"ABRIR \u203A",
                     DesignRect{rect.left, rect.top, rect.right - layout::bannerOpenInset, rect.bottom}, true,
                     layout::bannerOpen, layout::bannerOpenSize, false, true);
        }
        overlay(rect, region);
    }

private:
    static GpFontFamily* fontFamily() { return skinFontFamily(); }

    GpGraphics* graphics_;
    const ViewState& view_;
};

// Draws the inside of the panel for the current tab, on top of the panel fill from paintSkin. A
// currentTab that matches no case leaves the panel empty.
void paintContent(Painter& painter, const ViewState& view) {
    using Mark = Painter::Mark;
    const Tab tab = static_cast<Tab>(view.currentTab);
    switch (tab) {
        case Tab::Home:
        case Tab::Events:
            painter.drawText(tabTitle(tab), layout::tabTitle);
            painter.drawText(tab == Tab::Home ? view.homeText : view.eventsText, layout::panelText);
            break;
        case Tab::Community:
            painter.drawText(tabTitle(tab), layout::tabTitle);
            painter.drawBanner(skin.youTubeBanner.get(), layout::bannerYouTube, L"YouTube", youTubeLinkText,
                               HitRegion::LinkYouTube);
            painter.drawBanner(skin.discordBanner.get(), layout::bannerDiscord, L"Discord", discordLinkText,
                               HitRegion::LinkDiscord);
            painter.drawBanner(skin.instagramBanner.get(), layout::bannerInstagram, L"Instagram", instagramLinkText,
                               HitRegion::LinkInstagram);
            break;
        case Tab::Support:
            painter.drawText(tabTitle(tab), layout::tabTitle);
            painter.drawText(
                L"Conte o problema ou a sugestão. A mensagem chega no e-mail da equipe; deixe um contato "
                L"se quiser resposta.",
                layout::supportHint);
            painter.fillRect(layout::sendSupport, view.supportSending ? layout::sendFillSending : layout::sendFill);
            painter.strokeRect(layout::sendSupport, layout::sendOutline);
            // The text of the sending state is longer, so both go through the fitting draw, which
            // lowers the size where needed. While sending, the button also gets no hover or
            // pressed tint.
            painter.drawFittedCentred(view.supportSending ? L"ENVIANDO..." : L"ENVIAR", layout::sendSupport,
                                      layout::sendLabelInset, layout::sendLabel.color, layout::sendLabel.size);
            if (!view.supportSending) painter.overlay(layout::sendSupport, HitRegion::SendSupport);
            // A message shown during sending uses the success style as well, so progress does not
            // look like an error.
            painter.drawText(view.supportStatusText, view.supportStatusIsSuccess || view.supportSending
                                                         ? layout::supportStatusSuccess
                                                         : layout::supportStatus);
            painter.drawText(view.supportCountText, layout::supportCount);
            if (view.messageThumb.shown) {
                const DesignRect& track = layout::messageScrollTrack;
                const double height = track.bottom - track.top;
                painter.fillRect(track, layout::scrollTrackFill);
                // The thumb's ends are fractions of the track height. The top is rounded down and
                // the bottom to the nearest pixel unit: on a track from 100 to 190, a thumb of
                // 0.25 to 0.75 runs from 122.5 to 167.5 and is drawn from 122 to 168.
                painter.fillRect(
                    DesignRect{track.left, static_cast<int>(track.top + height * view.messageThumb.top), track.right,
                               static_cast<int>(track.top + height * view.messageThumb.bottom + 0.5)},
                    layout::scrollThumbFill);
            }
            break;
        case Tab::Settings:
            painter.drawText(tabTitle(tab), layout::tabTitle);
            painter.drawSettingRow(layout::rowRendererDirectX, HitRegion::RendererDirectX,
                                   L"Gráficos: DirectX (recomendado)", view.openGl ? Mark::NotSelected : Mark::Selected,
                                   true);
            painter.drawSettingRow(layout::rowRendererOpenGL, HitRegion::RendererOpenGL, L"Gráficos: OpenGL",
                                   view.openGl ? Mark::Selected : Mark::NotSelected, true);
            painter.drawSettingRow(layout::rowAutoStart, HitRegion::AutoStart,
                                   L"Abrir o jogo automaticamente quando estiver pronto",
                                   view.autoStart ? Mark::Selected : Mark::NotSelected, true);
            painter.drawSettingRow(layout::rowCheckFiles, HitRegion::CheckFiles,
                                   view.updateRunning ? L"Verificar arquivos (aguarde a atualização atual)"
                                                      : L"Verificar arquivos do jogo",
                                   Mark::None, !view.updateRunning);
            painter.drawSettingRow(layout::rowOpenFolder, HitRegion::OpenFolder, L"Abrir a pasta do jogo", Mark::None,
                                   true);
            // Its value where the other rows have their mark; a click takes the next choice.
            painter.drawSettingRow(layout::rowDownloadLimit, HitRegion::DownloadLimit, L"Limite de download",
                                   Mark::None, true);
            // Drawn after its row because the row's fill would cover it; it also lies above the
            // row's hover tint. The right edge is moved in by rowMarkInset to line up with the
            // marks.
            painter.drawText(
                view.downloadLimit + L"  \u203A",
                DesignRect{layout::rowDownloadLimit.left, layout::rowDownloadLimit.top,
                           layout::rowDownloadLimit.right - layout::rowMarkInset, layout::rowDownloadLimit.bottom},
                true, layout::markSelected, layout::rowLabelSize, false, false);
            painter.drawSettingRow(layout::rowUpdateChannel, HitRegion::UpdateChannel, L"Canal de atualização",
                                   Mark::None, true);
            painter.drawText(
                view.channel + L"  \u203A",
                DesignRect{layout::rowUpdateChannel.left, layout::rowUpdateChannel.top,
                           layout::rowUpdateChannel.right - layout::rowMarkInset, layout::rowUpdateChannel.bottom},
                true, layout::markSelected, layout::rowLabelSize, false, false);
            break;
    }
}

// Adds the selection look and the mouse tints over tabs that are already part of the background
// picture. That picture shows home as selected, so home needs painting when it is not the current
// tab, and another tab when it is.
void paintSidebar(Painter& painter, const ViewState& view) {
    struct Entry {
        Tab tab;
        const DesignRect& rect;
        HitRegion region;
    };
    const Entry entries[] = {
        {Tab::Home, layout::tabHome, HitRegion::TabHome},
        {Tab::Events, layout::tabEvents, HitRegion::TabEvents},
        {Tab::Community, layout::tabCommunity, HitRegion::TabCommunity},
        {Tab::Support, layout::tabSupport, HitRegion::TabSupport},
        {Tab::Settings, layout::tabSettings, HitRegion::TabSettings},
    };
    const int home = static_cast<int>(Tab::Home);
    for (const Entry& entry : entries) {
        const int tab = static_cast<int>(entry.tab);
        // Home is left out because the background already carries its selected look; a second
        // highlight would add to it.
        if (tab == view.currentTab && tab != home) {
            painter.fillRect(entry.rect, layout::tabSelectedOverlay);
            painter.fillRect(DesignRect{entry.rect.left, entry.rect.top, entry.rect.left + layout::tabMarkerWidth,
                                        entry.rect.bottom},
                             layout::tabMarker);
        }
        // The background shows home selected; another tab takes that look away.
        if (tab == home && view.currentTab != home) painter.fillRect(entry.rect, layout::homeDimOverlay);
        painter.overlay(entry.rect, entry.region);
    }
}

}  // namespace

// ---------------------------------------------------------------- pictures

gp::Bitmap scaleImage(GpImage* image, int wantedWidth, int wantedHeight) {
    // Makes a new bitmap of exactly the wanted size and leaves the source untouched. Null or a
    // size of zero or less gives null, as does a failure to read the source's size, create the
    // target or draw.
    if (!image || wantedWidth <= 0 || wantedHeight <= 0) return nullptr;
    UINT sourceWidth = 0;
    UINT sourceHeight = 0;
    if (gdip().GdipGetImageWidth(image, &sourceWidth) != Ok || gdip().GdipGetImageHeight(image, &sourceHeight) != Ok ||
        sourceWidth == 0 || sourceHeight == 0) {
        return nullptr;
    }
    GpBitmap* created = nullptr;
    // With no pixel buffer and a stride of 0, GDI+ allocates the pixels itself and they live as
    // long as the bitmap. Premultiplied alpha keeps the colour of fully transparent pixels from
    // bleeding into the edges during resampling.
    if (gdip().GdipCreateBitmapFromScan0(wantedWidth, wantedHeight, 0, PixelFormat32bppPARGB, nullptr, &created) !=
        Ok) {
        return nullptr;
    }
    gp::Bitmap result(created);
    GpGraphics* context = nullptr;
    if (gdip().GdipGetImageGraphicsContext(result.get(), &context) != Ok) return nullptr;
    gp::Graphics graphics(context);
    gdip().GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic);
    // Takes pixel centres into account while sampling; with the default mode the enlarged picture
    // would be shifted by half a pixel.
    gdip().GdipSetPixelOffsetMode(graphics.get(), PixelOffsetModeHighQuality);
    GpImageAttributes* createdAttributes = nullptr;
    if (gdip().GdipCreateImageAttributes(&createdAttributes) != Ok) return nullptr;
    gp::ImageAttributes attributes(createdAttributes);
    // Mirrored edges instead of transparent black at the borders of the resampling.
    gdip().GdipSetImageAttributesWrapMode(attributes.get(), WrapModeTileFlipXY, 0, FALSE);
    if (gdip().GdipDrawImageRectRectI(graphics.get(), image, 0, 0, wantedWidth, wantedHeight, 0, 0,
                                      static_cast<INT>(sourceWidth), static_cast<INT>(sourceHeight), UnitPixel,
                                      attributes.get(), nullptr, nullptr) != Ok) {
        return nullptr;
    }
    return result;
}

// Takes the file if it can be decoded and scaled, else the embedded picture, else null. A wanted
// size of 0 keeps the picture's own on that axis, and the two axes are independent: a 200 by 80
// picture asked for as 0 by 40 becomes 200 by 40. Relative paths are resolved against the current
// folder of the process.
gp::Bitmap loadSkinImage(const std::wstring& path, int resourceId, int wantedWidth, int wantedHeight) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        GpBitmap* loaded = nullptr;
        if (gdip().GdipCreateBitmapFromFile(path.c_str(), &loaded) == Ok && loaded) {
            gp::Bitmap source(loaded);
            UINT ownWidth = 0;
            UINT ownHeight = 0;
            gdip().GdipGetImageWidth(source.get(), &ownWidth);
            gdip().GdipGetImageHeight(source.get(), &ownHeight);
            gp::Bitmap scaled = scaleImage(source.get(), wantedWidth ? wantedWidth : static_cast<int>(ownWidth),
                                           wantedHeight ? wantedHeight : static_cast<int>(ownHeight));
            if (scaled) return scaled;
        }
    }
    // A file that does not decode counts as missing.
    if (resourceId == 0) return nullptr;
    return loadResourceImage(resourceId, wantedWidth, wantedHeight);
}

// The order matters: GDI+ first, then the scale, then the pictures, which are resampled once to
// their final size. Returns false when GDI+ cannot start or no background can be prepared; a
// missing fill or banner does not count as a failure.
bool initSkin() {
    if (!startGraphics(skin.token)) return false;
    skin.started = true;

    ScreenMetrics screen;
    if (HDC dc = GetDC(nullptr)) {
        screen.haveDpi = true;
        screen.dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(nullptr, dc);
    }
    // Filled in beforehand so that a failed query still leaves a usable work area for skinScale.
    RECT work{0, 0, 1366, 728};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    screen.workLeft = work.left;
    screen.workTop = work.top;
    screen.workRight = work.right;
    screen.workBottom = work.bottom;
    // Has to be set before the sizes below are computed. A later change would leave the prepared
    // pictures at the old size while the drawing code used the new scale.
    scale = skinScale(screen);

    const int fullWidth = px(designWidth);
    const int fullHeight = px(designHeight);
    // The two file attempts pass 0 as resource id so that a missing PNG leads on to the JPG. With
    // the resource id here, the embedded picture would win before the JPG was tried.
    gp::Bitmap background = loadSkinImage(L"launcher-skin\\background.png", 0, fullWidth, fullHeight);
    if (!background) background = loadSkinImage(L"launcher-skin\\background.jpg", 0, fullWidth, fullHeight);
    if (!background) background = loadSkinImage(std::wstring(), backgroundResource, fullWidth, fullHeight);
    HBITMAP converted = nullptr;
    // The conversion blends transparent parts of the picture onto opaque black, since the BitBlt
    // used for painting copies pixels without looking at alpha.
    if (!background || gdip().GdipCreateHBITMAPFromBitmap(background.get(), &converted, 0xFF000000) != Ok ||
        !converted) {
        shutdownSkin();
        return false;
    }
    skin.background.reset(converted);
    // The converted bitmap has its own copy of the pixels, so the GDI+ one is released now instead
    // of staying in memory until the end of the function.
    background.reset();

    skin.downloadFill = loadSkinImage(L"launcher-skin\\fill-download.png", downloadFillResource,
                                      width(layout::downloadBar), height(layout::downloadBar));
    skin.installFill = loadSkinImage(L"launcher-skin\\fill-install.png", installFillResource, width(layout::installBar),
                                     height(layout::installBar));
    skin.youTubeBanner = loadSkinImage(L"launcher-skin\\banner-youtube.png", 0, width(layout::bannerYouTube),
                                       height(layout::bannerYouTube));
    skin.discordBanner = loadSkinImage(L"launcher-skin\\banner-discord.png", 0, width(layout::bannerDiscord),
                                       height(layout::bannerDiscord));
    skinFontFamily();
    skin.instagramBanner = loadSkinImage(L"launcher-skin\\banner-instagram.png", 0, width(layout::bannerInstagram),
                                         height(layout::bannerInstagram));
    return true;
}

// Gives back the pictures and the preferred font family before GdiplusShutdown, as GDI+ objects
// must not be released after it. A second call, or one after a failed start, finds null handles
// and started false and does nothing. Clearing preferredTried lets a later initSkin look the
// family up again.
void shutdownSkin() {
    skin.downloadFill.reset();
    skin.installFill.reset();
    skin.youTubeBanner.reset();
    skin.discordBanner.reset();
    skin.instagramBanner.reset();
    skin.background.reset();
    if (skin.preferredFamily) gdip().GdipDeleteFontFamily(skin.preferredFamily);
    skin.preferredFamily = nullptr;
    skin.preferredTried = false;
    if (skin.started) {
        // Objects of the library die with it; the generic family must be asked again.
        genericFamily = nullptr;
        gdip().GdiplusShutdown(skin.token);
        skin.started = false;
    }
}

// Reports the pixel size of a prepared picture; a picture that was not loaded gives the untouched
// default values. The background is asked through GDI and the others through GDI+, following the
// kind of bitmap each is kept as.
SkinImageInfo skinImageInfo(SkinImage image) {
    SkinImageInfo info;
    if (image == SkinImage::Background) {
        BITMAP bitmap{};
        if (skin.background && GetObjectW(skin.background.get(), sizeof bitmap, &bitmap)) {
            info.width = bitmap.bmWidth;
            info.height = bitmap.bmHeight;
        }
        return info;
    }
    GpBitmap* bitmap = nullptr;
    switch (image) {
        case SkinImage::DownloadFill:
            bitmap = skin.downloadFill.get();
            break;
        case SkinImage::InstallFill:
            bitmap = skin.installFill.get();
            break;
        case SkinImage::YouTubeBanner:
            bitmap = skin.youTubeBanner.get();
            break;
        case SkinImage::DiscordBanner:
            bitmap = skin.discordBanner.get();
            break;
        case SkinImage::InstagramBanner:
            bitmap = skin.instagramBanner.get();
            break;
        // Already answered above; listed so that the switch names each picture kind.
        case SkinImage::Background:
            break;
    }
    if (!bitmap) return info;
    UINT w = 0;
    UINT h = 0;
    gdip().GdipGetImageWidth(bitmap, &w);
    gdip().GdipGetImageHeight(bitmap, &h);
    info.width = static_cast<int>(w);
    info.height = static_cast<int>(h);
    return info;
}

// ---------------------------------------------------------------- the paint

void paintSkinBackground(HDC dc) {
    // Copies the bare background straight to the device context, without texts, state or any GDI+
    // call. Does nothing when the skin has not been prepared.
    if (!dc || !skin.background) return;
    MemoryDc source(dc);
    if (!source) return;
    source.select(skin.background.get());
    BitBlt(dc, 0, 0, px(designWidth), px(designHeight), source.get(), 0, 0, SRCCOPY);
}

// Composes the frame off screen and copies it over at the end, so the window does not flicker
// through the separate layers. If the memory bitmap or its device context cannot be made, the
// window keeps what it showed.
void paintSkin(HDC dc, const ViewState& view) {
    const int fullWidth = px(designWidth);
    const int fullHeight = px(designHeight);
    // The frame outlives the device context it is selected into.
    BitmapHandle frame(CreateCompatibleBitmap(dc, fullWidth, fullHeight));
    if (!frame) return;
    MemoryDc memory(dc);
    if (!memory) return;
    memory.select(frame.get());
    {
        MemoryDc source(dc);
        if (source && skin.background) {
            source.select(skin.background.get());
            BitBlt(memory.get(), 0, 0, fullWidth, fullHeight, source.get(), 0, 0, SRCCOPY);
        }
    }

    GpGraphics* created = nullptr;
    // If GDI+ cannot draw here, the block is skipped and the plain background is still copied to
    // the window below.
    if (gdip().GdipCreateFromHDC(memory.get(), &created) == Ok && created) {
        gp::Graphics graphics(created);
        gdip().GdipSetTextRenderingHint(graphics.get(), TextRenderingHintClearTypeGridFit);
        gdip().GdipSetSmoothingMode(graphics.get(), SmoothingModeAntiAlias);
        Painter painter(graphics.get(), view);

        // An error takes the place of the download bar and its texts; the install bar, version and
        // buttons are drawn either way.
        if (!view.errorText.empty()) {
            painter.fillRect(layout::errorCover, layout::errorCoverFill);
            painter.drawText(view.errorText, layout::errorText);
        } else {
            painter.drawBar(skin.downloadFill.get(), view.downloadFraction, layout::downloadBar);
            // The title has a second style for when there is no detail text beside it. An empty
            // detail needs no test of its own on the next call, since drawText returns at once for
            // empty text.
            painter.drawText(view.downloadTitle,
                             view.downloadDetail.empty() ? layout::downloadTitleAlone : layout::downloadTitle);
            painter.drawText(view.downloadDetail, layout::downloadDetail);
        }
        painter.drawBar(skin.installFill.get(), view.installFraction, layout::installBar);
        painter.drawText(view.installLabel,
                         view.installPercent.empty() ? layout::installLabelAlone : layout::installLabel);
        painter.drawText(view.installPercent, layout::installPercent);
        painter.drawText(view.versionText, layout::versionText);
        if (view.pauseControl != PauseControl::None) {
            painter.fillRect(layout::pauseButton, layout::pauseFill);
            painter.strokeRect(layout::pauseButton, layout::pauseOutline);
            painter.drawFittedCentred(view.pauseControl == PauseControl::Pause ? pauseLabel : continueLabel,
                                      layout::pauseButton, layout::pauseLabelInset, layout::pauseLabel.color,
                                      layout::pauseLabel.size);
            painter.overlay(layout::pauseButton, HitRegion::Pause);
        }

        // The panel comes before its content, which would otherwise be painted over.
        painter.fillRect(layout::panel, layout::panelFill);
        painter.strokeRect(layout::panel, layout::panelOutline);
        paintContent(painter, view);
        paintSidebar(painter, view);

        // The retry face is painted when a retry is offered and play is not allowed. If both are
        // set, play wins and the picture's own button stays visible.
        if (view.retryOffered && !view.playAllowed) {
            // The picture's "JOGAR" would promise a game that is not there.
            painter.fillGradient(layout::retryFace, layout::retryFaceTop, layout::retryFaceBottom);
            painter.drawFittedCentred(retryLabel, layout::retryFace, layout::retryLabelInset, layout::retryLabelColor,
                                      layout::retryLabelMaxSize);
        }
        // Either state makes the button react to the mouse; with neither it is darkened and gets
        // no tint. This comes after the retry face so that the tint lies on top of it.
        if (view.playAllowed || view.retryOffered) {
            painter.overlay(layout::play, HitRegion::Play, layout::playHoverOverlay);
        } else {
            painter.fillRect(layout::play, layout::playDisabledOverlay);
        }
        painter.overlay(layout::close, HitRegion::Close);
        painter.overlay(layout::minimize, HitRegion::Minimize);
        painter.overlay(layout::gear, HitRegion::Gear);
        // These icons share their regions with the banners of the community tab, so with that tab
        // open, hovering over one tints both.
        painter.overlay(layout::iconDiscord, HitRegion::LinkDiscord);
        painter.overlay(layout::iconInstagram, HitRegion::LinkInstagram);
        painter.overlay(layout::iconYouTube, HitRegion::LinkYouTube);
    }
    // The GDI+ graphics object ended with the block above, so its drawing has reached the bitmap
    // before the bitmap is copied.
    BitBlt(dc, 0, 0, fullWidth, fullHeight, memory.get(), 0, 0, SRCCOPY);
}

// Measures a text as paintSkin would draw it, without needing a window: the device context is made
// for the screen, and the text rendering hint is the same because it changes the widths. Returns 0
// when nothing could be measured, so callers cannot tell that case from an empty text.
double skinTextWidth(const std::wstring& text, const TextStyle& style) {
    MemoryDc memory(nullptr);
    if (!memory) return 0;
    GpGraphics* created = nullptr;
    if (gdip().GdipCreateFromHDC(memory.get(), &created) != Ok || !created) return 0;
    gp::Graphics graphics(created);
    gdip().GdipSetTextRenderingHint(graphics.get(), TextRenderingHintClearTypeGridFit);
    // The painter keeps a reference to its view, so an empty one is named here and outlives the
    // temporary painter; measuring does not read it.
    const ViewState none;
    return Painter(graphics.get(), none).styleWidth(text, style);
}

}  // namespace orv
