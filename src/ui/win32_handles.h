// Owners for the GDI and GDI+ objects of the painters: each object is freed by the one
// wrapper that holds it, on every path out of a paint.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "ui/gdiplus_win32.h"

namespace orv {

// Ties the lifetime of GDI and GDI+ objects to scope through unique_ptr and deleters that hold no
// state. GDI handles end in DeleteObject; GDI+ pointers end in the matching flat call reached
// through gdip(). MemoryDc covers the device context, which must give back its first object before
// it goes. Declare a bitmap before the MemoryDc it is selected into: locals die in reverse order,
// and GDI does not delete a bitmap that is still selected.
struct GdiObjectDeleter {
    void operator()(void* object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
// unique_ptr adds the pointer back to the stripped type, so get() on a FontHandle yields an HFONT
// again.
template <typename Handle>
using GdiHandle = std::unique_ptr<std::remove_pointer_t<Handle>, GdiObjectDeleter>;
using FontHandle = GdiHandle<HFONT>;
using BitmapHandle = GdiHandle<HBITMAP>;
using BrushHandle = GdiHandle<HBRUSH>;

// A memory device context with one object selected into it, restored before deletion.
class MemoryDc {
public:
    explicit MemoryDc(HDC compatible) : dc_(CreateCompatibleDC(compatible)) {}
    ~MemoryDc() {
        if (!dc_) return;
        if (previous_) SelectObject(dc_, previous_);
        DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;

    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }
    void select(HGDIOBJ object) {
        HGDIOBJ old = SelectObject(dc_, object);
        // Only the first call stores the old object, the one the DC was born with. After select(A)
        // and select(B) the destructor restores that one, so neither A nor B stays selected. This
        // works for objects of one kind per MemoryDc.
        if (!previous_) previous_ = old;
    }

private:
    HDC dc_;
    HGDIOBJ previous_ = nullptr;
};

namespace gp {

struct ImageDeleter {
    // Serves Bitmap too, since GpBitmap derives from GpImage.
    void operator()(Gdiplus::GpImage* image) const { gdip().GdipDisposeImage(image); }
};
struct GraphicsDeleter {
    void operator()(Gdiplus::GpGraphics* graphics) const { gdip().GdipDeleteGraphics(graphics); }
};
struct BrushDeleter {
    void operator()(Gdiplus::GpBrush* brush) const { gdip().GdipDeleteBrush(brush); }
};
struct PenDeleter {
    void operator()(Gdiplus::GpPen* pen) const { gdip().GdipDeletePen(pen); }
};
struct FontDeleter {
    void operator()(Gdiplus::GpFont* font) const { gdip().GdipDeleteFont(font); }
};
struct FormatDeleter {
    void operator()(Gdiplus::GpStringFormat* format) const { gdip().GdipDeleteStringFormat(format); }
};
struct AttributesDeleter {
    void operator()(Gdiplus::GpImageAttributes* attributes) const {
        gdip().GdipDisposeImageAttributes(attributes);
    }
};

using Bitmap = std::unique_ptr<Gdiplus::GpBitmap, ImageDeleter>;
using Graphics = std::unique_ptr<Gdiplus::GpGraphics, GraphicsDeleter>;
using Brush = std::unique_ptr<Gdiplus::GpBrush, BrushDeleter>;
using Pen = std::unique_ptr<Gdiplus::GpPen, PenDeleter>;
using Font = std::unique_ptr<Gdiplus::GpFont, FontDeleter>;
using StringFormat = std::unique_ptr<Gdiplus::GpStringFormat, FormatDeleter>;
using ImageAttributes = std::unique_ptr<Gdiplus::GpImageAttributes, AttributesDeleter>;

}  // namespace gp

}  // namespace orv
