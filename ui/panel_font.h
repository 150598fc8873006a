#pragma once

#include "platform/windowing.h"

// The panel's font: the wanted face, or where the system lacks it a fixed-pitch stand-in of the
// same height, so that the right-aligned numbers stay aligned. Each platform decides in one
// place: on Windows panel_font_windows.cpp looks the faces below up; elsewhere the portable
// layer maps the wanted face's code page 932 name to an installed face (its text service).
HFONT CreatePanelFont(int height);

#ifdef _WIN32
// Looked up by their UTF-16 names, which every system's font mapper knows, not by the code page
// 932 name, which only Japanese systems do.
inline constexpr const wchar_t* kPanelFaces[] = {L"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF",
                                                 L"MS Gothic"};
// Stand-ins, best first: the fixed-pitch faces Windows has, then those a Wine prefix finds on
// its host. The ones after Liberation Mono come out 11 pixels high or blur M with W, "." with
// "," and "+" with a dagger, so they are for when nothing better is there.
inline constexpr const wchar_t* kPanelStandIns[] = {L"Consolas",         L"Lucida Console",
                                                    L"Courier New",      L"Liberation Mono",
                                                    L"DejaVu Sans Mono", L"IPAGothic"};
#endif
