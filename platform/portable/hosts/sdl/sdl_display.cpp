// SDL display host, for the real program.
//
// Supports: one SDL top-level window per created window, with the caption given (ASCII), the
// class icon (its largest image) as the window icon, no user resizing or maximising (it can be
// minimised and closed), the client pixels shown 1:1 in the window's own framebuffer where the
// system has one (X11), elsewhere (Wayland) through a streaming texture of an SDL renderer,
// copied pixel for pixel with nearest scaling;
// the frame size as the window manager reports it (none under a bare X server); monitors with
// their usable bounds as the work area; key downs (auto-repeat included) and key ups as Windows
// virtual keys (letters, main-keyboard digits by position, keypad digits as VK_NUMPAD*, Tab,
// arrows, Return, Escape, Space, Backspace, Shift, Control, Alt, F1-F12); the left mouse button
// let go over a window; the close button as a close request; exposure as a repaint; SIGINT and
// SIGTERM as a quit request once a window exists, and as the end of the process before
// (sdl_connect.cpp); unmapping, hiding and minimising as concealment and showing or restoring
// as revealing, so that nothing is painted for a window nobody can see.
// Only drivers that show windows on a screen are accepted (not offscreen or dummy). The display
// is reached when the first class is registered; no display, one that does not answer, and
// losing the X server or the Wayland display later end the process at once with exit code 1
// and one line on stderr.
// Waiting blocks in SDL_WaitEvent and wakes for SDL events and for WakeDisplayWaiter, which
// pushes an SDL user event from any thread.
// Limits: one window thread (the first to create a window owns SDL video and is the only one
// that reads events); the video subsystem stays up until the process ends; of the mouse only
// the left button's release; non-ASCII captions are passed on as bytes; a Wayland compositor
// tells nobody that a window was minimised, so there a minimised window goes on painting, and
// places windows itself, so there a window stays where it is put.

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/portable/host.h"
#include "platform/portable/hosts/sdl/sdl_connect.h"
#include "platform/portable/resources.h"
#include "platform/windowing.h"

struct host::DisplayWindow {
    SDL_Window* window = nullptr;
    // Null where the pixels go to the window's own framebuffer.
    SDL_Renderer* renderer = nullptr;
    // Made on the first present and again whenever the client size changes.
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    Uint32 id = 0;
};

namespace {

using WaylandErrorFn = int (*)(struct wl_display*);

// The display half's state, all of it.
struct SdlDisplay {
    // The user event that wakes the window thread; 0 until video is up.
    std::atomic<Uint32> wakeEventType{0};
    // The thread that brought video up: the only one that may call SDL's video functions.
    std::thread::id videoThread;
    std::map<Uint32, host::DisplayWindow*> windowsById;
    host::DisplayFrame lastFrame{0, 0, 0, 0};
    // Set once a window lives on a Wayland display: SDL keeps running on a dead connection, so
    // we look at the connection ourselves.
    struct wl_display* waylandDisplay = nullptr;
    WaylandErrorFn waylandError = nullptr;
};

SdlDisplay& DisplayState()
{
    // Never destroyed: another thread may still wake the window thread while statics go.
    static SdlDisplay& display = *new SdlDisplay;
    return display;
}

void NoteWaylandDisplay(SDL_Window* window)
{
    if (DisplayState().waylandDisplay != nullptr) {
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
        return;
    }
    // SDL links the Wayland client library, so its functions are already in the process.
    DisplayState().waylandError =
        reinterpret_cast<WaylandErrorFn>(dlsym(RTLD_DEFAULT, "wl_display_get_error"));
    if (DisplayState().waylandError != nullptr) {
        DisplayState().waylandDisplay = info.info.wl.display;
    }
}

// Nothing can be shown or closed any more, and SDL would spin on the broken connection: end
// at once, leaving the sound device and the rest to the system.
void EndIfDisplayLost()
{
    if (DisplayState().waylandDisplay == nullptr) {
        return;
    }
    int error = DisplayState().waylandError(DisplayState().waylandDisplay);
    if (error == 0) {
        return;
    }
    std::fprintf(stderr, "%s: the connection to the Wayland display was lost (%s)\n",
                 program_invocation_short_name, std::strerror(error));
    std::fflush(stderr);
    _exit(1);
}

bool OnVideoThread()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 &&
           std::this_thread::get_id() == DisplayState().videoThread;
}

