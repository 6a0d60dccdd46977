/*
 * Fills a table of GDI+ function pointers once per process. The outcome is kept, so a failed load
 * is not tried again.
 */
#include "ui/gdiplus_win32.h"

#include "base/system_dll.h"

namespace orv {

namespace {

bool loadTable(GdiplusApi& table) {
    HMODULE module = loadSystemDll(L"gdiplus.dll");
    if (!module) return false;
    bool complete = resolveFunction(module, "GdiplusStartup", table.GdiplusStartup);
    // The call stands left of && so that one missing function does not skip the later lookups.
    complete = resolveFunction(module, "GdiplusShutdown", table.GdiplusShutdown) && complete;
#define ORV_GDIPLUS_RESOLVE(name) complete = resolveFunction(module, #name, table.name) && complete;
    ORV_GDIPLUS_FUNCTIONS(ORV_GDIPLUS_RESOLVE)
#undef ORV_GDIPLUS_RESOLVE
    return complete;
}

}  // namespace

const GdiplusApi* gdiplusApi() {
    static GdiplusApi table;
    static const bool loaded = loadTable(table);
    return loaded ? &table : nullptr;
}

}  // namespace orv
