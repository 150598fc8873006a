#include "tools/scan/live.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "capture/capture_ring.h"
#include "capture/capture_tick.h"
#include "core/detector.h"
#include "core/relaxed.h"
#include "core/tool_state.h"
#include "platform/multimedia.h"
#include "tools/scan/devices.h"
#include "tools/scan/report.h"
#include "tools/scan/rows.h"
#include "tools/scan/system/system.h"
#include "tools/scan/thread_start.h"

namespace {

constexpr int kStdout = 1;
// Rows formatted per write() when a backlog is written out.
constexpr size_t kRowsPerWrite = 1024;

int64_t SystemUtcMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The recording's own state. The fields below `notices` belong to the timer thread (the tick
// hooks) while recording runs; StartLive sets them before the tick starts.
struct LiveState {
    LiveSettings settings;
    LiveQueue* rows = nullptr;
    std::atomic<uint64_t> analysedTo{0};
    std::mutex noticesMutex;
    std::vector<std::string> notices;

    // The device position of the last tick, as the device counts it and in 64 bits.
    uint32_t device = 0;
    uint64_t device64 = 0;
    uint32_t lastMoveMs = 0;
    bool heard = false;
    bool lost = false;
    // Where sound came back after a loss, oldest first; the detector starts over at each. More
    // than one waits only when sound came back for less than the analysis lag.
    std::deque<uint32_t> restarts;
};

LiveState live;

int64_t UtcNow()
{
    return live.settings.utcNowMs ? live.settings.utcNowMs() : SystemUtcMs();
}

uint64_t Position64(uint32_t position)
{
    // Analysis runs less than 2^31 samples behind the device.
    return live.device64 - static_cast<uint32_t>(live.device - position);
}

void Notice(const std::string& text)
{
    std::lock_guard lock(live.noticesMutex);
    live.notices.push_back(FormatUtc(UtcNow()) + ": " + text);
}

std::string Seconds(uint64_t position)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(position) / kSampleRate);
    return text;
}

// Runs first in every tick that analyses: follows the device position, notices the input
// going and coming back, and holds analysis at the point where it came back until the
// detector has started over there, so that no reading spans the gap.
uint32_t AnalysisEnd(uint32_t devicePosition)
{
    LiveState& s = live;
    const uint32_t now = timeGetTime();
    if (devicePosition != s.device) {
        if (s.lost) {
            s.lost = false;
            s.restarts.push_back(s.device);
            Notice("sound from the input again; measuring starts over at " + Seconds(s.device64));
        }
        s.device64 += static_cast<uint32_t>(devicePosition - s.device);
        s.device = devicePosition;
        s.lastMoveMs = now;
        s.heard = true;
    } else if (!s.lost && now - s.lastMoveMs > (s.heard ? kInputLostAfterMs : kInputStartMs)) {
        s.lost = true;
        Notice("no sound from the input since " + Seconds(s.device64) + " of recording");
    }

    const uint32_t analysedTo = captureRing.analysedTo.load(kRelaxed);
    s.analysedTo.store(Position64(analysedTo), kRelaxed);
    if (!s.restarts.empty() && analysedTo == s.restarts.front()) {
        ResetDetector();
        s.restarts.pop_front();
    }
    if (s.restarts.empty()) {
        return devicePosition;
    }
    // Analysis stops just before the next restart: the last position it takes is
    // kAnalysisLag + 1 behind the position it is given.
    const uint32_t hold = s.restarts.front() + kAnalysisLag;
    return PositionAhead(hold, devicePosition) > 0 ? hold : devicePosition;
}

void Published(const Publication& p)
{
    LiveState& s = live;
    toolState.result.newResult.store(0, kRelaxed);
    const uint64_t at = Position64(p.position);
    if (s.settings.endPosition != 0 && at >= s.settings.endPosition) {
        return;
    }
    s.rows->Push(Row{at, p.periods, p.span, p.frequencyHz, p.levelDb, UtcNow()});
}

// The meter's detector and tool state in their initial state, with these settings.
void StartDetector(const LiveSettings& l)
{
    ResetDetector();
    InitToolState();
    MeasureSettings& s = toolState.settings;
    s.minCount.store(l.minCount, kRelaxed);
    s.minDuration.store(l.minDuration, kRelaxed);
    s.plusTrigger.store(l.plusTrigger, kRelaxed);
    s.minusTrigger.store(l.minusTrigger, kRelaxed);
    s.validDuration.store(l.validDuration, kRelaxed);
}

void PrintNotices()
{
    for (const std::string& line : TakeLiveNotices()) {
        report::Say(report::Level::Warning, line);
    }
}

} // namespace

void LiveQueue::Push(const Row& row)
{
    {
        std::lock_guard lock(mutex_);
        rows_.push_back(row);
        ++pushed_;
    }
    arrived_.notify_one();
}

void LiveQueue::TakeAll(std::vector<Row>& out, int waitMs)
{
    out.clear();
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return !rows_.empty() || closed_; });
    out.swap(rows_);
}

void LiveQueue::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_one();
}

uint64_t LiveQueue::Pushed() const
{
    std::lock_guard lock(mutex_);
    return pushed_;
}

LiveWriter::LiveWriter(LiveQueue& queue, int fd, bool header, NoteColumns notes)
    : queue_(queue), fd_(fd), header_(header), notes_(notes)
{
}