// Drivers that make windows nobody can see: a meter on them would run unseen and unstoppable.
bool ShowsOnScreen(const char* driver)
{
    return driver != nullptr && SDL_strcasecmp(driver, "offscreen") != 0 &&
           SDL_strcasecmp(driver, "dummy") != 0 && SDL_strcasecmp(driver, "evdev") != 0;
}

// Xlib calls this when the connection to the X server breaks, and exits when it returns.
// Exiting normally would run destructors that call back into SDL and Xlib on the dead
// connection, and those can spin for ever; so say it once and leave at once. The system
// releases the sound device with the process.
int DisplayLost(void*)
{
    std::string line = program_invocation_short_name;
    line += ": lost the connection to the display";
    if (const char* name = std::getenv("DISPLAY")) {
        line += ' ';
        line += name;
    }
    line += '\n';
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(written);
    _exit(1);
}

// SDL loads Xlib itself, so reach its handler setter through the already loaded library.
void CatchDisplayLoss()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcasecmp(driver, "x11") != 0) {
        return;
    }
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) {
        return;
    }
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    if (void* symbol = dlsym(xlib, "XSetIOErrorHandler")) {
        reinterpret_cast<SetIoErrorHandler>(symbol)(DisplayLost);
    }
    dlclose(xlib);
}

bool EnsureVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        return std::this_thread::get_id() == DisplayState().videoThread;
    }
    // No texture standing in for a window framebuffer: we get the system's own framebuffer or
    // none, and the fallback is ours to choose.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // SDL_QUIT then comes only from SIGINT and SIGTERM; window closes arrive on their own.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    if (!ShowsOnScreen(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display to show a window on");
        return false;
    }
    CatchDisplayLoss();
    DisplayState().videoThread = std::this_thread::get_id();
    Uint32 type = SDL_RegisterEvents(1);
    DisplayState().wakeEventType.store(type == static_cast<Uint32>(-1) ? 0 : type);
    return true;
}

unsigned VirtualKey(const SDL_Keysym& key)
{
    SDL_Scancode code = key.scancode;
    // Digits by position, as the system's virtual keys for the top row are on every layout.
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
        return static_cast<unsigned>('1' + (code - SDL_SCANCODE_1));
    }
    if (code == SDL_SCANCODE_0) {
        return '0';
    }
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) {
        return static_cast<unsigned>(VK_NUMPAD0 + 1 + (code - SDL_SCANCODE_KP_1));
    }
    if (code == SDL_SCANCODE_KP_0) {
        return VK_NUMPAD0;
    }
    SDL_Keycode sym = key.sym;
    if (sym >= SDLK_a && sym <= SDLK_z) {
        return static_cast<unsigned>('A' + (sym - SDLK_a));
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        return static_cast<unsigned>(VK_F1 + (sym - SDLK_F1));
    }
    switch (sym) {
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_RETURN:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    default:
        break;
    }
    // Layouts whose letter keys do not give Latin letters still have them by position.
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
        return static_cast<unsigned>('A' + (code - SDL_SCANCODE_A));
    }
    return 0;
}

host::DisplayWindow* WindowFor(Uint32 id)
{
    auto it = DisplayState().windowsById.find(id);
    return it != DisplayState().windowsById.end() ? it->second : nullptr;
}

} // namespace

void host::ConnectDisplay()
{
    sdlhost::CatchSignals();
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        return;
    }
    sdlhost::ProbeDisplay();
    if (!EnsureVideo()) {
        sdlhost::NoDisplay();
    }
}

host::DisplayFrame host::ExpectedDisplayFrame()
{
    return DisplayState().lastFrame;
}

