// SDL host: the sound libraries SDL loads at run time, loaded the same way by us (the program
// starts where they are missing) to quiet ALSA and to ask a PulseAudio server what it offers
// before SDL's driver meets it.

#include "platform/portable/hosts/sdl/sdl_sound_libs.h"

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace {

// ALSA's error callback type, written out here so that we need no ALSA headers.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Every libpulse entry the probe uses, once: the list makes both the table's members and its
// lookup. X(member, symbol).
#define TOVALISK_PULSE_ENTRIES(X)                                                              \
    X(mainloopNew, pa_mainloop_new)                                                            \
    X(mainloopApi, pa_mainloop_get_api)                                                        \
    X(prepare, pa_mainloop_prepare)                                                            \
    X(poll, pa_mainloop_poll)                                                                  \
    X(dispatch, pa_mainloop_dispatch)                                                          \
    X(mainloopFree, pa_mainloop_free)                                                          \
    X(contextNew, pa_context_new)                                                              \
    X(connect, pa_context_connect)                                                             \
    X(state, pa_context_get_state)                                                             \
    X(serverInfo, pa_context_get_server_info)                                                  \
    X(disconnect, pa_context_disconnect)                                                       \
    X(contextUnref, pa_context_unref)                                                          \
    X(operationUnref, pa_operation_unref)

struct PulseLibrary {
#define TOVALISK_PULSE_MEMBER(member, symbol) decltype(&symbol) member = nullptr;
    TOVALISK_PULSE_ENTRIES(TOVALISK_PULSE_MEMBER)
#undef TOVALISK_PULSE_MEMBER
    bool loaded = false;
};

template <typename F> void Find(void* library, F& function, const char* name, bool& all)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    all = all && function != nullptr;
}

// Loaded once and kept, as SDL does.
const PulseLibrary& Pulselib()
{
    static const PulseLibrary library = [] {
        PulseLibrary l;
        void* so = dlopen("libpulse.so.0", RTLD_NOW);
        if (so == nullptr) {
            return l;
        }
        bool all = true;
#define TOVALISK_PULSE_LOOKUP(member, symbol) Find(so, l.member, #symbol, all);
        TOVALISK_PULSE_ENTRIES(TOVALISK_PULSE_LOOKUP)
#undef TOVALISK_PULSE_LOOKUP
        l.loaded = all;
        return l;
    }();
    return library;
}

#undef TOVALISK_PULSE_ENTRIES

} // namespace

// Loads the same library SDL will load (the handler is the library's, so SDL's copy is quiet
// too) and keeps it loaded for good.
void sdlhost::QuietAlsa()
{
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) {
        return;
    }
    using SetHandler = int (*)(AlsaErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(IgnoreAlsaError);
    }
}

sdlhost::PulseServer sdlhost::AskPulse()
{
    const PulseLibrary& pa = Pulselib();
    if (!pa.loaded) {
        return PulseServer::unreachable;
    }
    pa_mainloop* loop = pa.mainloopNew();
    if (loop == nullptr) {
        return PulseServer::unreachable;
    }
    pa_context* context = pa.contextNew(pa.mainloopApi(loop), "tovalisk");
    struct Answer {
        bool got = false;
        bool complete = false;
    } answer;
    PulseServer result = PulseServer::unreachable;
    if (context != nullptr && pa.connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        result = PulseServer::lacking;
        bool asked = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline && !answer.got) {
            const pa_context_state_t state = pa.state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                result = PulseServer::unreachable;
                break;
            }
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                auto got = [](pa_context*, const pa_server_info* info, void* data) {
                    auto* a = static_cast<Answer*>(data);
                    a->got = true;
                    a->complete = info != nullptr && info->default_sink_name != nullptr &&
                                  info->default_source_name != nullptr;
                };
                if (pa_operation* o = pa.serverInfo(context, got, &answer)) {
                    pa.operationUnref(o);
                }
            }
            if (pa.prepare(loop, 10000) < 0 || pa.poll(loop) < 0 || pa.dispatch(loop) < 0) {
                break;
            }
        }
        if (answer.got) {
            result = answer.complete ? PulseServer::complete : PulseServer::lacking;
        }
        pa.disconnect(context);
    }
    if (context != nullptr) {
        pa.contextUnref(context);
    }
    pa.mainloopFree(loop);
    return result;
}
