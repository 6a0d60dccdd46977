/*
 * Turns a point in the window into the control under it. hitTest tries the tables and rectangles
 * in a fixed order: the controls live on every tab, then play and pause when their flags allow
 * them, then the table of the current tab. The first rectangle that contains the point wins, and a
 * point that none claims gives HitRegion::None.
 */
#include "launcher/skin_layout.h"
#include "launcher/window_state.h"

namespace orv {

namespace {

struct Region {
    // Refers to the layout's own rectangle in design units; scaling is left to the containsPoint
    // test.
    const DesignRect& rect;
    HitRegion region;
};

// Title bar, sidebar and link icons lie outside the content panel and are live on
// every tab; they are tried first.
const Region alwaysLive[] = {
    {layout::close, HitRegion::Close},
    {layout::minimize, HitRegion::Minimize},
    {layout::gear, HitRegion::Gear},
    {layout::tabHome, HitRegion::TabHome},
    {layout::tabEvents, HitRegion::TabEvents},
    {layout::tabCommunity, HitRegion::TabCommunity},
    {layout::tabSupport, HitRegion::TabSupport},
    {layout::tabSettings, HitRegion::TabSettings},
    {layout::iconDiscord, HitRegion::LinkDiscord},
    {layout::iconInstagram, HitRegion::LinkInstagram},
    {layout::iconYouTube, HitRegion::LinkYouTube},
};

const Region settingsRows[] = {
    {layout::rowRendererDirectX, HitRegion::RendererDirectX},
    {layout::rowRendererOpenGL, HitRegion::RendererOpenGL},
    {layout::rowAutoStart, HitRegion::AutoStart},
    {layout::rowCheckFiles, HitRegion::CheckFiles},
    {layout::rowOpenFolder, HitRegion::OpenFolder},
    {layout::rowDownloadLimit, HitRegion::DownloadLimit},
    {layout::rowUpdateChannel, HitRegion::UpdateChannel},
};

const Region communityBanners[] = {
    {layout::bannerYouTube, HitRegion::LinkYouTube},
    {layout::bannerDiscord, HitRegion::LinkDiscord},
    {layout::bannerInstagram, HitRegion::LinkInstagram},
};

const Region supportForm[] = {
    {layout::sendSupport, HitRegion::SendSupport},
};

// Taking the array by reference keeps its length N, so a table can grow without a count to update.
// On a miss found is left untouched, which hitTest relies on.
template <std::size_t N>
bool firstMatch(const Region (&regions)[N], int x, int y, HitRegion& found) {
    for (const Region& candidate : regions) {
        if (containsPoint(candidate.rect, x, y)) {
            found = candidate.region;
            return true;
        }
    }
    return false;
}

}  // namespace

HitRegion hitTest(int x, int y, bool playRegionLive, Tab currentTab, bool pauseRegionLive) {
    HitRegion found = HitRegion::None;
    if (firstMatch(alwaysLive, x, y, found)) return found;
    // A region that is not live is skipped, not blocked: the point goes on to the tab's table.
    if (playRegionLive && containsPoint(layout::play, x, y)) return HitRegion::Play;
    if (pauseRegionLive && containsPoint(layout::pauseButton, x, y)) return HitRegion::Pause;
    switch (currentTab) {
        case Tab::Settings:
            // The result can be ignored, since a miss leaves found at None.
            firstMatch(settingsRows, x, y, found);
            break;
        case Tab::Community:
            firstMatch(communityBanners, x, y, found);
            break;
        case Tab::Support:
            firstMatch(supportForm, x, y, found);
            break;
        default:
            break;
    }
    return found;
}

}  // namespace orv
