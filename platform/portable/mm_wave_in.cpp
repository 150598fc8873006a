// Wave input over the host's sound source: one device at a time, polled (no callbacks), fixed
// at 48 kHz mono 16-bit PCM. Devices are numbered in the order of the host's list of inputs as
// waveInGetNumDevs last took it, so that a number keeps naming the device the caller was told
// of. The host pushes sound in; we write it into the queued buffers in
// the order they were given, so a sample's position always matches its place in the buffers.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/multimedia.h"
#include "platform/portable/host_access.h"
#include "platform/portable/mm_internal.h"
#include "platform/sound_input_changes.h"

namespace {

struct Queued {
    WAVEHDR* header;
    DWORD samples; // recorded into it so far
};

struct WaveInDevice {
    // Serialises open, close and the device list, which call the host without holding `data`.
    std::mutex api;
    // The host's inputs as last listed; guarded by `api`.
    std::vector<std::string> inputs;
    // The default among them, when the host could tell; guarded by `api`.
    std::string defaultInput;
    bool listed = false;
    // Guards everything below; SoundArrived takes it on the host's recording thread.
    std::mutex data;
    bool open = false;
    bool started = false;
    uintptr_t generation = 0;
    DWORD position = 0;
    std::deque<Queued> queue;
};

WaveInDevice& Device()
{
    // Never destroyed: the host's recording thread may still look at it during exit.
    static WaveInDevice& device = *new WaveInDevice;
    return device;
}

HWAVEIN HandleOf(uintptr_t generation)
{
    // Handles are numbers, never pointers we follow, so a stale one cannot reach freed memory;
    // every open gets a new one.
    return reinterpret_cast<HWAVEIN>(generation << 4);
}

// Caller holds `data`.
bool Valid(const WaveInDevice& device, HWAVEIN handle)
{
    return device.open && handle != nullptr && handle == HandleOf(device.generation);
}

DWORD Flags(DWORD flags, int set, int clear)
{
    return (flags | static_cast<DWORD>(set)) & ~static_cast<DWORD>(clear);
}

void Finish(Queued& entry)
{
    entry.header->dwBytesRecorded = entry.samples * 2;
    entry.header->dwFlags = Flags(entry.header->dwFlags, WHDR_DONE, WHDR_INQUEUE);
}

// Caller holds `data`.
void ReturnAll(WaveInDevice& device)
{
    for (Queued& entry : device.queue) {
        Finish(entry);
    }
    device.queue.clear();
}

bool FormatSupported(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == 48000 &&
           f.wBitsPerSample == 16 && f.nBlockAlign == 2 && f.nAvgBytesPerSec == 96000;
}

bool HeaderArgumentsOk(const WAVEHDR* header, UINT size)
{
    return header != nullptr && size >= sizeof(WAVEHDR);
}

// Caller holds `api`.
const std::vector<std::string>& Inputs(WaveInDevice& device, bool fresh)
{
    if (fresh || !device.listed) {
        device.defaultInput.clear();
        device.inputs = host::SoundInputs(&device.defaultInput);
        device.listed = true;
    }
    return device.inputs;
}

} // namespace

UINT WINAPI waveInGetNumDevs()
{
    portable::LogCall("waveInGetNumDevs");
    WaveInDevice& device = Device();
    std::lock_guard api(device.api);
    return static_cast<UINT>(Inputs(device, true).size());
}

