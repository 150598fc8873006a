// Drawing objects: DCs, bitmaps, pens, brushes, stock objects, selection and release.

#include <atomic>
#include <unordered_set>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/host_access.h"

namespace portable {
namespace {

// Every live object, stock ones included; a handle is valid only while its address is in this set.
// It is a function-local static, so it exists before the first lookup.
std::unordered_set<GdiObject*>& LiveObjects()
{
    static std::unordered_set<GdiObject*> live;
    return live;
}

// The live-object figure counts only objects with `counted` set, so stock objects and uncounted
// window DCs stay out of it. It is atomic so that tests can read it without GdiMutex().
std::atomic<int> liveCounted{0};

// The object is marked stock before it is added, so it is live but never counted, and DeleteObject
// later answers TRUE without freeing it.
template <typename T> T* Stock(T* object)
{
    object->stock = true;
    object->counted = false;
    LiveObjects().insert(object);
    return object;
}

struct StockObjects {
    GdiPen* blackPen;
    GdiPen* whitePen;
    GdiPen* nullPen;
    GdiBrush* blackBrush;
    GdiBrush* whiteBrush;
    GdiBrush* nullBrush;
    // What a new memory DC holds until the program selects its own bitmap.
    GdiBitmap* defaultBitmap;
};

// Made on first use, with GdiMutex() held; never freed, as stock objects live forever.
StockObjects& Stocks()
{
    // The lambda runs once, on the first call. The white pen and brush take 0xFFFFFF, the null
    // ones their null flag, and the others keep color 0.
    static StockObjects stocks = [] {
        StockObjects s{};
        s.blackPen = Stock(new GdiPen);
        s.whitePen = Stock(new GdiPen);
        s.whitePen->color = 0xFFFFFF;
        s.nullPen = Stock(new GdiPen);
        s.nullPen->null = true;
        s.blackBrush = Stock(new GdiBrush);
        s.whiteBrush = Stock(new GdiBrush);
        s.whiteBrush->color = 0xFFFFFF;
        s.nullBrush = Stock(new GdiBrush);
        s.nullBrush->null = true;
        s.defaultBitmap = Stock(new GdiBitmap);
        // A 1x1 surface, so a new memory DC has pixels to draw into before the program selects its
        // own bitmap.
        s.defaultBitmap->surface = MakeSurface(1, 1);
        return s;
    }();
    return stocks;
}

// The object is counted only when `counted` is set. Unregister reads the same flag, so the flag
// must not change between the two calls or the figure drifts.
void Register(GdiObject* object)
{
    LiveObjects().insert(object);
    if (object->counted) {
        liveCounted.fetch_add(1, std::memory_order_relaxed);
    }
}

void Unregister(GdiObject* object)
{
    LiveObjects().erase(object);
    if (object->counted) {
        liveCounted.fetch_sub(1, std::memory_order_relaxed);
    }
    // Once freed, the object's old handle fails FindObject, because the set no longer holds its
    // address.
    delete object;
}

// Moves one selection from the slot's old object to the new one; either may be null. For example,
// a pen selected into two DCs has selections 2, and replacing it in one DC leaves 1.
void Select(GdiObject*& slot, GdiObject* object)
{
    if (slot != nullptr) {
        --slot->selections;
    }
    slot = object;
    if (object != nullptr) {
        ++object->selections;
    }
}

// Works on a generic copy of the slot so that the counting stays in Select, then stores the typed
// pointer back.
template <typename T> void SelectInto(T*& slot, T* object)
{
    GdiObject* generic = slot;
    Select(generic, object);
    slot = object;
}

GdiDc* NewDc(DcKind kind)
{
    // The stock objects are made first. Each new DC holds a selection of the black pen and the
    // white brush, and a memory DC also holds one of the default bitmap. The font stays null,
    // which stands for the default font.
    Stocks();
    auto* dc = new GdiDc;
    dc->dcKind = kind;
    SelectInto(dc->pen, Stocks().blackPen);
    SelectInto(dc->brush, Stocks().whiteBrush);
    if (kind == DcKind::Memory) {
        SelectInto(dc->bitmap, Stocks().defaultBitmap);
    }
    return dc;
}

// Drops every selection the DC holds so that those objects become deletable; a slot that is
// already null changes nothing.
void ReleaseDcObjects(GdiDc* dc)
{
    SelectInto(dc->pen, static_cast<GdiPen*>(nullptr));
    SelectInto(dc->brush, static_cast<GdiBrush*>(nullptr));
    SelectInto(dc->bitmap, static_cast<GdiBitmap*>(nullptr));
    SelectInto(dc->font, static_cast<GdiFont*>(nullptr));
}

HDC ToHdc(GdiDc* dc)
{
    return reinterpret_cast<HDC>(dc);
}

} // namespace

std::shared_ptr<Surface> MakeSurface(int width, int height)
{
    auto surface = std::make_shared<Surface>();
    surface->width = width;
    surface->height = height;
    // Sized in size_t so that width times height is not computed in int; every pixel starts at 0,
    // which is black.
    surface->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    return surface;
}

std::mutex& GdiMutex()
{
    static std::mutex mutex;
    return mutex;
}

GdiObject* FindObject(HGDIOBJ handle)
{
    // The handle is only compared as an address and is not dereferenced until the set confirms it
    // is live.
    auto* object = static_cast<GdiObject*>(handle);
    if (object == nullptr || LiveObjects().count(object) == 0) {
        return nullptr;
    }
    return object;
}

void RegisterObject(GdiObject* object)
{
    Register(object);
}

GdiDc* FindDc(HDC dc)
{
    GdiObject* object = FindObject(dc);
    return object != nullptr && object->kind == GdiKind::Dc ? static_cast<GdiDc*>(object) : nullptr;
}

Surface* DcSurface(GdiDc* dc)
{
    // A memory DC whose bitmap slot was emptied by ReleaseDcObjects has no surface.
    switch (dc->dcKind) {
    case DcKind::Window:
        return dc->windowSurface.get();
    case DcKind::Memory:
        return dc->bitmap != nullptr ? dc->bitmap->surface.get() : nullptr;
    case DcKind::Screen:
        break;
    }
    return nullptr;
}

HDC CreateWindowDc(std::shared_ptr<Surface> surface, bool counted)
{
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = NewDc(DcKind::Window);
    dc->windowSurface = std::move(surface);
    // Set before Register, which counts the DC only when this flag is true.
    dc->counted = counted;
    Register(dc);
    return ToHdc(dc);
}

void RetargetWindowDc(HDC handle, std::shared_ptr<Surface> surface)
{
    std::lock_guard lock(GdiMutex());
    if (GdiDc* dc = FindDc(handle)) {
        // The DC drops its share of the old surface; an unknown handle is ignored.
        dc->windowSurface = std::move(surface);
    }
}

bool DeleteWindowDc(HDC handle)
{
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    // Only window DCs are deleted this way; DeleteDC refuses them, so each kind of DC has its own
    // way out.
    if (dc == nullptr || dc->dcKind != DcKind::Window) {
        return false;
    }
    ReleaseDcObjects(dc);
    Unregister(dc);
    return true;
}

HDC CreateScreenDc()
{
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = NewDc(DcKind::Screen);
    Register(dc);
    return ToHdc(dc);
}

bool DeleteScreenDc(HDC handle)
{
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    if (dc == nullptr || dc->dcKind != DcKind::Screen) {
        return false;
    }
    ReleaseDcObjects(dc);
    Unregister(dc);
    return true;
}

GdiFont* DefaultFont()
{
    // Made once as a stock object, so it never enters the live-object figure and DeleteObject
    // never frees it.
    static GdiFont* font = [] {
        GdiFont* f = Stock(new GdiFont);
        MakeFontFace(f, 16, FW_NORMAL, "monospace");
        return f;
    }();
    return font;
}

// Read without GdiMutex(), through the relaxed atomic, so another thread can take the figure at
// any time.
int LiveDrawingObjects()
{
    return liveCounted.load(std::memory_order_relaxed);
}

} // namespace portable

