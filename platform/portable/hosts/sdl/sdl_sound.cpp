// SDL host, sound side: what it supports and its limits.
// - Records from the default capture device, or one named from SDL's list of capture devices,
//   at 48 000 Hz, signed 16-bit, mono; SDL converts when the device delivers another format.
//   Device buffers of 480 samples (10 ms) keep the added latency low. One device at a time.
//   SDL opens a device by its name, so of two with the same name the first is taken. While
//   recording, the list is the one taken when the device was (re)opened: listing afresh
//   means restarting SDL's audio driver, which then belongs to the device.
// - Drivers: SDL's usual choice (PulseAudio, also as PipeWire serves it, then ALSA) and, when
//   that gives no input, SDL's PipeWire driver, for PipeWire desktops without their PulseAudio
//   service. SDL 2.26's PulseAudio driver crashes on starting when the server has no default
//   input or no default output, so we ask the server first over a connection of our own
//   (libpulse, loaded at run time: sdl_sound_libs.cpp) and leave that driver out when either is
//   missing; it also crashes opening an input when it lists none, so that counts as no device. A
//   source that vanishes between our question and SDL's can still reach the fault. Monitors of
//   outputs count as inputs. The PipeWire driver lists no inputs at all and blocks inside the open
//   while nothing links its stream (no source, no session manager): at start-up we wait three
//   seconds for it, the watcher as long as recording goes on; an open left waiting leaves
//   SDL's audio unusable for the rest of the run.
// - A device that goes away (the sound server dies, the only source is removed, the driver
//   reports it disconnected) is noticed by a watcher thread of ours that polls every 100 ms;
//   on PipeWire's own driver, whose status never changes, two seconds without sound count as
//   gone. The watcher then retries every 500 ms (a named device only once that name is
//   listed again), restarting SDL's audio driver each time so that a new sound server is
//   found. Nothing is recorded in between. One line goes to stderr
//   when the input is lost and one when sound arrives again. The watcher never uses SDL's
//   event queue, which belongs to the window thread. A sound server that moves the stream to
//   another input by itself (as PulseAudio does when a microphone is unplugged) goes
//   unnoticed: recording simply goes on from the new input.
// - Closing a device waits for SDL's recording thread, which can sit in the sound library
//   waiting for a server that no longer answers (as when PipeWire's session manager stops).
//   We interrupt that wait with a signal of our own (a real-time signal nobody else handles,
//   caught by a handler that does nothing) aimed at SDL's recording thread only, and give up
//   after two seconds: SDL's audio is then left as it is, unused, until the process ends.
// - The sound library's own error printing (ALSA's, while it probes for cards that are not
//   there) is turned off (sdl_sound_libs.cpp); stderr carries the program's lines only.
// - The audio subsystem is initialised here, on its own (SDL counts initialisations); video
//   is the windowing side's.
// - Sound only: no window is needed, and the clock and timers are the layer's own.

#include <SDL.h>
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/host.h"
#include "platform/portable/hosts/sdl/sdl_sound_libs.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t NowMs()
{
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

void Nothing(int) {}

// A real-time signal nobody else handles, caught by a handler that does nothing, so that it
// only interrupts a blocking wait; 0 when there is none.
int TakeWakeSignal()
{
    for (int sig = SIGRTMAX; sig >= SIGRTMIN; --sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction wake {};
        wake.sa_handler = Nothing;
        sigemptyset(&wake.sa_mask);
        // No SA_RESTART: the point is that the interrupted wait returns.
        wake.sa_flags = 0;
        if (sigaction(sig, &wake, nullptr) == 0) {
            return sig;
        }
    }
    return 0;
}

// Interrupts whatever SDL's recording threads (named "SDLAudioC<n>") are waiting in.
void KickRecordingThreads(int sig)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return;
    }
    const pid_t self = getpid();
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
        char name[32] = {};
        if (FILE* comm = std::fopen(path, "r")) {
            const size_t got = std::fread(name, 1, sizeof name - 1, comm);
            name[got] = '\0';
            std::fclose(comm);
        }
        if (std::strncmp(name, "SDLAudioC", 9) == 0) {
            syscall(SYS_tgkill, self, static_cast<pid_t>(std::atoi(task->d_name)), sig);
        }
    }
    closedir(tasks);
}

