#pragma once

// Whether a font tells apart the characters a reader of the panel confuses first at 12 pixels:
// M/W/N ("Min." must not read "Win."), "." and ",", "+" and a dagger, 0/O/8 and 1/l/I. Each
// character is drawn alone with TextOutA, white on black, at the same place, and the inked
// pixels are compared; smoothed pixels count as ink from half brightness up, so that the check
// holds for a system that smooths its text as well as for our one-colour text.
// Only window and drawing calls are used: the same check runs on our layer and under Windows.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/windowing.h"

namespace glyphcheck {

inline constexpr int kCellWidth = 24;
inline constexpr int kCellHeight = 24;

struct Bitmap {
    std::vector<bool> ink = std::vector<bool>(kCellWidth * kCellHeight, false);

    bool At(int x, int y) const
    {
        return ink[static_cast<size_t>(y * kCellWidth + x)];
    }
    int Count() const
    {
        return static_cast<int>(std::count(ink.begin(), ink.end(), true));
    }
};

inline Bitmap Draw(HFONT font, char c)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kCellWidth, kCellHeight);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all = {0, 0, kCellWidth, kCellHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, 0xFFFFFF);
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 6, 6, &c, 1);
    Bitmap out;
    for (int y = 0; y < kCellHeight; ++y) {
        for (int x = 0; x < kCellWidth; ++x) {
            const COLORREF p = GetPixel(dc, x, y);
            const int sum = GetRValue(p) + GetGValue(p) + GetBValue(p);
            out.ink[static_cast<size_t>(y * kCellWidth + x)] = sum >= 3 * 128;
        }
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return out;
}

inline int Difference(const Bitmap& a, const Bitmap& b)
{
    int d = 0;
    for (size_t i = 0; i < a.ink.size(); ++i) {
        d += a.ink[i] != b.ink[i] ? 1 : 0;
    }
    return d;
}

// The inked rows and columns of `b`: {top, bottom, left, right}, or all -1 when blank.
struct Box {
    int top = -1;
    int bottom = -1;
    int left = -1;
    int right = -1;
};

inline Box Bounds(const Bitmap& b)
{
    Box box;
    for (int y = 0; y < kCellHeight; ++y) {
        for (int x = 0; x < kCellWidth; ++x) {
            if (b.At(x, y)) {
                box.top = box.top < 0 ? y : box.top;
                box.bottom = y;
                box.left = box.left < 0 ? x : (std::min)(box.left, x);
                box.right = (std::max)(box.right, x);
            }
        }
    }
    return box;
}

inline std::string Picture(const Bitmap& b)
{
    const Box box = Bounds(b);
    std::string text;
    if (box.top < 0) {
        return "(blank)\n";
    }
    for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
            text += b.At(x, y) ? '#' : '.';
        }
        text += '\n';
    }
    return text;
}

// The fewest pixels in which `a` and `b` differ, with `b` moved by up to one pixel each way:
// a glyph that is only another one moved does not tell itself apart.
inline int AlignedDifference(const Bitmap& a, const Bitmap& b)
{
    int least = kCellWidth * kCellHeight;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int d = 0;
            for (int y = 0; y < kCellHeight; ++y) {
                for (int x = 0; x < kCellWidth; ++x) {
                    const int bx = x + dx;
                    const int by = y + dy;
                    const bool other =
                        bx >= 0 && bx < kCellWidth && by >= 0 && by < kCellHeight && b.At(bx, by);
                    d += a.At(x, y) != other ? 1 : 0;
                }
            }
            least = (std::min)(least, d);
        }
    }
    return least;
}

// Inked pixels in the upper and the lower third of the glyph's box.
inline std::pair<int, int> TopAndBottomInk(const Bitmap& b)
{
    const Box box = Bounds(b);
    const int third = (box.bottom - box.top + 1) / 3;
    int top = 0;
    int bottom = 0;
    for (int x = box.left; box.top >= 0 && x <= box.right; ++x) {
        for (int i = 0; i < third; ++i) {
            top += b.At(x, box.top + i) ? 1 : 0;
            bottom += b.At(x, box.bottom - i) ? 1 : 0;
        }
    }
    return {top, bottom};
}

// The most inked column of the glyph (its stem), or -1 when blank.
inline int Stem(const Bitmap& b)
{
    int stem = -1;
    int most = 0;
    for (int x = 0; x < kCellWidth; ++x) {
        int n = 0;
        for (int y = 0; y < kCellHeight; ++y) {
            n += b.At(x, y) ? 1 : 0;
        }
        if (n > most) {
            most = n;
            stem = x;
        }
    }
    return stem;
}