using namespace portable;

HDC WINAPI CreateCompatibleDC(HDC reference)
{
    portable::LogCall("CreateCompatibleDC");
    std::lock_guard lock(GdiMutex());
    // A null reference is allowed; a non-null one must be a live DC of any kind.
    if (reference != nullptr && FindDc(reference) == nullptr) {
        return nullptr;
    }
    GdiDc* dc = NewDc(DcKind::Memory);
    Register(dc);
    return ToHdc(dc);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC reference, int width, int height)
{
    portable::LogCallFormat("CreateCompatibleBitmap", "%d %d", width, height);
    std::lock_guard lock(GdiMutex());
    // Every surface here is 32-bit, so a bitmap compatible with any DC is too.
    if (FindDc(reference) == nullptr || width < 0 || height < 0 || width > 16384 ||
        height > 16384) {
        // Negative sizes and sides over 16384 fail. A zero width or height is accepted and gives
        // an empty surface.
        return nullptr;
    }
    auto* bitmap = new GdiBitmap;
    // A new bitmap is black, as the program's chart expects of columns not drawn yet.
    bitmap->surface = MakeSurface(width, height);
    Register(bitmap);
    return reinterpret_cast<HBITMAP>(static_cast<GdiObject*>(bitmap));
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color)
{
    portable::LogCall("CreatePen");
    if (style != PS_SOLID && style != PS_NULL) {
        PORTABLE_UNSUPPORTED("pen style other than PS_SOLID or PS_NULL");
        return nullptr;
    }
    // In builds without asserts, a pen is still made. It keeps no width.
    if (width > 1) {
        PORTABLE_UNSUPPORTED("pen wider than one pixel");
    }
    std::lock_guard lock(GdiMutex());
    auto* pen = new GdiPen;
    // The top byte of the COLORREF is dropped, and only the color is kept.
    pen->color = color & 0xFFFFFFu;
    pen->null = style == PS_NULL;
    Register(pen);
    return reinterpret_cast<HPEN>(static_cast<GdiObject*>(pen));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color)
{
    portable::LogCall("CreateSolidBrush");
    std::lock_guard lock(GdiMutex());
    auto* brush = new GdiBrush;
    brush->color = color & 0xFFFFFFu;
    Register(brush);
    return reinterpret_cast<HBRUSH>(static_cast<GdiObject*>(brush));
}

