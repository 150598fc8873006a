// SDL host: reaching the display before anything else, and SIGINT and SIGTERM.
//
// A display server that is stopped (or a stale forwarded display) takes the connection and
// never answers, and SDL would wait in its open for good. So before SDL opens the display we
// open it ourselves on a thread of our own, through the same client library SDL loads (libX11
// for DISPLAY, libwayland-client for WAYLAND_DISPLAY), and give it four seconds.
// Signals: SDL's own handlers are left out; ours end the process at once while nothing is on the
// screen (the display may be the thing we wait for, or the sound input), and once a window
// exists they are handed to the window thread as a quit request, through a semaphore (safe in
// a handler) and a small thread that wakes the window thread.

#include "platform/portable/hosts/sdl/sdl_connect.h"

#include <SDL.h>
#include <dlfcn.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/portable/host.h"

namespace {

std::atomic<bool> windowMade{false};
std::atomic<bool> quitPending{false};
sem_t signalled;

void OnSignal(int)
{
    if (!windowMade.load()) {
        _exit(0);
    }
    quitPending.store(true);
    sem_post(&signalled);
}

[[noreturn]] void EndWithLine(const std::string& words)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, words.c_str());
    std::fflush(stderr);
    _exit(1);
}

const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

enum class Answer { yes, refused, silent };

// Runs `open` (true when the display took the connection and answered) on a thread of its own
// and waits up to four seconds for it. A silent one is left waiting: the process ends next.
template <typename Open> Answer Ask(Open open)
{
    struct Asking {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool answered = false;
    };
    auto asking = std::make_shared<Asking>();
    std::thread([asking, open] {
        const bool answered = open();
        std::lock_guard lock(asking->mutex);
        asking->done = true;
        asking->answered = answered;
        asking->finished.notify_all();
    }).detach();
    std::unique_lock lock(asking->mutex);
    if (!asking->finished.wait_for(lock, std::chrono::seconds(4), [&] { return asking->done; })) {
        return Answer::silent;
    }
    return asking->answered ? Answer::yes : Answer::refused;
}

Answer AskX11()
{
    void* xlib = dlopen("libX11.so.6", RTLD_NOW);
    if (xlib == nullptr) {
        // SDL will not find it either; its own failure says the rest.
        return Answer::yes;
    }
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
    if (openDisplay == nullptr || closeDisplay == nullptr) {
        return Answer::yes;
    }
    return Ask([openDisplay, closeDisplay] {
        void* display = openDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        closeDisplay(display);
        return true;
    });
}

Answer AskWayland()
{
    void* wayland = dlopen("libwayland-client.so.0", RTLD_NOW);
    if (wayland == nullptr) {
        return Answer::yes;
    }
    using Connect = void* (*)(const char*);
    using Roundtrip = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(wayland, "wl_display_connect"));
    auto roundtrip = reinterpret_cast<Roundtrip>(dlsym(wayland, "wl_display_roundtrip"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(wayland, "wl_display_disconnect"));
    if (connect == nullptr || roundtrip == nullptr || disconnect == nullptr) {
        return Answer::yes;
    }
    return Ask([connect, roundtrip, disconnect] {
        void* display = connect(nullptr);
        if (display == nullptr) {
            return false;
        }
        const bool answered = roundtrip(display) >= 0;
        disconnect(display);
        return answered;
    });
}

} // namespace

void sdlhost::CatchSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sem_init(&signalled, 0, 0);
        // Hands each signal to the window thread once there is one.
        std::thread([] {
            for (;;) {
                if (sem_wait(&signalled) == 0) {
                    host::WakeDisplayWaiter();
                }
            }
        }).detach();
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

void sdlhost::WindowMade()
{
    windowMade.store(true);
}

bool sdlhost::TakeQuitRequest()
{
    return quitPending.exchange(false);
}

void sdlhost::ProbeDisplay()
{
    const char* driver = Env("SDL_VIDEODRIVER");
    const char* x11 = Env("DISPLAY");
    const char* wayland = Env("WAYLAND_DISPLAY");
    // SDL tries X11 first when it may choose, then Wayland.
    const bool tryX11 = x11 != nullptr && (driver == nullptr || SDL_strcasecmp(driver, "x11") == 0);
    const bool tryWayland =
        wayland != nullptr && (driver == nullptr || SDL_strcasecmp(driver, "wayland") == 0);
    if (tryX11) {
        switch (AskX11()) {
        case Answer::yes:
            return;
        case Answer::silent:
            EndWithLine(std::string("the display ") + x11 + " does not answer");
        case Answer::refused:
            break;
        }
    }
    if (tryWayland && AskWayland() == Answer::silent) {
        EndWithLine(std::string("the display ") + wayland + " does not answer");
    }
}

void sdlhost::NoDisplay()
{
    const char* x11 = Env("DISPLAY");
    const char* wayland = Env("WAYLAND_DISPLAY");
    if (x11 == nullptr && wayland == nullptr) {
        EndWithLine("no display: DISPLAY and WAYLAND_DISPLAY are not set");
    }
    if (x11 != nullptr && wayland != nullptr) {
        EndWithLine(std::string("no display: neither DISPLAY ") + x11 + " nor WAYLAND_DISPLAY " +
                    wayland + " could be reached");
    }
    EndWithLine(std::string("no display: ") + (x11 != nullptr ? "DISPLAY " : "WAYLAND_DISPLAY ") +
                (x11 != nullptr ? x11 : wayland) + " could not be reached");
}
