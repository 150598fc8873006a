// Raster operations: lines, single pixels, stretched copies and filled rectangles.

#include <algorithm>
#include <cstdlib>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/host_access.h"

using namespace portable;

namespace {

// Writes one pixel into the row-major buffer, `width` values per row. Points outside the surface
// are dropped without error, so LineTo can pass unclipped coordinates.
void PutPixel(Surface* surface, int x, int y, uint32_t pixel)
{
    if (x >= 0 && y >= 0 && x < surface->width && y < surface->height) {
        surface->pixels[static_cast<size_t>(y) * static_cast<size_t>(surface->width) +
                        static_cast<size_t>(x)] = pixel;
    }
}

// Pixel columns (or rows) of a stretched copy: for each target position inside the target
// surface, the source position it takes, or -1 where that falls outside the source. Whole-pixel
// replication: target t takes source s + floor(t * sourceExtent / extent).
void MapAxis(int start, int extent, int limit, int sourceStart, int sourceExtent, int sourceLimit,
             std::vector<int>& map, int& first)
{
    // Clips the target span to [0, limit). A span wholly outside the surface leaves end <= begin,
    // and the map comes back empty.
    int begin = std::max(start, 0);
    int end = std::min(start + extent, limit);
    // `first` is the target position of map[0], so entry i belongs to target first + i.
    first = begin;
    map.clear();
    for (int t = begin; t < end; ++t) {
        // The product is taken in 64 bits so large extents cannot overflow. For example, extent 8
        // from sourceExtent 2 gives offsets 0,0,0,0,1,1,1,1. The divisor is never zero here,
        // because StretchBlt returns before mapping any zero extent.
        long long offset = static_cast<long long>(t - start) * sourceExtent / extent;
        int s = sourceStart + static_cast<int>(offset);
        map.push_back(s >= 0 && s < sourceLimit ? s : -1);
    }
}

} // namespace