HGDIOBJ WINAPI GetStockObject(int which)
{
    portable::LogCall("GetStockObject");
    std::lock_guard lock(GdiMutex());
    StockObjects& s = Stocks();
    // Each call returns the same stock object. Any other value asserts in debug builds and returns
    // null.
    switch (which) {
    case BLACK_PEN:
        return s.blackPen;
    case WHITE_PEN:
        return s.whitePen;
    case NULL_PEN:
        return s.nullPen;
    case BLACK_BRUSH:
        return s.blackBrush;
    case WHITE_BRUSH:
        return s.whiteBrush;
    case NULL_BRUSH:
        return s.nullBrush;
    case SYSTEM_FONT:
        return DefaultFont();
    default:
        PORTABLE_UNSUPPORTED("stock object");
        return nullptr;
    }
}

HGDIOBJ WINAPI SelectObject(HDC handle, HGDIOBJ object)
{
    portable::LogCall("SelectObject");
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    GdiObject* chosen = FindObject(object);
    // Both handles must be live. A DC passed as the object reaches the Dc case below and also gets
    // null.
    if (dc == nullptr || chosen == nullptr) {
        return nullptr;
    }
    GdiObject* previous = nullptr;
    switch (chosen->kind) {
    case GdiKind::Pen:
        previous = dc->pen;
        SelectInto(dc->pen, static_cast<GdiPen*>(chosen));
        break;
    case GdiKind::Brush:
        previous = dc->brush;
        SelectInto(dc->brush, static_cast<GdiBrush*>(chosen));
        break;
    case GdiKind::Font:
        // A null font slot stands for the default font, so the caller gets back a handle it can
        // select again.
        previous = dc->font != nullptr ? dc->font : DefaultFont();
        SelectInto(dc->font, static_cast<GdiFont*>(chosen));
        break;
    case GdiKind::Bitmap: {
        auto* bitmap = static_cast<GdiBitmap*>(chosen);
        // Only memory DCs hold bitmaps, and a bitmap sits in one DC at a time.
        if (dc->dcKind != DcKind::Memory) {
            return nullptr;
        }
        // Reselecting the DC's own bitmap returns it and leaves the counts unchanged.
        if (bitmap == dc->bitmap) {
            return bitmap;
        }
        // A bitmap already held by another DC is refused, while the stock default bitmap may sit
        // in any number of memory DCs.
        if (bitmap->selections > 0 && !bitmap->stock) {
            return nullptr;
        }
        previous = dc->bitmap;
        SelectInto(dc->bitmap, bitmap);
        break;
    }
    case GdiKind::Dc:
        return nullptr;
    }
    return previous;
}

BOOL WINAPI DeleteDC(HDC handle)
{
    portable::LogCall("DeleteDC");
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    // Window DCs go back through ReleaseDC or EndPaint.
    if (dc == nullptr || dc->dcKind == DcKind::Window) {
        return FALSE;
    }
    // Whatever the DC still holds stays alive and becomes free to delete.
    ReleaseDcObjects(dc);
    // Freed only after its selections are dropped, so no object keeps a selection from a freed DC.
    Unregister(dc);
    return TRUE;
}

BOOL WINAPI DeleteObject(HGDIOBJ handle)
{
    portable::LogCall("DeleteObject");
    std::lock_guard lock(GdiMutex());
    GdiObject* object = FindObject(handle);
    if (object == nullptr || object->kind == GdiKind::Dc) {
        return FALSE;
    }
    if (object->stock) {
        // Stock objects report success and stay alive.
        return TRUE;
    }
    // An object still selected into a DC is refused and stays alive, so the leak shows.
    if (object->selections > 0) {
        return FALSE;
    }
    Unregister(object);
    return TRUE;
}

COLORREF WINAPI SetTextColor(HDC handle, COLORREF color)
{
    portable::LogCall("SetTextColor");
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    if (dc == nullptr) {
        // An unknown DC gives CLR_INVALID. Otherwise the previous color is returned, and the new
        // one is stored with its top byte dropped.
        return CLR_INVALID;
    }
    COLORREF previous = dc->textColor;
    dc->textColor = color & 0xFFFFFFu;
    return previous;
}

COLORREF WINAPI SetBkColor(HDC handle, COLORREF color)
{
    portable::LogCall("SetBkColor");
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    if (dc == nullptr) {
        return CLR_INVALID;
    }
    COLORREF previous = dc->bkColor;
    dc->bkColor = color & 0xFFFFFFu;
    return previous;
}

int WINAPI SetBkMode(HDC handle, int mode)
{
    // Logged before the lock and before any check, so calls with a bad DC or mode are logged too.
    // Any mode other than TRANSPARENT is logged as OPAQUE.
    portable::LogCall("SetBkMode", mode == TRANSPARENT ? "TRANSPARENT" : "OPAQUE");
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        // Zero means failure, for an unknown DC or a mode other than TRANSPARENT or OPAQUE.
        return 0;
    }
    int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}
