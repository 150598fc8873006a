/*
 * Picks the panel font by asking GDI which candidate faces exist. It tries kPanelFaces in order,
 * then kPanelStandIns with a fixed-pitch modern hint. Failing both, it passes an empty name with
 * that hint and leaves the choice to GDI's mapper.
 */
#include "ui/panel_font.h"

namespace {

int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    // Returning zero ends enumeration after the first match.
    return 0;
}

bool FaceInstalled(const wchar_t* face)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    // At most LF_FACESIZE-1 characters are copied, so the zeroed last slot always ends the name.
    for (int i = 0; i < LF_FACESIZE - 1 && face[i] != L'\0'; ++i) {
        wanted.lfFaceName[i] = face[i];
    }
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

HFONT CreateFaceFont(int height, const wchar_t* face, DWORD pitchAndFamily)
{
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily,
                       face);
}

} // namespace

HFONT CreatePanelFont(int height)
{
    for (const wchar_t* face : kPanelFaces) {
        if (FaceInstalled(face)) {
            return CreateFaceFont(height, face, 0);
        }
    }
    for (const wchar_t* face : kPanelStandIns) {
        if (FaceInstalled(face)) {
            return CreateFaceFont(height, face, FIXED_PITCH | FF_MODERN);
        }
    }
    return CreateFaceFont(height, L"", FIXED_PITCH | FF_MODERN);
}