// How a stroke ends at row `y` beside its stem: 0 nothing, 1 to the left, 2 to the right,
// 3 both ways.
inline int StemEnd(const Bitmap& b, int stem, int y)
{
    return (stem > 0 && b.At(stem - 1, y) ? 1 : 0) +
           (stem + 1 < kCellWidth && b.At(stem + 1, y) ? 2 : 0);
}

// Every way `font` fails the rule, one line each with the glyphs drawn; empty when it passes.
inline std::vector<std::string> Faults(HFONT font)
{
    std::vector<std::string> faults;
    auto fail = [&faults](const std::string& what, const Bitmap& a, const Bitmap& b) {
        faults.push_back(what + ":\n" + Picture(a) + "\n" + Picture(b));
    };
    const std::pair<char, char> pairs[] = {{'M', 'W'}, {'M', 'N'}, {'W', 'N'}, {'.', ','},
                                           {'0', 'O'}, {'0', '8'}, {'O', '8'}, {'1', 'l'},
                                           {'1', 'I'}, {'l', 'I'}};
    for (const auto& [a, b] : pairs) {
        const Bitmap first = Draw(font, a);
        const Bitmap second = Draw(font, b);
        if (first.Count() == 0 || second.Count() == 0 || AlignedDifference(first, second) == 0) {
            fail(std::string("'") + a + "' and '" + b + "' are the same shape", first, second);
        }
    }

    // M meets in the middle at the top, W at the bottom: M is heavier above, W below.
    const Bitmap m = Draw(font, 'M');
    const Bitmap w = Draw(font, 'W');
    const auto [mTop, mBottom] = TopAndBottomInk(m);
    const auto [wTop, wBottom] = TopAndBottomInk(w);
    if (mTop <= mBottom || wBottom <= wTop) {
        fail("'M' is not heavier above (" + std::to_string(mTop) + "/" + std::to_string(mBottom) +
                 ") or 'W' below (" + std::to_string(wTop) + "/" + std::to_string(wBottom) + ")",
             m, w);
    }

    // A comma hangs below the line where a full stop sits, and curls: not a straight stroke.
    const Bitmap stop = Draw(font, '.');
    const Bitmap comma = Draw(font, ',');
    const Box stopBox = Bounds(stop);
    const Box commaBox = Bounds(comma);
    if (stopBox.top < 0 || commaBox.top < 0 || commaBox.bottom <= stopBox.bottom ||
        commaBox.right == commaBox.left) {
        fail("',' does not hang and curl below the line of '.'", stop, comma);
    }

    // A plus is a cross with four equal arms; a dagger's lower arm is longer.
    const Bitmap plus = Draw(font, '+');
    const Box box = Bounds(plus);
    int barRow = -1;
    int most = 0;
    for (int y = box.top; box.top >= 0 && y <= box.bottom; ++y) {
        int n = 0;
        for (int x = box.left; x <= box.right; ++x) {
            n += plus.At(x, y) ? 1 : 0;
        }
        if (n > most) {
            most = n;
            barRow = y;
        }
    }
    const int stemColumn = Stem(plus);
    const int up = barRow - box.top;
    const int down = box.bottom - barRow;
    const int left = stemColumn - box.left;
    const int right = box.right - stemColumn;
    if (box.top < 0 || up < 2 || left < 2 || std::abs(up - down) > 1 ||
        std::abs(left - right) > 1) {
        faults.push_back("'+' is not a cross of equal arms (up " + std::to_string(up) + ", down " +
                         std::to_string(down) + ", left " + std::to_string(left) + ", right " +
                         std::to_string(right) + "):\n" + Picture(plus));
    }

    // 1, l and I are one stem each; what sets them apart is how the stem ends in its top two rows
    // and its bottom row, so no two may end alike in all three.
    const char strokes[] = {'1', 'l', 'I'};
    int ends[3] = {};
    for (int i = 0; i < 3; ++i) {
        const Bitmap b = Draw(font, strokes[i]);
        const Box stroke = Bounds(b);
        const int stem = Stem(b);
        ends[i] = stem < 0
                      ? -1
                      : StemEnd(b, stem, stroke.top) * 16 + StemEnd(b, stem, stroke.top + 1) * 4 +
                            StemEnd(b, stem, stroke.bottom);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (ends[i] < 0 || ends[i] == ends[j]) {
                fail(std::string("'") + strokes[i] + "' and '" + strokes[j] +
                         "' end their stems alike",
                     Draw(font, strokes[i]), Draw(font, strokes[j]));
            }
        }
    }
    return faults;
}

// Every glyph of the check, drawn, for a report.
inline std::string Sheet(HFONT font)
{
    std::string text;
    for (char c : std::string("MWN.,+0O81lI")) {
        text += std::string("'") + c + "'\n" + Picture(Draw(font, c));
    }
    return text;
}

} // namespace glyphcheck