LiveWriter::~LiveWriter()
{
    if (thread_.joinable()) {
        Finish();
    }
}

bool LiveWriter::Start(std::string& why)
{
    return StartThread(thread_, [this] { Run(); }, why);
}

bool LiveWriter::Stopped() const
{
    return outcome_.load() != static_cast<int>(Outcome::Written);
}

LiveWriter::Outcome LiveWriter::Finish()
{
    finishing_.store(true);
    queue_.Close();
    if (thread_.joinable()) {
        thread_.join();
    }
    return static_cast<Outcome>(outcome_.load());
}

bool LiveWriter::WriteAll(const std::string& text)
{
    const char* next = text.data();
    size_t left = text.size();
    while (left > 0) {
        const long n = scan_system::WriteSome(fd_, next, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EPIPE) {
                outcome_.store(static_cast<int>(Outcome::ReaderGone));
            } else {
                error_ = std::strerror(errno);
                outcome_.store(static_cast<int>(Outcome::Failed));
            }
            return false;
        }
        next += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void LiveWriter::Run()
{
    if (header_ && !WriteAll(CsvHeader(false, true, notes_.has_value()))) {
        return;
    }
    std::vector<Row> batch;
    std::string text;
    for (;;) {
        // Read before taking: once Finish has been asked, whatever is taken now is the rest.
        const bool finishing = finishing_.load();
        queue_.TakeAll(batch, 1000);
        for (size_t from = 0; from < batch.size(); from += kRowsPerWrite) {
            text.clear();
            const size_t to = std::min(batch.size(), from + kRowsPerWrite);
            for (size_t k = from; k < to; ++k) {
                AppendRow(text, {}, batch[k], notes_);
            }
            if (!WriteAll(text)) {
                return;
            }
        }
        if (finishing && batch.empty()) {
            return;
        }
        // A backlog of hours must not keep its memory once written.
        if (batch.capacity() > 4 * kRowsPerWrite) {
            std::vector<Row>().swap(batch);
        }
    }
}

LiveStart StartLive(const LiveSettings& settings, LiveQueue& rows, UINT deviceId)
{
    LiveState& s = live;
    s.settings = settings;
    s.rows = &rows;
    s.analysedTo.store(0);
    s.device = 0;
    s.device64 = 0;
    s.heard = false;
    s.lost = false;
    s.restarts.clear();
    {
        std::lock_guard lock(s.noticesMutex);
        s.notices.clear();
    }

    switch (OpenCapture(deviceId)) {
    case kCaptureNoDevice:
        return LiveStart::NoDevice;
    case kCaptureNoMemory:
        return LiveStart::NoMemory;
    case kCaptureOpened:
        break;
    }
    ResetTick();

    StartDetector(settings);

    tickHooks.analysisEnd.store(AnalysisEnd);
    tickHooks.published.store(Published);
    s.lastMoveMs = timeGetTime();
    StartCapture();
    StartTick();
    if (tickState.timer == 0) {
        StopLive();
        return LiveStart::NoTimer;
    }
    return LiveStart::Started;
}

void StopLive()
{
    StopTick();
    WaitForTicks();
    CloseCapture();
    tickHooks.analysisEnd.store(nullptr);
    tickHooks.published.store(nullptr);
}

uint64_t LiveAnalysedTo()
{
    return live.analysedTo.load(kRelaxed);
}

std::vector<std::string> TakeLiveNotices()
{
    std::lock_guard lock(live.noticesMutex);
    std::vector<std::string> taken;
    taken.swap(live.notices);
    return taken;
}

bool LiveDevice(const LiveSettings& settings, UINT& deviceId, std::string& error)
{
    deviceId = WAVE_MAPPER;
    return settings.device.empty() ||
           PickInputDevice(ListInputDevices(), settings.device, deviceId, error);
}

int RunLive(LiveSettings settings)
{
    UINT deviceId = WAVE_MAPPER;
    if (std::string error; !LiveDevice(settings, deviceId, error)) {
        report::Error(error);
        return report::ExitCode();
    }

    // A reader that goes away, Ctrl+C and the like end the run in order, below.
    scan_system::TakeStopRequests();

    LiveQueue rows;
    switch (StartLive(settings, rows, deviceId)) {
    case LiveStart::NoDevice:
        report::Error("no sound input device");
        return report::ExitCode();
    case LiveStart::NoMemory:
        report::Error("out of memory for the capture buffers");
        return report::ExitCode();
    case LiveStart::NoTimer:
        report::Error("the capture timer could not start");
        return report::ExitCode();
    case LiveStart::Started:
        break;
    }

    LiveWriter writer(rows, kStdout, settings.header, settings.notes);
    if (std::string why; !writer.Start(why)) {
        StopLive();
        report::Error("cannot start the thread that writes the rows (" + why + ")");
        return report::ExitCode();
    }
    for (;;) {
        const bool stop = scan_system::WaitForStop(50);
        PrintNotices();
        if (stop || writer.Stopped()) {
            break;
        }
        if (settings.endPosition != 0 && LiveAnalysedTo() >= settings.endPosition) {
            break;
        }
    }
    StopLive();
    PrintNotices();
    if (writer.Finish() == LiveWriter::Outcome::Failed) {
        report::Error("error writing the output: " + writer.Error());
        return report::ExitCode();
    }
    return 0;
}