BOOL WINAPI MoveToEx(HDC handle, int x, int y, POINT* previous)
{
    portable::LogCall("MoveToEx");
    // Every handle lookup and surface access in these calls happens under the one GDI mutex.
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    if (dc == nullptr) {
        return FALSE;
    }
    // The old position is reported before it is overwritten.
    if (previous != nullptr) {
        *previous = dc->position;
    }
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL WINAPI LineTo(HDC handle, int x, int y)
{
    portable::LogCall("LineTo");
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    if (dc == nullptr) {
        return FALSE;
    }
    int x0 = dc->position.x;
    int y0 = dc->position.y;
    // The position moves even when nothing is drawn (no surface, or a null pen), so a chain of
    // LineTo calls still joins up.
    dc->position = POINT{x, y};
    Surface* surface = DcSurface(dc);
    if (surface == nullptr || dc->pen == nullptr || dc->pen->null) {
        return TRUE;
    }
    uint32_t pixel = ToPixel(dc->pen->color);
    // Bresenham over the major axis; the end point itself is not drawn.
    int dx = std::abs(x - x0);
    int dy = std::abs(y - y0);
    int stepX = x > x0 ? 1 : -1;
    int stepY = y > y0 ? 1 : -1;
    // The loop plots exactly `steps` pixels, starting at (x0, y0), so a zero-length line draws
    // nothing. For (0,0) to (4,2), it plots (0,0), (1,0), (2,1) and (3,1); (4,2) is left for the
    // next segment.
    int steps = std::max(dx, dy);
    int error = 0;
    int px = x0;
    int py = y0;
    for (int i = 0; i < steps; ++i) {
        PutPixel(surface, px, py, pixel);
        if (dx >= dy) {
            px += stepX;
            error += 2 * dy;
            if (error > dx) {
                py += stepY;
                error -= 2 * dx;
            }
        } else {
            py += stepY;
            error += 2 * dx;
            if (error > dy) {
                px += stepX;
                error -= 2 * dy;
            }
        }
    }
    return TRUE;
}

COLORREF WINAPI SetPixel(HDC handle, int x, int y, COLORREF color)
{
    portable::LogCallFormat("SetPixel", "%d %d %06X", x, y, static_cast<unsigned>(color));
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    Surface* surface = dc != nullptr ? DcSurface(dc) : nullptr;
    // This repeats PutPixel's bounds test so that an out-of-range point returns CLR_INVALID
    // instead of being dropped silently.
    if (surface == nullptr || x < 0 || y < 0 || x >= surface->width || y >= surface->height) {
        return CLR_INVALID;
    }
    PutPixel(surface, x, y, ToPixel(color));
    // Returns the requested colour with its top byte cleared, not a read-back of the stored pixel.
    return color & 0xFFFFFFu;
}

COLORREF WINAPI GetPixel(HDC handle, int x, int y)
{
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    Surface* surface = dc != nullptr ? DcSurface(dc) : nullptr;
    if (surface == nullptr || x < 0 || y < 0 || x >= surface->width || y >= surface->height) {
        return CLR_INVALID;
    }
    // Converts the stored pixel back with ToColorRef, the counterpart of the ToPixel used when
    // writing.
    return ToColorRef(surface->pixels[static_cast<size_t>(y) * static_cast<size_t>(surface->width) +
                                      static_cast<size_t>(x)]);
}

BOOL WINAPI StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
                       int sourceY, int sourceWidth, int sourceHeight, DWORD rop)
{
    portable::LogCallFormat("StretchBlt", "%d %d %d %d <- %d %d %d %d", x, y, width, height,
                            sourceX, sourceY, sourceWidth, sourceHeight);
    // These checks need no handle, so they run before the mutex is taken.
    if (rop != SRCCOPY) {
        PORTABLE_UNSUPPORTED("raster operation other than SRCCOPY");
        return FALSE;
    }
    if (width < 0 || height < 0 || sourceWidth < 0 || sourceHeight < 0) {
        PORTABLE_UNSUPPORTED("mirrored stretched copy");
        return FALSE;
    }
    std::lock_guard lock(GdiMutex());
    GdiDc* to = FindDc(target);
    GdiDc* from = FindDc(source);
    if (to == nullptr || from == nullptr) {
        return FALSE;
    }
    // A zero extent on either side is success with nothing copied.
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) {
        return TRUE;
    }
    Surface* out = DcSurface(to);
    Surface* in = DcSurface(from);
    if (out == nullptr || in == nullptr) {
        return TRUE;
    }
    // The maps are kept per thread so repeated copies reuse their capacity. Their contents matter
    // only within this call.
    thread_local std::vector<int> columns;
    thread_local std::vector<int> rows;
    int firstX = 0;
    int firstY = 0;
    MapAxis(x, width, out->width, sourceX, sourceWidth, in->width, columns, firstX);
    MapAxis(y, height, out->height, sourceY, sourceHeight, in->height, rows, firstY);
    // Copying within one surface reads from a snapshot so overlapping areas come out whole.
    std::vector<uint32_t> snapshot;
    const uint32_t* inPixels = in->pixels.data();
    if (in == out) {
        snapshot = in->pixels;
        inPixels = snapshot.data();
    }
    const auto inStride = static_cast<size_t>(in->width);
    const auto outStride = static_cast<size_t>(out->width);
    // The maps never decrease, so the columns that take a source pixel are one run.
    size_t columnBegin = 0;
    size_t columnEnd = columns.size();
    // Leading -1 entries are targets left of the source (s < 0), and trailing ones are targets
    // past its right edge. `run` may end up 0.
    while (columnBegin < columnEnd && columns[columnBegin] < 0) {
        ++columnBegin;
    }
    while (columnEnd > columnBegin && columns[columnEnd - 1] < 0) {
        --columnEnd;
    }
    const size_t run = columnEnd - columnBegin;
    // An enlarged copy repeats each output row: the repeats are copied from the row above,
    // which is what the live chart spends most of its paint on at zoom 4.
    const uint32_t* previousOut = nullptr;
    int previousRow = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        // Target rows with no source row are skipped, leaving their pixels as they were.
        if (rows[r] < 0) {
            continue;
        }
        // The maps are indexed from firstX and firstY, so this points at target column firstX of
        // row firstY + r.
        uint32_t* outRow = out->pixels.data() + (static_cast<size_t>(firstY) + r) * outStride +
                           static_cast<size_t>(firstX);
        // Rows that do not map to the source only ever lead or trail, so consecutive mapped rows
        // with equal sources are neighbours. Copying from the output row above is correct even
        // when in == out, because source reads come from the snapshot.
        if (rows[r] == previousRow) {
            std::copy_n(previousOut + columnBegin, run, outRow + columnBegin);
            continue;
        }
        const uint32_t* inRow = inPixels + static_cast<size_t>(rows[r]) * inStride;
        for (size_t c = columnBegin; c < columnEnd; ++c) {
            outRow[c] = inRow[columns[c]];
        }
        previousRow = rows[r];
        previousOut = outRow;
    }
    return TRUE;
}

int WINAPI FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle)
{
    if (rect != nullptr) {
        portable::LogCallFormat("FillRect", "%d %d %d %d", static_cast<int>(rect->left),
                                static_cast<int>(rect->top), static_cast<int>(rect->right),
                                static_cast<int>(rect->bottom));
    } else {
        portable::LogCall("FillRect");
    }
    std::lock_guard lock(GdiMutex());
    GdiDc* dc = FindDc(handle);
    GdiObject* object = FindObject(brushHandle);
    // Returns 0 for an unknown DC, a null rectangle, or a handle that is not a brush.
    if (dc == nullptr || rect == nullptr || object == nullptr || object->kind != GdiKind::Brush) {
        return 0;
    }
    auto* brush = static_cast<GdiBrush*>(object);
    Surface* surface = DcSurface(dc);
    // A null brush, or a DC without a surface, counts as success with nothing filled.
    if (surface == nullptr || brush->null) {
        return 1;
    }
    // Clips to the surface; right and bottom are exclusive.
    int left = std::max(static_cast<int>(rect->left), 0);
    int top = std::max(static_cast<int>(rect->top), 0);
    int right = std::min(static_cast<int>(rect->right), surface->width);
    int bottom = std::min(static_cast<int>(rect->bottom), surface->height);
    uint32_t pixel = ToPixel(brush->color);
    for (int row = top; row < bottom; ++row) {
        uint32_t* line =
            surface->pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(surface->width);
        // Taking the max with `left` turns an inverted rectangle into an empty fill rather than a
        // reversed range.
        std::fill(line + left, line + std::max(left, right), pixel);
    }
    return 1;
}
