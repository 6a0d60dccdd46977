// The skin painter with real GDI+ (under wine in our runs): which pictures are used, how
// they are prepared, and what lands where on the painted frame.
#include "ui/skin_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "launcher/skin_layout.h"
#include "launcher/window_state.h"
#include "testing/launcher_globals.h"
#include "testing/temp_dir.h"

namespace orv {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using orv::testing::TempGameDir;
using orv::testing::writeFile;

// Fixed class ids, so writePicture can name its encoder directly instead of searching the
// installed ones by type.
const CLSID pngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const CLSID jpegEncoder = {0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Colour channels from 0 to 255, kept as signed ints so that closeTo can subtract them in either
// order.
struct Rgb {
    int r, g, b;
};

// GDI+ for the picture writers, independent of initSkin's own start.
class GdiplusSession {
public:
    // Nothing is read back from the start (nullptr), which is allowed because the default input
    // leaves GDI+ its own background thread.
    GdiplusSession() {
        GdiplusStartupInput input;
        GdiplusStartup(&token_, &input, nullptr);
    }
    // GDI+ objects made during the session have to be released before this runs.
    ~GdiplusSession() { GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

// Writes a one-colour picture in the encoder's format. The ASSERT macros return from this helper
// alone, so after a failure the calling test runs on with the failure already recorded. The
// session is declared first and therefore ends last, after the bitmap is disposed.
void writePicture(const std::wstring& path, int width, int height, ARGB colour, const CLSID& encoder) {
    GdiplusSession session;
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    GpGraphics* graphics = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &graphics), Ok);
    // Clear replaces the pixels outright and does not blend, so the file holds exactly this
    // colour, alpha included.
    GdipGraphicsClear(graphics, colour);
    GdipDeleteGraphics(graphics);
    ASSERT_EQ(GdipSaveImageToFile(bitmap, path.c_str(), &encoder, nullptr), Ok);
    GdipDisposeImage(bitmap);
}

void writePng(const std::wstring& path, int width, int height, ARGB colour) {
    writePicture(path, width, height, colour, pngEncoder);
}

// Packs the channels in GDI+ order, alpha in the top byte: opaque(0, 200, 0) gives 0xFF00C800. The
// arguments must lie in 0 to 255, since a larger one would run into the channel above it.
constexpr ARGB opaque(int r, int g, int b) {
    return 0xFF000000u | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | static_cast<ARGB>(b);
}

// A painted frame that the test can read pixel by pixel.
class Frame {
public:
    // The frame's size comes from px, so the tests make a Frame after initSkin has set the scale.
    // The section gives GDI a surface to draw on and the test a plain pointer to the same pixels.
    Frame() : width_(px(designWidth)), height_(px(designHeight)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        previous_ = SelectObject(dc_, bitmap_);
    }
    ~Frame() {
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first. The memory behind bits_ belongs to the section and goes with it.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    void paint(const ViewState& view) { paintSkin(dc_, view); }
    // Rows of 32-bit pixels need no padding, so a row is width_ * 4 bytes: in a frame 10 wide,
    // pixel (2, 1) starts at byte (1 * 10 + 2) * 4 = 48. The bytes lie as blue, green, red,
    // unused, hence the reversed indices. There is no bounds check; the point must be inside the
    // frame.
    Rgb at(int x, int y) const {
        const unsigned char* p = bits_ + (static_cast<std::size_t>(y) * width_ + x) * 4;
        return Rgb{p[2], p[1], p[0]};
    }
    // Design point to pixel.
    Rgb atDesign(double x, double y) const { return at(px(x), px(y)); }

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    unsigned char* bits_ = nullptr;
};

::testing::AssertionResult closeTo(Rgb actual, Rgb expected, int tolerance = 2) {
    // The tolerance applies to each channel by itself. The default of 2 absorbs the rounding
    // differences between GDI+ blending and the integer arithmetic in over().
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b
                                         << "), expected (" << expected.r << ", " << expected.g << ", " << expected.b
                                         << ")";
}

// alpha-blend of an ARGB overlay over an opaque colour
Rgb over(Rgb below, int a, Rgb colour) {
    // Adding 127 before the division rounds to the nearest value. Black at alpha 150 over a blue
    // of 200 gives (0 * 150 + 200 * 105 + 127) / 255 = 82.
    auto mix = [a](int top, int bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
    return Rgb{mix(colour.r, below.r), mix(colour.g, below.g), mix(colour.b, below.b)};
}

// One distinct colour per picture, so that a sampled pixel tells which picture it came from. These
// must stay equal to the colours that writeSolidSkin puts in the files.
const Rgb backgroundColour{0, 0, 200};
const Rgb downloadColour{0, 200, 0};
const Rgb installColour{200, 200, 0};

// Gives each test its own game folder with an empty launcher-skin folder in it, and stops the
// painter afterwards even when the test failed halfway. The tests add the pictures they need and
// then call initSkin themselves, because the pictures are read at that moment.
class Skin : public ::testing::Test {
protected:
    void SetUp() override {
        orv::testing::resetLauncherGlobals();
        // A relative name, while skinFile builds an absolute one: both mean the same folder
        // because the temporary game folder is the current directory during the test.
        CreateDirectoryA("launcher-skin", nullptr);
    }
    void TearDown() override {
        // The pictures go before the globals are reset and before the game member, destroyed after
        // TearDown, takes the folder away.
        shutdownSkin();
        orv::testing::resetLauncherGlobals();
    }
    std::wstring skinFile(const wchar_t* name) { return game.dir().path().wstring() + L"\\launcher-skin\\" + name; }
    // The fills have the bar's design size, 986 - 241 = 745 by 840 - 819 = 21. The small
    // background is stretched to the whole window, which does not matter for a single colour.
    void writeSolidSkin() {
        writePng(skinFile(L"background.png"), 64, 48, opaque(0, 0, 200));
        writePng(skinFile(L"fill-download.png"), 745, 21, opaque(0, 200, 0));
        writePng(skinFile(L"fill-install.png"), 745, 21, opaque(200, 200, 0));
    }

    TempGameDir game;
};

TEST_F(Skin, WithoutAnyBackgroundTheClassicModeIsChosen) {
    // Undoes what SetUp made; the call works because the folder is still empty.
    RemoveDirectoryA("launcher-skin");
    EXPECT_FALSE(initSkin());  // this test program carries no built-in pictures
    // The second call is the one in TearDown.
    shutdownSkin();            // twice is harmless
}

// The source sizes differ from the wanted ones on purpose, even in shape: the upright 40 x 90
// banner must come out as a wide one. Matching sizes below therefore prove that the pictures were
// resampled to their places.
TEST_F(Skin, BackgroundJpegAloneIsUsedAndEverythingIsPreparedAtItsPixelSize) {
    writePicture(skinFile(L"background.jpg"), 300, 200, opaque(90, 10, 10), jpegEncoder);
    writePng(skinFile(L"fill-download.png"), 100, 5, opaque(0, 200, 0));
    writePng(skinFile(L"banner-discord.png"), 40, 90, opaque(10, 10, 10));
    ASSERT_TRUE(initSkin());
    // Just the range is checked here, and the sizes below go through px, so the test holds for
    // whatever scale initSkin settles on.
    EXPECT_GE(scale, 0.4);
    EXPECT_LE(scale, 1.0);

    SkinImageInfo background = skinImageInfo(SkinImage::Background);
    EXPECT_EQ(background.width, px(1536));
    EXPECT_EQ(background.height, px(1024));
    SkinImageInfo fill = skinImageInfo(SkinImage::DownloadFill);
    // The size is the distance between two rounded edges, not a rounded 745. If halves round up, a
    // scale of 0.5 puts the edges at 493 and 121, which are 372 apart, while 745 by itself would
    // give 373.
    EXPECT_EQ(fill.width, px(986) - px(241));
    EXPECT_EQ(fill.height, px(840) - px(819));
    SkinImageInfo banner = skinImageInfo(SkinImage::DiscordBanner);
    EXPECT_EQ(banner.width, px(770) - px(262));
    EXPECT_EQ(banner.height, px(628) - px(512));
    // Missing files without a built-in picture stay missing.
    EXPECT_EQ(skinImageInfo(SkinImage::InstallFill).width, 0);
    EXPECT_EQ(skinImageInfo(SkinImage::YouTubeBanner).width, 0);
}

// Both files exist in the first half, blue PNG and red JPEG, so the colour of a bare background
// point tells which was taken. In the second half the PNG still exists but cannot be decoded, and
// the choice must fall through to the JPEG.
TEST_F(Skin, PngIsPreferredAndABrokenOneCountsAsMissing) {
    writePicture(skinFile(L"background.jpg"), 30, 20, opaque(200, 0, 0), jpegEncoder);
    writePng(skinFile(L"background.png"), 30, 20, opaque(0, 0, 200));
    ASSERT_TRUE(initSkin());
    {
        Frame frame;
        frame.paint(ViewState{});
        EXPECT_TRUE(closeTo(frame.atDesign(1200, 200), backgroundColour));
    }
    // The pictures are prepared once per start, so the replaced file is not seen until the painter
    // is stopped and started again.
    shutdownSkin();

    writeFile("launcher-skin/background.png", "not a picture at all");
    ASSERT_TRUE(initSkin());
    Frame frame;
    frame.paint(ViewState{});
    // JPEG is lossy, so the red may come back slightly changed; hence the wider tolerance.
    EXPECT_TRUE(closeTo(frame.atDesign(1200, 200), Rgb{200, 0, 0}, 12));  // the JPEG
}

// Enlarges one side (7 to 301) and shrinks the other (5 to 3) in a single call, so both directions
// of the resampling are covered. The two bitmaps are locals and are freed before TearDown stops
// GDI+.
TEST_F(Skin, ScaledPictureHasExactlyTheSizeAndOpaqueEdges) {
    writePng(skinFile(L"background.png"), 7, 5, opaque(255, 0, 0));
    ASSERT_TRUE(initSkin());  // GDI+ running
    gp::Bitmap source = loadSkinImage(skinFile(L"background.png"), 0, 0, 0);
    ASSERT_TRUE(source);
    UINT w = 0;
    UINT h = 0;
    GdipGetImageWidth(source.get(), &w);
    GdipGetImageHeight(source.get(), &h);
    EXPECT_EQ(w, 7u);  // 0 asks for the picture's own size
    EXPECT_EQ(h, 5u);

    gp::Bitmap scaled = scaleImage(source.get(), 301, 3);
    ASSERT_TRUE(scaled);
    GdipGetImageWidth(scaled.get(), &w);
    GdipGetImageHeight(scaled.get(), &h);
    EXPECT_EQ(w, 301u);
    EXPECT_EQ(h, 3u);
    PixelFormat format = 0;
    GdipGetImagePixelFormat(scaled.get(), &format);
    EXPECT_EQ(format, PixelFormat32bppPARGB);
    // Two opposite corners and the middle. The corners are where a resampling filter reaches past
    // the source picture and could mix in transparency, so the comparison is exact there, alpha
    // included.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{300, 2}, std::pair{150, 1}}) {
        ARGB pixel = 0;
        GdipBitmapGetPixel(scaled.get(), x, y, &pixel);
        EXPECT_EQ(pixel, opaque(255, 0, 0)) << x << "," << y;  // no blending with transparent black
    }
    // Zero and negative sizes are refused here, whereas loadSkinImage takes 0 as the picture's own
    // size.
    EXPECT_FALSE(scaleImage(source.get(), 0, 10));
    EXPECT_FALSE(scaleImage(source.get(), 10, -1));
    // With no file and resource id 0 there is nothing left to fall back on.
    EXPECT_FALSE(loadSkinImage(skinFile(L"missing.png"), 0, 10, 10));
}

// What the bars, overlays and panels leave on the frame.
TEST_F(Skin, PaintPutsEveryElementInItsPlace) {
    writeSolidSkin();
    ASSERT_TRUE(initSkin());
    const int barLeft = px(241);
    const int barWidth = px(986) - px(241);
    // A row inside the download bar, which spans 819 to 840 in design units.
    const int downloadRow = px(829);
    const int installRow = px(894);

    // One painted state and one pixel to look at. The lambdas capture nothing, which is what lets
    // them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*arrange)(ViewState&);
        int x, y;  // pixels
        Rgb expected;
    };
    // Works out to (9, 8, 21): the dark panel is slightly transparent, so a little of the blue
    // background shows through.
    const Rgb panel = over(backgroundColour, 240, Rgb{10, 8, 10});
    const Rgb row{22, 17, 21};
    // Positions on the bars are computed in pixels from barLeft and barWidth, because the edge
    // cases are about single columns. At full scale 0.001 of 745 is 0.745 of a pixel, yet one
    // column must be drawn. The half-full case looks two columns inside the end, at 372 - 2 = 370,
    // to stay clear of rounding at the edge.
    const Case cases[] = {
        {"sliver of 0.001 is one pixel", [](ViewState& v) { v.downloadFraction = 0.001; }, barLeft, downloadRow,
         downloadColour},
        {"... and no more", [](ViewState& v) { v.downloadFraction = 0.001; }, barLeft + 1, downloadRow,
         backgroundColour},
        {"fraction 0 draws nothing", [](ViewState& v) { v.downloadFraction = 0; }, barLeft, downloadRow,
         backgroundColour},
        {"1.5 fills the bar", [](ViewState& v) { v.downloadFraction = 1.5; }, barLeft + barWidth - 1, downloadRow,
         downloadColour},
        {"... not beyond it", [](ViewState& v) { v.downloadFraction = 1.5; }, barLeft + barWidth, downloadRow,
         backgroundColour},
        {"half the install bar", [](ViewState& v) { v.installFraction = 0.5; }, barLeft + barWidth / 2 - 2, installRow,
         installColour},
        {"error covers the download bar",
         [](ViewState& v) {
             // The bar is full, so its green would show at this point if the error's box were not
             // painted over it.
             v.downloadFraction = 1;
             v.errorText = L"X";
         },
         px(900), downloadRow, Rgb{2, 2, 2}},
        {"the install bar stays under an error",
         [](ViewState& v) {
             // The error takes the download row alone; the install fill must still be visible
             // below it.
             v.installFraction = 1;
             v.errorText = L"X";
         },
         barLeft + 10, installRow, installColour},
        {"play dimmed while not allowed", [](ViewState&) {}, px(1270), px(850), over(backgroundColour, 150, {0, 0, 0})},
        {"play hovered",
         [](ViewState& v) {
             v.playAllowed = true;
             v.hoverRegion = static_cast<int>(HitRegion::Play);
         },
         px(1270), px(850), over(backgroundColour, 30, {255, 255, 255})},
        {"play pressed",
         [](ViewState& v) {
             // Hovered and pressed at once: the pressed shade replaces the hover. Red and green
             // stay at 0 and blue drops to 145; a white hover layer underneath would have raised
             // red and green.
             v.playAllowed = true;
             v.hoverRegion = static_cast<int>(HitRegion::Play);
             v.pressedRegion = static_cast<int>(HitRegion::Play);
         },
         px(1270), px(850), over(backgroundColour, 70, {0, 0, 0})},
        {"play allowed, untouched", [](ViewState& v) { v.playAllowed = true; }, px(1270), px(850), backgroundColour},
        {"content panel", [](ViewState&) {}, px(700), px(700), panel},
        {"selected tab", [](ViewState& v) { v.currentTab = static_cast<int>(Tab::Events); }, px(150), px(420),
         over(backgroundColour, 70, {230, 40, 40})},
        {"its marker strip", [](ViewState& v) { v.currentTab = static_cast<int>(Tab::Events); }, px(17) + 1, px(420),
         Rgb{225, 40, 40}},
        {"home dimmed when another tab shows", [](ViewState& v) { v.currentTab = static_cast<int>(Tab::Events); },
         px(150), px(360), over(backgroundColour, 140, {0, 0, 0})},
        {"home untouched on home", [](ViewState&) {}, px(150), px(360), backgroundColour},
        {"hovered close button", [](ViewState& v) { v.hoverRegion = static_cast<int>(HitRegion::Close); }, px(1505),
         px(27), over(backgroundColour, 36, {255, 255, 255})},
        {"pressed link icon", [](ViewState& v) { v.pressedRegion = static_cast<int>(HitRegion::LinkDiscord); }, px(47),
         px(975), over(backgroundColour, 70, {0, 0, 0})},
        {"disabled settings row ignores the hover",
         [](ViewState& v) {
             // While an update runs the row keeps its plain (22, 17, 21) even under the mouse.
             v.currentTab = static_cast<int>(Tab::Settings);
             v.updateRunning = true;
             v.hoverRegion = static_cast<int>(HitRegion::CheckFiles);
         },
         px(764), px(590), row},
        {"enabled settings row shows the hover",
         [](ViewState& v) {
             // The same point as in the case before, now lightened to (55, 51, 54).
             v.currentTab = static_cast<int>(Tab::Settings);
             v.hoverRegion = static_cast<int>(HitRegion::CheckFiles);
         },
         px(764), px(590), over(row, 36, {255, 255, 255})},
        {"banner placeholder on the community tab",
         [](ViewState& v) { v.currentTab = static_cast<int>(Tab::Community); }, px(600), px(400), Rgb{26, 18, 22}},
        {"send button while sending",
         [](ViewState& v) {
             // The hover is set too, so this also shows that a button busy sending does not
             // lighten.
             v.currentTab = static_cast<int>(Tab::Support);
             v.supportSending = true;
             v.hoverRegion = static_cast<int>(HitRegion::SendSupport);
         },
         px(760), px(705), Rgb{70, 40, 44}},
        {"send button hovered",
         [](ViewState& v) {
             v.currentTab = static_cast<int>(Tab::Support);
             v.hoverRegion = static_cast<int>(HitRegion::SendSupport);
         },
         px(760), px(705), over(Rgb{150, 28, 32}, 36, {255, 255, 255})},
    };
    // Each case starts from a default ViewState and a new frame, so nothing drawn for one case can
    // satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewState view;
        c.arrange(view);
        Frame frame;
        frame.paint(view);
        EXPECT_TRUE(closeTo(frame.at(c.x, c.y), c.expected));
    }
}

// Counts the pixels of a design rectangle that differ from the colour behind the text.
int inkIn(const Frame& frame, const DesignRect& rect, Rgb behind) {
    // The edges are converted with px and the right and bottom ones are left out, as in a GDI
    // rectangle. The colour behind must be uniform over the whole rectangle, or the background
    // itself counts as ink. The tolerance of 6 ignores the faintest smoothed edges of the letters.
    int count = 0;
    for (int y = px(rect.top); y < px(rect.bottom); ++y) {
        for (int x = px(rect.left); x < px(rect.right); ++x) {
            if (!closeTo(frame.at(x, y), behind, 6)) ++count;
        }
    }
    return count;
}

// The limit of 20 pixels is far below what a word covers: it proves that something was drawn there
// without depending on the font's exact shapes. The checks for 0 are the strict ones.
TEST_F(Skin, TextsAreDrawnWhereTheirRectanglesAre) {
    writeSolidSkin();
    ASSERT_TRUE(initSkin());
    const Rgb panel = over(backgroundColour, 240, Rgb{10, 8, 10});
    ViewState view;
    view.versionText = L"versão 12";
    Frame frame;
    frame.paint(view);
    EXPECT_GT(inkIn(frame, DesignRect{262, 330, 770, 368}, panel), 20);  // "INÍCIO"
    EXPECT_GT(inkIn(frame, DesignRect{1380, 964, 1512, 994}, backgroundColour), 20);
    EXPECT_EQ(inkIn(frame, DesignRect{262, 380, 770, 760}, panel), 0);  // empty home text

    // A long error wraps inside its own rectangle and never spills onto the install row.
    view.errorText = std::wstring(40, L'W') + L" " + std::wstring(40, L'W') + L" " + std::wstring(40, L'W');
    // A new frame, so that the ink counted below comes from the error alone and not from the first
    // paint.
    Frame wrapped;
    wrapped.paint(view);
    EXPECT_GT(inkIn(wrapped, DesignRect{240, 788, 987, 845}, Rgb{2, 2, 2}), 20);
    EXPECT_EQ(inkIn(wrapped, DesignRect{240, 850, 987, 905}, backgroundColour), 0);
}

// The preload's label takes the install row's label slot: at its longest it is measured
// whole inside that rectangle, with no ellipsis.
TEST_F(Skin, ThePreloadLabelFitsTheInstallRow) {
    writeSolidSkin();
    ASSERT_TRUE(initSkin());
    const std::wstring longest = L"PRÉ-CARREGANDO A ATUALIZAÇÃO: 100%";
    const double width = skinTextWidth(longest, layout::installLabel);
    EXPECT_GT(width, 0.0);
    // skinTextWidth answers in pixels while the rectangle is in design units, so the rectangle is
    // scaled before comparing.
    EXPECT_LE(width, (layout::installLabel.rect.right - layout::installLabel.rect.left) * scale);
    // Guards the check above: if the measurement were cut off at the rectangle's width, any text
    // at all would seem to fit.
    EXPECT_GT(skinTextWidth(longest + longest, layout::installLabel), width);  // it does measure
}

// The version with the test channel beside it, at its longest, fits its rectangle; the
// channel row's label and value fit their row.
TEST_F(Skin, TheVersionWithItsChannelAndTheChannelRowFit) {
    writeSolidSkin();
    ASSERT_TRUE(initSkin());
    const double version = skinTextWidth(L"versão 1000000000 (testes)", layout::versionText);
    EXPECT_GT(version, 0.0);
    EXPECT_LE(version, (layout::versionText.rect.right - layout::versionText.rect.left) * scale);
    // Built from the row's own rectangle and the common label size, so that label and value are
    // measured in the same style.
    const TextStyle row{layout::rowUpdateChannel, 0, layout::rowLabelSize, false, false, false};
    // The label and the value share one line, so their widths are added and compared with the row
    // less its inset on both sides.
    const double both = skinTextWidth(L"Canal de atualização", row) + skinTextWidth(L"Estável  \u203A", row);
    EXPECT_LE(both,
              (layout::rowUpdateChannel.right - layout::rowUpdateChannel.left - 2 * layout::rowLabelInset) * scale);

    ViewState view;
    view.currentTab = static_cast<int>(Tab::Settings);
    view.channel = L"Testes";
    Frame frame;
    frame.paint(view);
    // Paints the row as well, since the measurements alone would not show that the settings tab
    // draws it.
    EXPECT_GT(inkIn(frame, layout::rowUpdateChannel, Rgb{22, 17, 21}), 20);
}

// The single-line texts of the progress rows at their longest, each measured whole inside
// the rectangle it is drawn in, at the largest scale: the titles of every stage (alone
// where no detail stands beside them), the success line, the recovery label (no
// percentage beside it), the retry and pause lines and the slowest download line in the
// download detail, and the pause control's labels inside their button.
TEST_F(Skin, TheProgressRowsTextsFitTheirPlaces) {
    writeSolidSkin();
    ASSERT_TRUE(initSkin());
    // Overrides the scale that initSkin chose. The pictures were prepared for that earlier scale,
    // so this test just measures and does not paint.
    scale = 1.0;
    // The style is held by reference: it has to outlive the table, which the layout constants and
    // the local pauseRoom do.
    struct Row {
        std::wstring text;
        const TextStyle& style;
    };
    // The pause button narrowed by the label's inset on both sides, which is the room its two
    // labels really have.
    const TextStyle pauseRoom{{layout::pauseButton.left + layout::pauseLabelInset, layout::pauseButton.top,
                               layout::pauseButton.right - layout::pauseLabelInset, layout::pauseButton.bottom},
                              0,
                              layout::pauseLabel.size,
                              true,
                              false,
                              false};
    // Variable parts stand at their widest, such as nines in each digit place or 100%. A new or
    // longer text for these rows belongs in this table beside the style it is drawn with.
    const Row rows[] = {
        {L"PROCURANDO ATUALIZAÇÕES...", layout::downloadTitleAlone},
        {L"CONFERINDO OS ARQUIVOS DO JOGO...", layout::downloadTitle},
        {L"BAIXANDO ARQUIVOS...", layout::downloadTitle},
        {L"PAUSANDO...", layout::downloadTitle},
        {L"PAUSADO", layout::downloadTitle},
        {L"DOWNLOAD CONCLUÍDO", layout::downloadTitleAlone},
        {L"ATUALIZAÇÃO 1000000 INSTALADA: 100000 ARQUIVO(S), 99999.9 MB BAIXADOS.", layout::downloadTitleAlone},
        {L"JOGO ATUALIZADO (VERSÃO 1000000000).", layout::downloadTitleAlone},
        {L"100%", layout::downloadDetail},
        {L"INSTALANDO...", layout::installLabel},
        {L"FINALIZANDO...", layout::installLabel},
        {L"PRONTO", layout::installLabel},
        {L"100%", layout::installPercent},
        {L"VOCÊ AINDA PODE JOGAR COM A VERSÃO INSTALADA", layout::installLabelAlone},
        {L"9999.9 de 9999.9 MB", layout::downloadDetail},
        {pauseLabel, pauseRoom},
        {continueLabel, pauseRoom},
        {L"Sem conexão com o servidor. Nova tentativa em 120 s...", layout::downloadDetail},
        {L"O servidor está ocupado. Nova tentativa em 120 s...", layout::downloadDetail},
        {L"Sem conexão com o servidor. Tentando novamente...", layout::downloadDetail},
        // Ten gigabytes at the slowest speed in KB/s, and a slow link's longest estimate.
        {L"9999.9 de 9999.9 MB  \u2014  999 KB/s  \u2014  faltam 9 h 59 min", layout::downloadDetail},
        {L"999.9 de 999.9 MB  \u2014  9 KB/s  \u2014  faltam 99 h 59 min", layout::downloadDetail},
    };
    for (const Row& row : rows) {
        const double width = skinTextWidth(row.text, row.style);
        EXPECT_GT(width, 0.0);
        EXPECT_LE(width, (row.style.rect.right - row.style.rect.left) * scale)
            << std::string(row.text.begin(), row.text.end());
    }
    // A title and the detail drawn right-aligned beside it share one row: together they
    // leave a gap between them.
    const std::pair<std::wstring, std::wstring> rowsShared[] = {
        {L"BAIXANDO ARQUIVOS...", L"Sem conexão com o servidor. Nova tentativa em 120 s..."},
        {L"BAIXANDO ARQUIVOS...", L"9999.9 de 9999.9 MB  \u2014  999 KB/s  \u2014  faltam 9 h 59 min"},
        {L"PAUSANDO...", L"9999.9 de 9999.9 MB  \u2014  999 KB/s  \u2014  faltam 9 h 59 min"},
        {L"PAUSADO", L"9999.9 de 9999.9 MB"},
        {L"CONFERINDO OS ARQUIVOS DO JOGO...", L"100%"},
    };
    for (const auto& [title, detail] : rowsShared) {
        // The title starts at its left edge and the detail ends at its right edge, so what remains
        // between them is the whole span less both widths. That rest must be more than 8 design
        // units.
        const double both = skinTextWidth(title, layout::downloadTitle) + skinTextWidth(detail, layout::downloadDetail);
        EXPECT_LT(both, (layout::downloadDetail.rect.right - layout::downloadTitle.rect.left - 8) * scale)
            << std::string(title.begin(), title.end());
    }
}

}  // namespace
}  // namespace orv