MMRESULT WINAPI waveInGetDevCapsA(UINT_PTR uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic)
{
    portable::LogCall("waveInGetDevCapsA");
    if (uDeviceID == WAVE_MAPPER) {
        assert(!"waveInGetDevCapsA: the mapper's capabilities are not supported");
        return MMSYSERR_BADDEVICEID;
    }
    if (pwic == nullptr || cbwic < sizeof(WAVEINCAPSA)) {
        return MMSYSERR_INVALPARAM;
    }
    WaveInDevice& device = Device();
    std::lock_guard api(device.api);
    const std::vector<std::string>& inputs = Inputs(device, false);
    if (uDeviceID >= inputs.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    *pwic = WAVEINCAPSA{};
    const std::string& name = inputs[uDeviceID];
    // Cut as the system cuts long names: what fits, and the terminating null. The names here
    // are UTF-8, and a cut inside a character would leave bytes that print as garbage.
    size_t length = std::min(name.size(), sizeof pwic->szPname - 1);
    while (length > 0 && length < name.size() &&
           (static_cast<unsigned char>(name[length]) & 0xC0u) == 0x80u) {
        --length;
    }
    std::memcpy(pwic->szPname, name.data(), length);
    pwic->szPname[length] = '\0';
    // What this layer records from any device.
    pwic->dwFormats = WAVE_FORMAT_48M16;
    pwic->wChannels = 1;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInMessage(HWAVEIN hwi, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    portable::LogCall("waveInMessage");
    // Asked of the mapper, as (HWAVEIN)WAVE_MAPPER: the 32-bit value widened.
    if (reinterpret_cast<UINT_PTR>(hwi) != WAVE_MAPPER || uMsg != DRVM_MAPPER_PREFERRED_GET) {
        return MMSYSERR_NOTSUPPORTED;
    }
    if (dw1 == 0 || dw2 == 0) {
        return MMSYSERR_INVALPARAM;
    }
    WaveInDevice& device = Device();
    std::lock_guard api(device.api);
    const std::vector<std::string>& inputs = Inputs(device, false);
    const auto found = std::find(inputs.begin(), inputs.end(), device.defaultInput);
    if (device.defaultInput.empty() || found == inputs.end()) {
        // No input, or the host cannot tell which is the default.
        return MMSYSERR_NODRIVER;
    }
    *reinterpret_cast<DWORD*>(dw1) = static_cast<DWORD>(found - inputs.begin());
    *reinterpret_cast<DWORD*>(dw2) = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR,
                           DWORD_PTR, DWORD fdwOpen)
{
    portable::LogCall("waveInOpen");
    if (phwi == nullptr || pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *phwi = nullptr;
    if (fdwOpen != CALLBACK_NULL) {
        // Callbacks, events and format queries are not part of this layer.
        assert(!"waveInOpen: only CALLBACK_NULL is supported");
        return MMSYSERR_INVALFLAG;
    }
    WaveInDevice& device = Device();
    std::lock_guard api(device.api);
    std::string input;
    if (uDeviceID != WAVE_MAPPER) {
        const std::vector<std::string>& inputs = Inputs(device, false);
        if (uDeviceID >= inputs.size()) {
            return MMSYSERR_BADDEVICEID;
        }
        input = inputs[uDeviceID];
    }
    if (!FormatSupported(*pwfx)) {
        return WAVERR_BADFORMAT;
    }
    {
        std::lock_guard lock(device.data);
        if (device.open) {
            return MMSYSERR_ALLOCATED;
        }
    }
    const DWORD start = portable::System().soundStartPosition();
    if (!host::SoundOpen(uDeviceID == WAVE_MAPPER ? nullptr : input.c_str())) {
        return MMSYSERR_NODRIVER;
    }
    std::lock_guard lock(device.data);
    device.open = true;
    device.started = false;
    device.generation++;
    device.position = start;
    device.queue.clear();
    *phwi = HandleOf(device.generation);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi)
{
    portable::LogCall("waveInClose");
    WaveInDevice& device = Device();
    std::lock_guard api(device.api);
    {
        std::lock_guard lock(device.data);
        if (!Valid(device, hwi)) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!device.queue.empty()) {
            return WAVERR_STILLPLAYING;
        }
        device.open = false;
        device.started = false;
    }
    // Outside `data`: the host may wait for its recording thread, which takes `data`.
    host::SoundClose();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    portable::LogCall("waveInPrepareHeader");
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!HeaderArgumentsOk(pwh, cbwh) || pwh->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    pwh->dwFlags = Flags(pwh->dwFlags, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    portable::LogCall("waveInUnprepareHeader");
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!HeaderArgumentsOk(pwh, cbwh)) {
        return MMSYSERR_INVALPARAM;
    }
    if ((pwh->dwFlags & static_cast<DWORD>(WHDR_INQUEUE)) != 0) {
        return WAVERR_STILLPLAYING;
    }
    pwh->dwFlags = Flags(pwh->dwFlags, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    portable::LogCall("waveInAddBuffer");
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!HeaderArgumentsOk(pwh, cbwh)) {
        return MMSYSERR_INVALPARAM;
    }
    if ((pwh->dwFlags & static_cast<DWORD>(WHDR_PREPARED)) == 0) {
        return WAVERR_UNPREPARED;
    }
    if ((pwh->dwFlags & static_cast<DWORD>(WHDR_INQUEUE)) != 0) {
        return WAVERR_STILLPLAYING;
    }
    // Whole samples only: a half sample would shift every later position.
    if (pwh->dwBufferLength < 2 || pwh->dwBufferLength % 2 != 0) {
        return MMSYSERR_INVALPARAM;
    }
    if (!portable::System().soundTakesBuffer()) {
        return MMSYSERR_NOMEM;
    }
    pwh->dwBytesRecorded = 0;
    pwh->dwFlags = Flags(pwh->dwFlags, WHDR_INQUEUE, WHDR_DONE);
    device.queue.push_back(Queued{pwh, 0});
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInStart(HWAVEIN hwi)
{
    portable::LogCall("waveInStart");
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    device.started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInStop(HWAVEIN hwi)
{
    portable::LogCall("waveInStop");
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    device.started = false;
    // The buffer being recorded into comes back with what it holds; empty ones stay queued.
    if (!device.queue.empty() && device.queue.front().samples > 0) {
        Finish(device.queue.front());
        device.queue.pop_front();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInReset(HWAVEIN hwi)
{
    portable::LogCall("waveInReset");
    const DWORD start = portable::System().soundStartPosition();
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    device.started = false;
    ReturnAll(device);
    device.position = start;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt)
{
    portable::LogCall("waveInGetPosition");
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!Valid(device, hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) {
        return MMSYSERR_INVALPARAM;
    }
    switch (pmmt->wType) {
    case TIME_BYTES:
        pmmt->u.cb = device.position * 2;
        break;
    case TIME_MS:
        pmmt->u.ms = device.position / 48;
        break;
    default:
        // As on Windows, a format the device does not keep is answered in one it does.
        pmmt->wType = TIME_SAMPLES;
        pmmt->u.sample = device.position;
        break;
    }
    return MMSYSERR_NOERROR;
}

void mm::SoundArrived(const int16_t* samples, size_t count)
{
    WaveInDevice& device = Device();
    std::lock_guard lock(device.data);
    if (!device.open || !device.started) {
        return;
    }
    // With no buffer queued the sound is dropped and the position stays where it is.
    while (count > 0 && !device.queue.empty()) {
        Queued& entry = device.queue.front();
        const DWORD room = entry.header->dwBufferLength / 2 - entry.samples;
        const DWORD take = count < room ? static_cast<DWORD>(count) : room;
        std::memcpy(entry.header->lpData + entry.samples * 2, samples, take * 2u);
        entry.samples += take;
        device.position += take;
        samples += take;
        count -= take;
        if (entry.samples * 2 == entry.header->dwBufferLength) {
            Finish(entry);
            device.queue.pop_front();
        }
    }
}

void mm::CloseWaveInForReset()
{
    WaveInDevice& device = Device();
    std::lock_guard api(device.api);
    device.inputs.clear();
    device.listed = false;
    {
        std::lock_guard lock(device.data);
        if (!device.open) {
            return;
        }
        // The headers may be long gone (a test that failed half-way): forget them untouched.
        device.queue.clear();
        device.open = false;
        device.started = false;
    }
    host::SoundClose();
}

namespace {

std::atomic<SoundInputChangeReport> soundInputReport{nullptr};

} // namespace

void ReportSoundInputChanges(SoundInputChangeReport report)
{
    soundInputReport.store(report);
}

void mm::SoundInputChanged(bool present)
{
    if (const SoundInputChangeReport report = soundInputReport.load(); report != nullptr) {
        report(present ? SoundInputChange::Back : SoundInputChange::Lost);
    }
}
