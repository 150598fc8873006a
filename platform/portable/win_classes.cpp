// Window classes, the program's icons and cursor, and the instance handle.

#include <cctype>
#include <memory>
#include <string>

#include "platform/portable/resources.h"
#include "platform/portable/win_state.h"

// No icons unless the program links a table of its own.
extern "C" __attribute__((weak)) const IconResource* tovaliskIconResources(int* count)
{
    *count = 0;
    return nullptr;
}

namespace portable {

std::string Lower(const char* text)
{
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool IsResourceId(LPCSTR name)
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

const IconResource* IconTable(int* count)
{
    *count = 0;
    const IconResource* table = tovaliskIconResources(count);
    if (table == nullptr) {
        *count = 0;
    }
    return table;
}

const IconImage* LargestImage(HICON icon)
{
    int count = 0;
    const IconResource* table = IconTable(&count);
    auto* resource = reinterpret_cast<const IconResource*>(icon);
    if (resource == nullptr || resource < table || resource >= table + count) {
        return nullptr;
    }
    const IconImage* best = nullptr;
    for (int i = 0; i < resource->imageCount; ++i) {
        const IconImage& image = resource->images[i];
        if (best == nullptr || image.width * image.height > best->width * best->height) {
            best = &image;
        }
    }
    return best;
}

HINSTANCE ProgramInstance()
{
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
}

} // namespace portable

using namespace portable;

HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    return name == nullptr ? ProgramInstance() : nullptr;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    portable::LogCall("LoadIconA");
    // Only the program's own icons, by resource number.
    if (instance == nullptr || !IsResourceId(name)) {
        return nullptr;
    }
    auto id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(name));
    int count = 0;
    const IconResource* table = IconTable(&count);
    for (int i = 0; i < count; ++i) {
        if (table[i].id == id && table[i].imageCount > 0) {
            return reinterpret_cast<HICON>(const_cast<IconResource*>(&table[i]));
        }
    }
    return nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    portable::LogCall("LoadCursorA");
    // The host shows its own arrow; the handle only has to be a valid one.
    static int arrow;
    if (instance != nullptr || name != IDC_ARROW) {
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(&arrow);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc)
{
    portable::LogCall("RegisterClassExA", wc != nullptr && wc->lpszClassName != nullptr &&
                                                  !IsResourceId(wc->lpszClassName)
                                              ? wc->lpszClassName
                                              : "");
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXA) || wc->lpfnWndProc == nullptr ||
        wc->lpszClassName == nullptr || IsResourceId(wc->lpszClassName) ||
        wc->lpszClassName[0] == '\0') {
        return 0;
    }
    if (wc->cbClsExtra != 0 || wc->cbWndExtra != 0) {
        PORTABLE_UNSUPPORTED("class or window extra bytes");
    }
    // A program registers its classes before anything else it does with windows, as on a
    // system whose processes are on a desktop from the start: the display is reached here.
    host::ConnectDisplay();
    Lock lock(Windowing().mutex);
    std::string key = Lower(wc->lpszClassName);
    if (Windowing().classes.count(key) != 0) {
        return 0;
    }
    auto record = std::make_shared<ClassRecord>();
    record->name = wc->lpszClassName;
    record->style = wc->style;
    record->proc = wc->lpfnWndProc;
    record->icon = wc->hIcon;
    Windowing().classes[key] = record;
    return Windowing().nextAtom++;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE /*instance*/)
{
    portable::LogCall("UnregisterClassA");
    if (className == nullptr || IsResourceId(className)) {
        return FALSE;
    }
    Lock lock(Windowing().mutex);
    std::string key = Lower(className);
    // A class still in use by a window stays.
    for (auto& [handle, w] : Windowing().windows) {
        if (Lower(w->windowClass->name.c_str()) == key) {
            return FALSE;
        }
    }
    return Windowing().classes.erase(key) != 0 ? TRUE : FALSE;
}