struct SdlSound {
    std::mutex mutex;
    std::condition_variable changed;
    bool recording = false;
    // Owned by the watcher while it runs, by SoundOpen/SoundClose otherwise.
    SDL_AudioDeviceID device = 0;
    std::thread watcher;
    int wakeSignal = 0;
    // A close that never finished: SDL's audio must not be touched again.
    bool wedged = false;
    // Whether the driver's status says nothing when its server goes (PipeWire's own).
    bool watchForSound = false;
    // The input asked for by name; empty for the default one.
    std::string input;
    // SDL's capture devices as last listed; guarded by `mutex`.
    std::vector<std::string> inputs;
    // The default among them as SoundInputs last found it (empty: unknown); guarded by `mutex`.
    std::string defaultInput;

    // Held while sound is handed over, so that once `delivering` is cleared under it, no
    // hand-over is under way or to come.
    std::mutex delivery;
    bool delivering = false;
    std::atomic<SDL_AudioDeviceID> recordingDevice{0};
    std::atomic<int64_t> lastSoundMs{0};
    std::atomic<bool> soundSinceOpen{false};
};

SdlSound& Sound()
{
    static SdlSound& sound = *new SdlSound;
    return sound;
}

void Recorded(void*, Uint8* stream, int len)
{
    SdlSound& s = Sound();
    // Once a device has failed SDL goes on calling with silence; that is not sound we heard.
    if (SDL_GetAudioDeviceStatus(s.recordingDevice.load()) != SDL_AUDIO_PLAYING) {
        return;
    }
    s.lastSoundMs.store(NowMs());
    s.soundSinceOpen.store(true);
    std::lock_guard lock(s.delivery);
    if (s.delivering) {
        // Mono 16-bit: two bytes per sample.
        mm::SoundArrived(reinterpret_cast<const int16_t*>(stream), static_cast<size_t>(len) / 2);
    }
}

bool OnPipeWire()
{
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver != nullptr && std::strcmp(driver, "pipewire") == 0;
}

// The current driver's capture devices, by name.
std::vector<std::string> ListInputs()
{
    std::vector<std::string> names;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) {
            names.emplace_back(name);
        }
    }
    return names;
}

// The current driver's default capture device, when it tells and lists it; SDL's PulseAudio
// driver does, ALSA's does not.
std::string DefaultInput(const std::vector<std::string>& inputs)
{
    char* name = nullptr;
    SDL_AudioSpec format{};
    if (SDL_GetDefaultAudioInfo(&name, &format, 1) != 0 || name == nullptr) {
        return {};
    }
    std::string found = name;
    SDL_free(name);
    return std::find(inputs.begin(), inputs.end(), found) != inputs.end() ? found : std::string();
}

