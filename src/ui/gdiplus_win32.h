// The GDI+ flat functions the painter uses, from System32's gdiplus.dll on first use.
// gdiplus.dll is not one of the DLLs Windows always takes from System32, so a load-time
// import would run a gdiplus.dll that was dropped beside the launcher (base/system_dll.h).
#pragma once

#include <windows.h>
// objidl.h first: the lean Windows headers leave out the COM types GDI+ uses.
#include <objidl.h>
#include <gdiplus.h>

namespace orv {

// Every flat function the launcher calls. It is not linked against gdiplus, so a call
// that bypasses this table does not link.
#define ORV_GDIPLUS_FUNCTIONS(X)         \
    X(GdipCreateBitmapFromFile)          \
    X(GdipCreateBitmapFromScan0)         \
    X(GdipCreateBitmapFromStream)        \
    X(GdipCreateFont)                    \
    X(GdipCreateFontFamilyFromName)      \
    X(GdipCreateFromHDC)                 \
    X(GdipCreateHBITMAPFromBitmap)       \
    X(GdipCreateImageAttributes)         \
    X(GdipCreateLineBrushFromRect)       \
    X(GdipCreatePen1)                    \
    X(GdipCreateSolidFill)               \
    X(GdipCreateStringFormat)            \
    X(GdipDeleteBrush)                   \
    X(GdipDeleteFont)                    \
    X(GdipDeleteFontFamily)              \
    X(GdipDeleteGraphics)                \
    X(GdipDeletePen)                     \
    X(GdipDeleteStringFormat)            \
    X(GdipDisposeImage)                  \
    X(GdipDisposeImageAttributes)        \
    X(GdipDrawImageRect)                 \
    X(GdipDrawImageRectRectI)            \
    X(GdipDrawRectangle)                 \
    X(GdipDrawString)                    \
    X(GdipFillEllipse)                   \
    X(GdipFillRectangle)                 \
    X(GdipGetGenericFontFamilySansSerif) \
    X(GdipGetImageGraphicsContext)       \
    X(GdipGetImageHeight)                \
    X(GdipGetImageWidth)                 \
    X(GdipMeasureString)                 \
    X(GdipSetImageAttributesWrapMode)    \
    X(GdipSetInterpolationMode)          \
    X(GdipSetPixelOffsetMode)            \
    X(GdipSetSmoothingMode)              \
    X(GdipSetStringFormatAlign)          \
    X(GdipSetStringFormatLineAlign)      \
    X(GdipSetStringFormatTrimming)       \
    X(GdipSetTextRenderingHint)

// One pointer per function, typed by the SDK's own declaration.
struct GdiplusApi {
    decltype(&Gdiplus::GdiplusStartup) GdiplusStartup = nullptr;
    decltype(&Gdiplus::GdiplusShutdown) GdiplusShutdown = nullptr;
#define ORV_GDIPLUS_MEMBER(name) decltype(&Gdiplus::DllExports::name) name = nullptr;
    ORV_GDIPLUS_FUNCTIONS(ORV_GDIPLUS_MEMBER)
#undef ORV_GDIPLUS_MEMBER
};

// The table, loaded on the first call; null when gdiplus.dll cannot be loaded or lacks one
// of the functions (the launcher then runs in classic mode).
const GdiplusApi* gdiplusApi();

// For code that runs only once gdiplusApi() has succeeded: every GDI+ object comes from it.
inline const GdiplusApi& gdip() { return *gdiplusApi(); }

}  // namespace orv