host::DisplayWindow* host::CreateDisplayWindow(const DisplayWindowParams& params)
{
    if (!EnsureVideo()) {
        return nullptr;
    }
    bool chosen = params.clientX == kDefaultPosition;
    SDL_Window* window = SDL_CreateWindow(
        params.caption, chosen ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : params.clientX,
        chosen ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : params.clientY,
        std::max(params.clientWidth, 1), std::max(params.clientHeight, 1), SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        return nullptr;
    }
    if (const IconImage* icon = params.icon) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(icon->pixels), icon->width, icon->height, 32, icon->width * 4,
            SDL_PIXELFORMAT_ARGB8888);
        if (surface != nullptr) {
            SDL_SetWindowIcon(window, surface);
            SDL_FreeSurface(surface);
        }
    }
    // Where the system gives windows a framebuffer (X11), our pixels go straight into it: one
    // copy per paint. Where it does not (Wayland), a renderer shows the same pixels.
    SDL_Renderer* renderer = nullptr;
    if (SDL_GetWindowSurface(window) == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer == nullptr) {
            SDL_DestroyWindow(window);
            return nullptr;
        }
    }
    NoteWaylandDisplay(window);
    sdlhost::WindowMade();
    auto* record = new DisplayWindow;
    record->window = window;
    record->renderer = renderer;
    record->id = SDL_GetWindowID(window);
    DisplayState().windowsById[record->id] = record;
    return record;
}

void host::DestroyDisplayWindow(DisplayWindow* window)
{
    if (window == nullptr || !OnVideoThread()) {
        return;
    }
    DisplayState().windowsById.erase(window->id);
    if (window->texture != nullptr) {
        SDL_DestroyTexture(window->texture);
    }
    if (window->renderer != nullptr) {
        SDL_DestroyRenderer(window->renderer);
    }
    SDL_DestroyWindow(window->window);
    delete window;
}

host::DisplayFrame host::DisplayWindowFrame(DisplayWindow* window)
{
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (window == nullptr ||
        SDL_GetWindowBordersSize(window->window, &top, &left, &bottom, &right) != 0) {
        return DisplayFrame{0, 0, 0, 0};
    }
    DisplayState().lastFrame = DisplayFrame{left, top, right, bottom};
    return DisplayState().lastFrame;
}

void host::DisplayWindowPosition(DisplayWindow* window, int* clientX, int* clientY)
{
    *clientX = 0;
    *clientY = 0;
    if (window != nullptr) {
        SDL_GetWindowPosition(window->window, clientX, clientY);
    }
}

void host::MoveDisplayWindow(DisplayWindow* window, int clientX, int clientY, int clientWidth,
                             int clientHeight)
{
    if (window == nullptr) {
        return;
    }
    SDL_SetWindowPosition(window->window, clientX, clientY);
    SDL_SetWindowSize(window->window, std::max(clientWidth, 1), std::max(clientHeight, 1));
}

void host::ShowDisplayWindow(DisplayWindow* window, bool visible, bool minimised)
{
    if (window == nullptr) {
        return;
    }
    if (!visible) {
        SDL_HideWindow(window->window);
        return;
    }
    SDL_ShowWindow(window->window);
    if (minimised) {
        SDL_MinimizeWindow(window->window);
    }
}

namespace {

void PresentToFramebuffer(SDL_Window* window, const uint32_t* pixels, int width, int height)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) {
        return;
    }
    // A resize may still be on its way: show what overlaps.
    int w = std::min(width, surface->w);
    int h = std::min(height, surface->h);
    if (SDL_MUSTLOCK(surface)) {
        SDL_LockSurface(surface);
    }
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, pixels, width * 4, surface->format->format,
                      surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface)) {
        SDL_UnlockSurface(surface);
    }
    SDL_UpdateWindowSurface(window);
}

} // namespace

void host::PresentDisplayWindow(DisplayWindow* window, const uint32_t* pixels, int width,
                                int height)
{
    if (window == nullptr || width <= 0 || height <= 0) {
        return;
    }
    if (window->renderer == nullptr) {
        PresentToFramebuffer(window->window, pixels, width, height);
        return;
    }
    if (window->texture == nullptr || window->textureWidth != width ||
        window->textureHeight != height) {
        if (window->texture != nullptr) {
            SDL_DestroyTexture(window->texture);
        }
        window->texture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_RGB888,
                                            SDL_TEXTUREACCESS_STREAMING, width, height);
        if (window->texture == nullptr) {
            window->textureWidth = 0;
            window->textureHeight = 0;
            return;
        }
        window->textureWidth = width;
        window->textureHeight = height;
        SDL_SetTextureBlendMode(window->texture, SDL_BLENDMODE_NONE);
        // Should anything scale it (a compositor's output scale), pixels stay whole.
        SDL_SetTextureScaleMode(window->texture, SDL_ScaleModeNearest);
    }
    SDL_UpdateTexture(window->texture, nullptr, pixels, width * 4);
    // A resize may still be on its way: what does not fit is cut off, and what the pixels do
    // not reach is black rather than left over from an earlier frame.
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(window->renderer, &outputWidth, &outputHeight) == 0 &&
        (outputWidth > width || outputHeight > height)) {
        SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
        SDL_RenderClear(window->renderer);
    }
    SDL_Rect whole{0, 0, width, height};
    SDL_RenderCopy(window->renderer, window->texture, nullptr, &whole);
    SDL_RenderPresent(window->renderer);
}