// Opens the input asked for (or the default one) of the current driver, if it has it. At
// start-up we wait for it up to three seconds; the watcher waits as long as recording goes on.
// An open that outlasts that is left behind, and SDL's audio with it.
SDL_AudioDeviceID OpenInput(bool starting)
{
    SdlSound& s = Sound();
    const bool pipewire = OnPipeWire();
    // Opening a default input that is not there crashes inside SDL's PulseAudio driver. Its
    // PipeWire driver lists no inputs here at all (not even those it then opens), and blocks
    // instead: the wait below is bounded for that.
    if (!pipewire && SDL_GetNumAudioDevices(1) <= 0) {
        return 0;
    }
    std::vector<std::string> inputs = ListInputs();
    // SDL finds a named device in its list; one not listed cannot be opened.
    const bool there = std::find(inputs.begin(), inputs.end(), s.input) != inputs.end();
    {
        std::lock_guard lock(s.mutex);
        s.inputs = std::move(inputs);
    }
    if (!s.input.empty() && !there) {
        return 0;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 480;
    want.callback = Recorded;
    s.soundSinceOpen.store(false);
    s.lastSoundMs.store(NowMs());

    // PipeWire's driver waits inside the open until the session manager links the stream,
    // which without a session manager is never: open on a thread of its own.
    struct Opening {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        SDL_AudioDeviceID device = 0;
    };
    auto opening = std::make_shared<Opening>();
    std::thread opener([want, opening, input = s.input] {
        SDL_AudioSpec asked = want;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts whatever the device gives into exactly this. The
        // device comes back paused, so one left behind never records.
        const SDL_AudioDeviceID device =
            SDL_OpenAudioDevice(input.empty() ? nullptr : input.c_str(), 1, &asked, &have, 0);
        std::lock_guard lock(opening->mutex);
        opening->device = device;
        opening->done = true;
        opening->finished.notify_all();
    });
    const int64_t deadline = NowMs() + 3000;
    for (;;) {
        {
            std::unique_lock lock(opening->mutex);
            if (opening->finished.wait_for(lock, milliseconds(50), [&] { return opening->done; })) {
                break;
            }
        }
        bool giveUp = starting && NowMs() > deadline;
        if (!starting) {
            std::lock_guard lock(s.mutex);
            giveUp = !s.recording;
        }
        if (giveUp) {
            opener.detach();
            s.wedged = true;
            return 0;
        }
    }
    opener.join();
    const SDL_AudioDeviceID device = opening->device;
    if (device != 0) {
        s.watchForSound = pipewire;
        s.recordingDevice.store(device);
        SDL_PauseAudioDevice(device, 0);
    }
    return device;
}

// Starts a driver and opens the input asked for: SDL's usual choice, unless that would meet a
// PulseAudio server without input or output, and then PipeWire's own driver. The audio
// subsystem is up; drivers are switched directly, not through the subsystem, so SDL's
// subsystem counts (shared with the window thread's video and events) stay untouched.
SDL_AudioDeviceID OpenOnSomeDriver(bool starting)
{
    SdlSound& s = Sound();
    SDL_AudioQuit();
    if (sdlhost::AskPulse() != sdlhost::PulseServer::lacking && SDL_AudioInit(nullptr) == 0) {
        if (const SDL_AudioDeviceID device = OpenInput(starting)) {
            return device;
        }
        if (s.wedged || OnPipeWire()) {
            return 0;
        }
        SDL_AudioQuit();
    }
    if (SDL_AudioInit("pipewire") != 0) {
        return 0;
    }
    return OpenInput(starting);
}

// Closes `device`; false when SDL did not finish within two seconds.
bool CloseDevice(SDL_AudioDeviceID device)
{
    SdlSound& s = Sound();
    struct Closing {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    auto closing = std::make_shared<Closing>();
    std::thread closer([device, closing] {
        SDL_CloseAudioDevice(device);
        std::lock_guard lock(closing->mutex);
        closing->done = true;
        closing->finished.notify_all();
    });
    std::unique_lock lock(closing->mutex);
    for (int round = 0; round < 40; ++round) {
        if (closing->finished.wait_for(lock, milliseconds(50), [&] { return closing->done; })) {
            lock.unlock();
            closer.join();
            return true;
        }
        // The kick can land just before the thread starts waiting again: keep kicking.
        if (s.wakeSignal != 0) {
            KickRecordingThreads(s.wakeSignal);
        }
    }
    lock.unlock();
    closer.detach();
    s.wedged = true;
    return false;
}

// Sleeps `period`, or less when recording ends; false once it has ended.
bool Nap(milliseconds period)
{
    SdlSound& s = Sound();
    std::unique_lock lock(s.mutex);
    return !s.changed.wait_for(lock, period, [&] { return !s.recording; });
}

bool DeviceGone(const SdlSound& s)
{
    if (SDL_GetAudioDeviceStatus(s.device) == SDL_AUDIO_STOPPED) {
        return true;
    }
    return s.watchForSound && NowMs() - s.lastSoundMs.load() > 2000;
}

void Watch()
{
    SdlSound& s = Sound();
    // Whether the input was said to be lost (and not yet to be back).
    bool lost = false;
    while (Nap(milliseconds(100))) {
        if (lost && s.device != 0 && s.soundSinceOpen.load()) {
            mm::SoundInputChanged(true);
            lost = false;
        }
        if (s.device != 0 && !DeviceGone(s)) {
            continue;
        }
        if (!lost) {
            mm::SoundInputChanged(false);
            lost = true;
        }
        if (s.device != 0) {
            const bool closed = CloseDevice(s.device);
            s.device = 0;
            if (!closed) {
                // SDL is stuck on the old device; nothing more can be done with its audio.
                return;
            }
        }
        // A restarted driver finds a sound server that was not there before.
        while (s.device == 0 && Nap(milliseconds(500))) {
            s.device = OpenOnSomeDriver(false);
            if (s.wedged) {
                return;
            }
        }
    }
}

} // namespace

namespace {

// Brings up SDL's audio subsystem, on a driver that meets no server.
bool AudioUp()
{
    SdlSound& s = Sound();
    static std::once_flag prepared;
    std::call_once(prepared, [&] {
        sdlhost::QuietAlsa();
        s.wakeSignal = TakeWakeSignal();
        // A null output's monitor is the only input of many test and streaming setups.
        SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    });
    // The subsystem comes up on the silent driver, which meets no server; the real driver is
    // picked next, once we know it is safe to start.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    const bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return up;
}

} // namespace

std::vector<std::string> host::SoundInputs(std::string* defaultInput)
{
    SdlSound& s = Sound();
    {
        std::lock_guard lock(s.mutex);
        // While recording, SDL's driver belongs to the device and its watcher.
        if (s.recording || s.wedged) {
            if (defaultInput != nullptr) {
                *defaultInput = s.defaultInput;
            }
            return s.inputs;
        }
    }
    if (!AudioUp()) {
        return {};
    }
    std::vector<std::string> inputs;
    std::string preferred;
    SDL_AudioQuit();
    // The same driver an open would start first, and only when that is safe.
    if (sdlhost::AskPulse() != sdlhost::PulseServer::lacking && SDL_AudioInit(nullptr) == 0) {
        inputs = ListInputs();
        preferred = DefaultInput(inputs);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::lock_guard lock(s.mutex);
    s.inputs = inputs;
    s.defaultInput = preferred;
    if (defaultInput != nullptr) {
        *defaultInput = preferred;
    }
    return inputs;
}

bool host::SoundOpen(const char* input)
{
    SdlSound& s = Sound();
    if (s.wedged || !AudioUp()) {
        return false;
    }
    s.input = input != nullptr ? input : "";
    s.device = OpenOnSomeDriver(true);
    if (s.device == 0) {
        if (!s.wedged) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        return false;
    }
    {
        std::lock_guard lock(s.delivery);
        s.delivering = true;
    }
    {
        std::lock_guard lock(s.mutex);
        s.recording = true;
    }
    s.watcher = std::thread(Watch);
    return true;
}

void host::SoundClose()
{
    SdlSound& s = Sound();
    {
        std::lock_guard lock(s.mutex);
        s.recording = false;
    }
    s.changed.notify_all();
    if (s.watcher.joinable()) {
        s.watcher.join();
    }
    {
        // From here on nothing reaches SoundArrived, even from a recording thread we leave
        // behind.
        std::lock_guard lock(s.delivery);
        s.delivering = false;
    }
    if (s.device != 0) {
        CloseDevice(s.device);
        s.device = 0;
    }
    if (!s.wedged) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}
