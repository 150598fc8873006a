#pragma once

// tovalisk-scan --live: the meter's own capture (ring, top-up, 10 ms tick) on the default input
// (or the one --device names),
// with every publication taken as a row as it happens. Rows queue up in memory and a writer
// thread of their own writes each one out at once, so a slow reader never holds up recording.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/multimedia.h"
#include "tools/scan/rows.h"

// Rows from the timer thread to whoever writes them; unbounded, so publication never waits.
class LiveQueue {
  public:
    void Push(const Row& row);
    // Moves every queued row into `out` (replacing it); waits up to `waitMs` for one to come,
    // unless the queue is closed.
    void TakeAll(std::vector<Row>& out, int waitMs);
    // No more waiting in TakeAll: the taker is finishing. Rows may still be pushed and taken.
    void Close();
    uint64_t Pushed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Row> rows_;
    uint64_t pushed_ = 0;
    bool closed_ = false;
};

// Rows carry their utc; `position` counts samples from the start of recording in 64 bits, so
// it keeps counting past the device's 32-bit wrap.

// Writes the header and then the rows of a queue to a file descriptor from a thread of its own,
// each batch with plain write() calls, so nothing sits in a buffer.
class LiveWriter {
  public:
    enum class Outcome { Written, ReaderGone, Failed };

    LiveWriter(LiveQueue& queue, int fd, bool header = true, NoteColumns notes = {});
    LiveWriter(const LiveWriter&) = delete;
    LiveWriter& operator=(const LiveWriter&) = delete;
    ~LiveWriter();

    // False when the system refuses the thread, with its reason in `why`.
    bool Start(std::string& why);
    // Something went wrong while running: the reader has gone or a write failed.
    bool Stopped() const;
    // Writes every row queued so far (unless writing has already stopped), then ends the thread.
    Outcome Finish();
    // For Failed: what went wrong.
    const std::string& Error() const
    {
        return error_;
    }

  private:
    void Run();
    bool WriteAll(const std::string& text);

    LiveQueue& queue_;
    int fd_;
    bool header_;
    NoteColumns notes_;
    std::thread thread_;
    std::atomic<bool> finishing_{false};
    std::atomic<int> outcome_{static_cast<int>(Outcome::Written)};
    std::string error_;
};

struct LiveSettings {
    uint32_t minCount;
    uint32_t minDuration;
    int32_t plusTrigger;
    int32_t minusTrigger;
    uint32_t validDuration;
    // Rows from this position on are left out; 0 for no end.
    uint64_t endPosition = 0;
    // The header line first (not when appending to an earlier run's rows).
    bool header = true;
    // The wall clock for the utc column and the notices; the system clock when empty.
    std::function<int64_t()> utcNowMs;
    // --notes: the note and cents columns against this A4.
    NoteColumns notes;
    // --device as given: a device's number or name; empty for the default input.
    std::string device;
};

enum class LiveStart { Started, NoDevice, NoMemory, NoTimer };

// Opens input device `deviceId` (WAVE_MAPPER: the default), puts the detector and the positions
// in their initial state, starts recording and the tick. Rows go into `rows` until StopLive. One
// recording at a time.
LiveStart StartLive(const LiveSettings& settings, LiveQueue& rows, UINT deviceId = WAVE_MAPPER);
// Stops the tick and closes the device. Every row published before it is in the queue after.
void StopLive();
// Positions analysed since the start, in 64 bits.
uint64_t LiveAnalysedTo();
// Lines for standard error that came up since the last call (the input lost, and back).
std::vector<std::string> TakeLiveNotices();

// No position advance for this long (milliseconds) counts as the input lost; before the first
// sound the input is starting, which may take a sound server a second or two.
inline constexpr uint32_t kInputLostAfterMs = 500;
inline constexpr uint32_t kInputStartMs = 5000;

// The device settings.device names (WAVE_MAPPER when it names none), or false with a usage
// error in `error` that lists the devices there are.
bool LiveDevice(const LiveSettings& settings, UINT& deviceId, std::string& error);

// The whole of `tovalisk-scan --live`: records until the end position, SIGINT or SIGTERM, or
// until standard output's reader has gone; returns the exit code.
int RunLive(LiveSettings settings);
