/*
 * Holds the one capture device and the ring it records into. Opening asks for 48 kHz mono 16-bit,
 * takes a single cleared block and prepares one header per slice of it; StartCapture then sets the
 * device recording. Each tick calls NoteDevicePosition with the device's count, then TopUp to hand
 * back the next buffer, and reads recorded samples through SampleAt. CloseCapture undoes opening
 * and must come only once no tick can run.
 */
#include "capture/capture_ring.h"

#include <cstdlib>
#include <cstring>

#include "core/relaxed.h"

CaptureRing captureRing;

namespace {

// The size every header call is given.
constexpr UINT kHeaderSize = sizeof(WAVEHDR);

} // namespace

void ResetCaptureRing()
{
    CaptureRing& r = captureRing;
    r.device = nullptr;
    r.block = nullptr;
    for (WAVEHDR& h : r.headers) {
        h = WAVEHDR{};
    }
    r.queuedTo.store(0);
    r.devicePosition.store(0);
    r.analysedTo.store(0);
    r.lostSamples.store(0);
}

CaptureOpenResult OpenCapture(UINT deviceId)
{
    // The device counts from 0 once opened, and the positions with it.
    ResetCaptureRing();
    CaptureRing& r = captureRing;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 48000;
    format.nAvgBytesPerSec = 96000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    r.device = nullptr;
    // With CALLBACK_NULL the device sends no notices; its position is read by polling instead.
    const MMRESULT opened = waveInOpen(&r.device, deviceId, &format, 0, 0, CALLBACK_NULL);
    if (opened != MMSYSERR_NOERROR || r.device == nullptr) {
        r.device = nullptr;
        return kCaptureNoDevice;
    }

    r.block = static_cast<int16_t*>(std::malloc(kRingSamples * sizeof(int16_t)));
    if (r.block == nullptr) {
        waveInClose(r.device);
        r.device = nullptr;
        return kCaptureNoMemory;
    }
    // The block starts as silence rather than whatever memory held.
    std::memset(r.block, 0, kRingSamples * sizeof(int16_t));

    for (uint32_t k = 0; k < kBufferCount; ++k) {
        WAVEHDR& h = r.headers[k];
        h = WAVEHDR{};
        // Header k covers the block from sample k × kBufferSamples on.
        h.lpData = reinterpret_cast<LPSTR>(r.block + k * kBufferSamples);
        h.dwBufferLength = kBufferSamples * sizeof(int16_t);
        waveInPrepareHeader(r.device, &h, kHeaderSize);
    }
    waveInReset(r.device);
    return kCaptureOpened;
}

void StartCapture()
{
    waveInStart(captureRing.device);
}

void NoteDevicePosition(uint32_t reported)
{
    CaptureRing& r = captureRing;
    // The lost count is handed to RecordedPosition and stored back after it, so whatever it adds
    // there is kept.
    uint32_t lost = r.lostSamples.load(kRelaxed);
    const uint32_t position = RecordedPosition(reported, r.queuedTo.load(kRelaxed), lost);
    r.lostSamples.store(lost, kRelaxed);
    r.devicePosition.store(position, kRelaxed);
}

bool TopUp()
{
    CaptureRing& r = captureRing;
    const uint32_t queuedTo = r.queuedTo.load(kRelaxed);
    if (!TopUpDue(queuedTo, r.devicePosition.load(kRelaxed))) {
        return true;
    }
    // The header holding the next samples to queue: with four buffers, queuedTo = 5 ×
    // kBufferSamples picks header 1.
    WAVEHDR& h = r.headers[(queuedTo / kBufferSamples) % kBufferCount];
    // The done mark left from the last recording is cleared before the header goes back.
    h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (waveInAddBuffer(r.device, &h, kHeaderSize) != MMSYSERR_NOERROR) {
        // Offered again at the next tick.
        return false;
    }
    // Advanced only once the device took the buffer, so a refusal leaves queuedTo where it was.
    r.queuedTo.store(queuedTo + kBufferSamples, kRelaxed);
    return true;
}

int32_t SampleAt(uint32_t position)
{
    // Positions run on without end; the modulo folds them into the block.
    return captureRing.block[position % kRingSamples];
}

void CloseCapture()
{
    CaptureRing& r = captureRing;
    // Never opened or already closed: there is nothing to release.
    if (r.device == nullptr) {
        return;
    }
    waveInStop(r.device);
    // Stopped and reset before unpreparing and freeing, so the device no longer holds or writes
    // into any buffer of the block.
    waveInReset(r.device);
    for (WAVEHDR& h : r.headers) {
        waveInUnprepareHeader(r.device, &h, kHeaderSize);
    }
    std::free(r.block);
    r.block = nullptr;
    waveInClose(r.device);
    r.device = nullptr;
}