bool host::PollDisplayEvent(DisplayEvent* event)
{
    // SDL's events belong to the thread that runs its video.
    if (!OnVideoThread()) {
        return false;
    }
    EndIfDisplayLost();
    if (sdlhost::TakeQuitRequest()) {
        // SIGINT or SIGTERM: the program ends as if its windows were closed.
        *event = DisplayEvent{DisplayEventKind::QuitRequest, nullptr, 0, false};
        return true;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            DisplayWindow* window = WindowFor(e.key.windowID);
            unsigned key = VirtualKey(e.key.keysym);
            if (window == nullptr || key == 0) {
                break;
            }
            *event = DisplayEvent{e.type == SDL_KEYDOWN ? DisplayEventKind::KeyDown
                                                        : DisplayEventKind::KeyUp,
                                  window, key, e.key.repeat != 0};
            return true;
        }
        case SDL_WINDOWEVENT: {
            DisplayWindow* window = WindowFor(e.window.windowID);
            if (window == nullptr) {
                break;
            }
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                *event = DisplayEvent{DisplayEventKind::CloseRequest, window, 0, false};
                return true;
            }
            switch (e.window.event) {
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                *event = DisplayEvent{DisplayEventKind::Exposed, window, 0, false};
                return true;
            case SDL_WINDOWEVENT_HIDDEN:
            case SDL_WINDOWEVENT_MINIMIZED:
                *event = DisplayEvent{DisplayEventKind::Concealed, window, 0, false};
                return true;
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
                *event = DisplayEvent{DisplayEventKind::Revealed, window, 0, false};
                return true;
            default:
                break;
            }
            break;
        }
        case SDL_MOUSEBUTTONUP: {
            DisplayWindow* window = WindowFor(e.button.windowID);
            if (window == nullptr || e.button.button != SDL_BUTTON_LEFT) {
                break;
            }
            *event =
                DisplayEvent{DisplayEventKind::ButtonUp, window, 0, false, e.button.x, e.button.y};
            return true;
        }
        case SDL_QUIT:
            // With SDL's signal handlers left out, SDL sends this when it finds its Wayland
            // connection broken: that is the end of the display, not a request to close.
            EndIfDisplayLost();
            *event = DisplayEvent{DisplayEventKind::QuitRequest, nullptr, 0, false};
            return true;
        default:
            // Wakes and the rest.
            break;
        }
    }
    return false;
}

void host::WaitDisplayEvent()
{
    if (!OnVideoThread()) {
        SDL_Delay(1);
        return;
    }
    SDL_WaitEvent(nullptr);
    EndIfDisplayLost();
}

void host::WakeDisplayWaiter()
{
    Uint32 type = DisplayState().wakeEventType.load();
    if (type != 0) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        SDL_PushEvent(&e);
    }
}

int host::DisplayMonitorOf(DisplayWindow* window)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return -1;
    }
    if (window == nullptr) {
        return SDL_GetNumVideoDisplays() > 0 ? 0 : -1;
    }
    return SDL_GetWindowDisplayIndex(window->window);
}

bool host::DisplayMonitorBounds(int monitor, DisplayArea* whole, DisplayArea* work)
{
    SDL_Rect all;
    SDL_Rect usable;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayBounds(monitor, &all) != 0) {
        return false;
    }
    // Without a desktop that says what its panels take, the whole screen is usable.
    if (SDL_GetDisplayUsableBounds(monitor, &usable) != 0) {
        usable = all;
    }
    *whole = DisplayArea{all.x, all.y, all.x + all.w, all.y + all.h};
    *work = DisplayArea{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    return true;
}
