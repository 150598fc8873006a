// tovalisk-scan --live on the headless host: the meter's capture path fed with known sound,
// its rows compared with what the built tovalisk-scan prints for a file of the same samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_ring.h"
#include "capture/capture_rules.h"
#include "core/tool_state.h"
#include "platform/portable/hosts/headless/headless_sound.h"
#include "tests/scan/sound_files.h"
#include "tests/support/app_harness.h"
#include "tools/scan/devices.h"
#include "tools/scan/live.h"
#include "tools/scan/options.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
// Samples per millisecond at 48 kHz; it turns the milliseconds passed to Record into sample
// positions, so 3000 ms gives 144000 samples.
constexpr uint32_t kPerMs = 48;

// 440 Hz, then 1000 Hz at half the amplitude from 1.5 s at the microphone: two readings to get
// right, and a jump between them.
int16_t Microphone(uint64_t index)
{
    // 72000 samples at 48 kHz is the 1.5 s where the tone and level change.
    const bool low = index < 72000;
    const double hz = low ? 440.0 : 1000.0;
    const double amplitude = low ? 16000.0 : 8000.0;
    // The amplitudes of 16000 and 8000 keep every sample well inside the int16_t range, so the
    // cast never wraps.
    return static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(index) / 48000.0)));
}

LiveSettings Defaults()
{
    // The clock is fixed at 1767225600250 ms, so every utc column and every notice carries the
    // same stamp, 2026-01-01T00:00:00.250Z, and the expected strings below can be exact.
    return LiveSettings{kDefaultMinCount,
                        kDefaultMinDuration,
                        kDefaultPlusTrigger,
                        kDefaultMinusTrigger,
                        kDefaultValidDuration,
                        0,
                        true,
                        [] { return int64_t{1767225600250}; },
                        {},
                        {}};
}

// Moves sound and clock on in 10 ms steps, a tick after each.
void Record(uint32_t ms)
{
    // Counts in whole 10 ms steps, so a length that is not a multiple of 10 rounds up: Record(15)
    // moves on 20 ms.
    for (uint32_t t = 0; t < ms; t += 10) {
        headless::Advance(10);
    }
}

// Empties the queue of every row pushed so far into a fresh vector.
std::vector<Row> Drain(LiveQueue& rows)
{
    std::vector<Row> taken;
    rows.TakeAll(taken, 0);
    return taken;
}

// The live rows as a file scan prints them: without the utc column.
std::vector<std::string> AsFileRows(const std::vector<Row>& rows)
{
    // A live row ends in ",utc\n", so cutting at its last comma drops both the utc field and the
    // newline; what is left matches a file-scan line as getline returns it.
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        const std::string line = CsvRow(row);
        lines.push_back(line.substr(0, line.rfind(',')));
    }
    return lines;
}

class ScanLive : public testing::Test {
  protected:
    void SetUp() override
    {
        // Reset on both sides of each test, so no host state or device setting carries from one
        // test into the next.
        apptest::ResetHostAndProgram();
        // The headless input now plays Microphone, sample by sample, as what the device hears.
        headless::SetSignal(Microphone);
        // The folder name includes the process id, so two test processes running at once never
        // share scratch files.
        dir = fs::temp_directory_path() / ("scan_live_test." + std::to_string(getpid()));
        fs::create_directories(dir);
    }

    void TearDown() override
    {
        // Stopping here as well covers tests that end on a failed ASSERT before their own
        // StopLive, so capture is stopped before the host is reset.
        StopLive();
        apptest::ResetHostAndProgram();
        fs::remove_all(dir);
    }

    // What the built tovalisk-scan prints for these samples, header left out, each row's
    // position moved on by `shift` (as the rows of a recording that started `shift` earlier).
    std::vector<std::string> FileScan(const std::vector<int16_t>& samples, uint64_t shift = 0)
    {
        const fs::path wav = dir / "recorded.wav";
        WriteSound(wav, kWav16, 48000, 1, samples);

        const fs::path out = dir / "scan.csv";
        const pid_t pid = fork();
        if (pid == 0) {
            // Only standard output is redirected; standard error stays with the test, so the
            // tool's messages show in the test log.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) {
                _exit(127);
            }
            execl(TOVALISK_SCAN, TOVALISK_SCAN, wav.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // Any exit other than a normal exit with code 0 fails the test, including death by a
        // signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        std::ifstream in(out);
        std::vector<std::string> lines;
        std::string line;
        std::getline(in, line);
        // The file scan's header plus ",utc" must equal the live header, which checks that the two
        // formats differ only by that last column.
        EXPECT_EQ(line + ",utc\n", CsvHeader(false, true));
        while (std::getline(in, line)) {
            // stoull reads only the leading digits, which are the position, and stops at the first
            // comma.
            const uint64_t position = std::stoull(line) + shift;
            // Rewrites the first two columns with the shifted position and its time; for example,
            // position 24000 with a shift of 48000 becomes "72000,1.500000". The rest of the line,
            // from the second comma on, is kept as it was.
            char moved[64];
            std::snprintf(moved, sizeof moved, "%llu,%.6f",
                          static_cast<unsigned long long>(position),
                          static_cast<double>(position) / 48000.0);
            lines.push_back(moved + line.substr(line.find(',', line.find(',') + 1)));
        }
        return lines;
    }

    fs::path dir;
};

// Samples [from, to) of the recording, which heard the microphone `offset` samples late.
std::vector<int16_t> Recorded(uint64_t from, uint64_t to, uint64_t offset)
{
    // Sample p of the recording is the microphone's sample p + offset, because the recording
    // missed the microphone's first offset samples.
    std::vector<int16_t> samples;
    for (uint64_t p = from; p < to; ++p) {
        samples.push_back(Microphone(p + offset));
    }
    return samples;
}

TEST_F(ScanLive, GivesTheRowsOfAFileScanOfTheSameSamplesUpToTheEnd)
{
    LiveQueue rows;
    LiveSettings settings = Defaults();
    // 120000 samples is 2.5 s at 48 kHz; no live row may have a position at or past it.
    settings.endPosition = 120000;
    ASSERT_EQ(StartLive(settings, rows), LiveStart::Started);
    Record(3000);
    StopLive();

    // The sound of the first 10 ms went by before a buffer was queued; the rest was recorded.
    const uint64_t recorded = captureRing.devicePosition.load();
    const uint64_t analysed = captureRing.analysedTo.load();
    // The analysis ran past the end position, so rows are missing there because of endPosition and
    // not because the data ran out.
    ASSERT_GT(analysed, settings.endPosition);
    const uint64_t offset = 3000 * kPerMs - recorded;

    std::vector<std::string> expected;
    // The whole analysed span is scanned as one file; only rows before the end position are kept,
    // to match what the live run may emit.
    for (const std::string& line : FileScan(Recorded(0, analysed, offset))) {
        if (std::stoull(line) < settings.endPosition) {
            expected.push_back(line);
        }
    }
    const std::vector<Row> live = Drain(rows);
    // More than 20 rows, so that an empty or nearly empty match cannot pass.
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(AsFileRows(live), expected);
    EXPECT_EQ(CsvRow(live.front()).substr(CsvRow(live.front()).rfind(',')),
              ",2026-01-01T00:00:00.250Z\n");
    // An uninterrupted run raises no notices.
    EXPECT_TRUE(TakeLiveNotices().empty());
}

TEST_F(ScanLive, InputLostAndBackStartsTheDetectorOverWhereSoundReturns)
{
    LiveQueue rows;
    ASSERT_EQ(StartLive(Defaults(), rows), LiveStart::Started);
    Record(1000);
    const uint64_t gapAt = captureRing.devicePosition.load();
    // The microphone samples the recording missed before the gap.
    const uint64_t before = 1000 * kPerMs - gapAt;

    // While the device is absent, the ring gets no samples; the recording resumes at gapAt with no
    // samples for the gap.
    headless::SetInputDevicePresent(false);
    Record(800);
    std::vector<std::string> notices = TakeLiveNotices();
    ASSERT_EQ(notices.size(), 1u);
    // The time is a position in the recording, so the return notice below names the same 0.990 s
    // where sound was lost.
    EXPECT_EQ(notices[0], "2026-01-01T00:00:00.250Z: no sound from the input since 0.990 s of "
                          "recording");

    headless::SetInputDevicePresent(true);
    Record(1500);
    StopLive();
    notices = TakeLiveNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "2026-01-01T00:00:00.250Z: sound from the input again; measuring "
                          "starts over at 0.990 s");

    const uint64_t analysed = captureRing.analysedTo.load();
    // The microphone played 1000 + 800 + 1500 = 3300 ms; what the ring lacks now also includes the
    // 800 ms gap, which is why it must exceed before.
    const uint64_t after = 3300 * kPerMs - captureRing.devicePosition.load();
    ASSERT_GT(after, before);
    std::vector<std::string> expected = FileScan(Recorded(0, gapAt, before));
    const size_t rowsBefore = expected.size();
    // The part after the gap is scanned as its own file and shifted by gapAt, which is what
    // starting the detector over means for the expected rows.
    for (const std::string& line : FileScan(Recorded(gapAt, analysed, after), gapAt)) {
        expected.push_back(line);
    }
    ASSERT_GT(rowsBefore, 5u);
    ASSERT_GT(expected.size(), rowsBefore + 5);
    EXPECT_EQ(AsFileRows(Drain(rows)), expected);

    // Without the fresh start a reading would span the gap: the splice scanned whole differs.
    std::vector<int16_t> spliced = Recorded(0, gapAt, before);
    for (int16_t sample : Recorded(gapAt, analysed, after)) {
        spliced.push_back(sample);
    }
    // Scanning both parts joined as one file gives different rows, so the comparison above really
    // depends on the fresh start.
    EXPECT_NE(FileScan(spliced), expected);
}

// Sound that comes back for less than the analysis lag and goes again: the detector starts
// over at both returns, not only at the last.
TEST_F(ScanLive, ABriefReturnBetweenTwoLossesStartsTheDetectorOverAtEach)
{
    struct Phase {
        bool present;
        uint32_t ms;
    };
    // The 80 ms return lies between two 800 ms losses.
    const Phase phases[] = {{true, 1000}, {false, 800}, {true, 80}, {false, 800}, {true, 1500}};
    // Positions [from, to) heard the microphone `offset` samples late.
    struct Segment {
        uint64_t from;
        uint64_t to;
        uint64_t offset;
    };
    std::vector<Segment> segments;
    LiveQueue rows;
    ASSERT_EQ(StartLive(Defaults(), rows), LiveStart::Started);
    uint32_t elapsed = 0;
    for (const Phase& phase : phases) {
        headless::SetInputDevicePresent(phase.present);
        const uint64_t from = captureRing.devicePosition.load();
        Record(phase.ms);
        elapsed += phase.ms;
        const uint64_t to = captureRing.devicePosition.load();
        if (phase.present) {
            // For example, after the first 1000 ms the offset is 48000 − to: what the microphone
            // played minus what was recorded.
            segments.push_back({from, to, elapsed * kPerMs - to});
        }
    }
    StopLive();
    // Two losses and two returns give four notices.
    EXPECT_EQ(TakeLiveNotices().size(), 4u);
    // Guards the premise: the middle return must be shorter than kAnalysisLag, or this test would
    // only repeat the previous one.
    ASSERT_LT(segments[1].to - segments[1].from, uint64_t{kAnalysisLag});

    const uint64_t analysed = captureRing.analysedTo.load();
    std::vector<std::string> expected;
    for (const Segment& segment : segments) {
        // Rows can only come from samples the detector has analysed, so each segment is cut at
        // analysedTo.
        const uint64_t to = std::min(segment.to, analysed);
        for (const std::string& line :
             FileScan(Recorded(segment.from, to, segment.offset), segment.from)) {
            expected.push_back(line);
        }
    }
    EXPECT_EQ(AsFileRows(Drain(rows)), expected);
}

// A sound server may take a second or two to deliver the first sound; only a longer silence
// is worth a line.
TEST_F(ScanLive, InputSilentFromTheStartIsReportedOnlyAfterItsGrace)
{
    LiveQueue rows;
    ASSERT_EQ(StartLive(Defaults(), rows), LiveStart::Started);
    headless::SetInputDevicePresent(false);
    // Still 100 ms inside the grace period, so no notice yet.
    Record(kInputStartMs - 100);
    EXPECT_TRUE(TakeLiveNotices().empty());
    // Now 100 ms past the grace period; the notice gives 0.000 s because nothing was recorded at
    // all.
    Record(200);
    EXPECT_EQ(TakeLiveNotices(), std::vector<std::string>{"2026-01-01T00:00:00.250Z: no sound from "
                                                          "the input since 0.000 s of recording"});
    headless::SetInputDevicePresent(true);
    Record(1000);
    // The return raises one notice, and rows follow once sound is back.
    EXPECT_EQ(TakeLiveNotices().size(), 1u);
    EXPECT_FALSE(Drain(rows).empty());
}

TEST_F(ScanLive, StopWritesEveryPublishedRowThroughAPausedReader)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A small pipe, so that the writer blocks while nobody reads.
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    LiveQueue rows;
    LiveWriter writer(rows, ends[1]);
    std::string why;
    ASSERT_TRUE(writer.Start(why)) << why;
    ASSERT_EQ(StartLive(Defaults(), rows), LiveStart::Started);
    // Eight seconds of rows are far more than 4096 bytes, so the writer is blocked on the full
    // pipe when capture stops.
    Record(8000);
    StopLive();
    const uint64_t published = rows.Pushed();
    // The writer is blocked but not stopped; it still holds rows it has not written.
    EXPECT_FALSE(writer.Stopped());

    std::string text;
    // The reader only starts after StopLive, so Finish must write the rows that were held while
    // the pipe was full.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
    });
    EXPECT_EQ(writer.Finish(), LiveWriter::Outcome::Written);
    // The reader sees end of file only once this write end is closed, so the join has to come
    // after it.
    close(ends[1]);
    reader.join();
    close(ends[0]);

    ASSERT_GT(text.size(), 4096u);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), CsvHeader(false, true));
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    uint64_t count = 0;
    uint64_t lastPosition = 0;
    while (std::getline(lines, line)) {
        const uint64_t position = std::stoull(line);
        // Positions rise strictly, so no row is repeated and none is out of order.
        EXPECT_TRUE(count == 0 || position > lastPosition) << line;
        lastPosition = position;
        ++count;
    }
    // Every published row was written exactly once.
    EXPECT_EQ(count, published);
}

// --notes with --live: the header names note and cents, and every row carries them.
TEST(ScanLiveNotes, WriterAddsNoteAndCentsAgainstItsA4)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    LiveQueue rows;
    // The fields, by the output below, are position, periods, span, frequency, level and a utc
    // time in milliseconds.
    rows.Push(Row{48000, 440, 48000, 440.0, -6.0, 1772366400250});
    rows.Push(Row{96000, 1, 109, 440.366972, -7.5, 1772366400260});
    // Notes on, against A4 = 442 Hz: 440 Hz reads as A4 at −7.85 cents, the same as in the notes
    // table.
    LiveWriter writer(rows, ends[1], true, 442.0);
    std::string why;
    ASSERT_TRUE(writer.Start(why)) << why;
    // Two short rows fit in the pipe's buffer, so Finish can complete before anything reads.
    EXPECT_EQ(writer.Finish(), LiveWriter::Outcome::Written);
    close(ends[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t got = 0; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    EXPECT_EQ(text, "position,time_s,periods,span_samples,frequency_hz,note,cents,level_db,utc\n"
                    "48000,1.000000,440,48000,440.000000,A4,-7.85,-6.000000,"
                    "2026-03-01T12:00:00.250Z\n"
                    "96000,2.000000,1,109,440.366972,A4,-6.41,-7.500000,"
                    "2026-03-01T12:00:00.260Z\n");
}

// Three named inputs on the headless host, the second the system's default: the list, and
// --device by number, by whole name, by the start of one name, and names that pick none.
class ScanLiveDevices : public ScanLive {
  protected:
    void SetUp() override
    {
        ScanLive::SetUp();
        headless::SetInputDevices(
            {"USB Audio Interface", "USB Audio Interface (rear)", "Second microphone"});
        headless::SetDefaultInput("USB Audio Interface (rear)");
    }
};

TEST_F(ScanLiveDevices, ListsThemWithTheDefaultMarked)
{
    // The system default is marked "* ", every other entry gets two spaces, and each line holds
    // its index and then its name.
    EXPECT_EQ(DeviceListText(ListInputDevices()), "  0  USB Audio Interface\n"
                                                  "* 1  USB Audio Interface (rear)\n"
                                                  "  2  Second microphone\n");
    // A default that names no listed device marks none.
    headless::SetDefaultInput("Not listed");
    EXPECT_EQ(DeviceListText(ListInputDevices()), "  0  USB Audio Interface\n"
                                                  "  1  USB Audio Interface (rear)\n"
                                                  "  2  Second microphone\n");
    // With no input device present, the list is empty.
    headless::SetInputDevicePresent(false);
    EXPECT_EQ(DeviceListText(ListInputDevices()), "");
}

TEST_F(ScanLiveDevices, DeviceRecordsFromTheOneItNames)
{
    struct Case {
        const char* wanted;
        const char* opened; // nullptr: a usage error
        const char* error = "";
    };
    // A whole name wins over a prefix: "USB Audio Interface" picks device 0 even though it also
    // starts device 1's name. Matching is case-sensitive, so "second" picks nothing.
    const Case cases[] = {
        {"", ""},
        {"2", "Second microphone"},
        {"0", "USB Audio Interface"},
        {"USB Audio Interface", "USB Audio Interface"},
        {"USB Audio Interface (", "USB Audio Interface (rear)"},
        {"Sec", "Second microphone"},
        {"3", nullptr, "--device: there is no input device number 3; the input devices are"},
        {"USB", nullptr, "--device: 'USB' is the start of 2 device names"},
        {"second", nullptr, "--device: no input device is named 'second'"},
        {"Third microphone", nullptr, "--device: no input device is named 'Third microphone'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        LiveSettings settings = Defaults();
        settings.device = c.wanted;
        UINT id = 12345;
        std::string error;
        const bool picked = LiveDevice(settings, id, error);
        ASSERT_EQ(picked, c.opened != nullptr) << error;
        if (!picked) {
            // rfind with a position of 0 tests only whether error begins with c.error.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            // The usage error lists what there is.
            EXPECT_NE(error.find("\n* 1  USB Audio Interface (rear)\n  2  Second microphone"),
                      std::string::npos)
                << error;
            continue;
        }
        LiveQueue rows;
        ASSERT_EQ(StartLive(settings, rows, id), LiveStart::Started);
        EXPECT_EQ(headless::OpenedInput(), c.opened);
        Record(300);
        StopLive();
        // Rows arriving after 300 ms show that recording ran from the device that was opened.
        EXPECT_GT(rows.Pushed(), 0u);
    }
}

// A name longer than the system keeps is listed cut before the character that does not fit
// whole, and the whole name still picks it.
TEST_F(ScanLive, DevicePickedByAWholeNameCutBetweenCharacters)
{
    // "Mikrofonanordnung (R" is 20 bytes, ü adds 2 and "ckseite " adds 8, so 30 bytes come before
    // the three-byte dash.
    const std::string name = "Mikrofonanordnung (R\u00fcckseite \u2013 links)"; // – is bytes 31 to 33
    headless::SetInputDevices({"Other input", name});
    const std::vector<InputDevice> listed = ListInputDevices();
    ASSERT_EQ(listed.size(), 2u);
    // The listed name is cut at 30 bytes, just before the dash, so it stays whole UTF-8.
    EXPECT_EQ(listed[1].name, name.substr(0, 30));
    LiveSettings settings = Defaults();
    settings.device = name;
    UINT id = 12345;
    std::string error;
    ASSERT_TRUE(LiveDevice(settings, id, error)) << error;
    // The whole name still picks the device at index 1, even though the list only shows it cut.
    EXPECT_EQ(id, 1u);
}

// A device that matches nothing ends the run before anything is opened, with the usage error's
// exit code.
TEST_F(ScanLiveDevices, UnknownDeviceIsAUsageErrorThatOpensNothing)
{
    LiveSettings settings = Defaults();
    settings.device = "Headset";
    // 2 is the usage-error exit code, returned before any sound is opened.
    EXPECT_EQ(RunLive(settings), 2);
    EXPECT_FALSE(headless::SoundIsOpen());
    EXPECT_EQ(headless::OpenedInput(), "");
}

struct WriteEnd {
    const char* name;
    LiveWriter::Outcome outcome;
};

// Googletest prints a parameter through this function, so failure messages show its name.
void PrintTo(const WriteEnd& end, std::ostream* out)
{
    *out << end.name;
}

class ScanLiveWriter : public testing::TestWithParam<WriteEnd> {};

// A reader that went away is an ordinary end (as for `| head`); a full disk is a failure.
TEST_P(ScanLiveWriter, EndsOnAWriteError)
{
    // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of killing
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = -1;
    int ends[2] = {-1, -1};
    if (GetParam().outcome == LiveWriter::Outcome::ReaderGone) {
        ASSERT_EQ(pipe(ends), 0);
        // Closing the read end right away leaves the pipe without a reader before the first write.
        close(ends[0]);
        fd = ends[1];
    } else {
        // Every write to /dev/full fails with "No space left on device".
        fd = open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
    }
    LiveQueue rows;
    rows.Push(Row{1, 1, 2400, 440.0, -6.0, 0});
    LiveWriter writer(rows, fd);
    std::string why;
    ASSERT_TRUE(writer.Start(why)) << why;
    EXPECT_EQ(writer.Finish(), GetParam().outcome);
    EXPECT_TRUE(writer.Stopped());
    // Only a failure leaves an error text; a reader that went away ends without one.
    EXPECT_EQ(writer.Error().empty(), GetParam().outcome != LiveWriter::Outcome::Failed);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ends, ScanLiveWriter,
                         testing::Values(WriteEnd{"ReaderGone", LiveWriter::Outcome::ReaderGone},
                                         WriteEnd{"DiskFull", LiveWriter::Outcome::Failed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanLiveFormat, UtcIsIso8601WithMilliseconds)
{
    EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(FormatUtc(1772366400250), "2026-03-01T12:00:00.250Z");
    // One millisecond before the epoch gives the last millisecond of 1969, so negative times round
    // down and not toward zero.
    EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59.999Z");
}

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    uint64_t endPosition;
};

TEST(ScanLiveOptions, LiveAndSeconds)
{
    // --seconds becomes an end position at 48 kHz: 1.5 s gives 72000 and 3600 s gives 172800000. 0
    // means no end. File arguments, --channel, --jobs, a valued --live, an empty --device and
    // --device or --seconds without --live are all refused.
    const OptionCase cases[] = {
        {{"--live"}, true, 0},
        {{"--live", "--seconds", "1.5"}, true, 72000},
        {{"--seconds=3600", "--live", "--min-count", "2"}, true, 172800000},
        {{"--live", "in.wav"}, false, 0},
        {{"--live", "--channel", "1"}, false, 0},
        {{"--live", "--jobs", "2"}, false, 0},
        {{"--live", "--seconds", "0"}, false, 0},
        {{"--live", "--seconds", "-2"}, false, 0},
        {{"--live=1"}, false, 0},
        {{"--seconds", "2", "in.wav"}, false, 0},
        {{"--live", "--device", "Second", "--notes", "--a4", "415"}, true, 0},
        {{"--live", "--device="}, false, 0},
        {{"--device", "1", "in.wav"}, false, 0},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> copies = c.args;
        // argv[0] is the program name, as the parser expects; only the real arguments are counted
        // in argc.
        std::vector<char*> argv{const_cast<char*>("tovalisk-scan")};
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        ScanOptions options;
        std::string error;
        const bool ok =
            ParseScanOptions(static_cast<int>(argv.size()), argv.data(), options, error);
        EXPECT_EQ(ok, c.ok) << c.args[0] << " " << error;
        if (ok) {
            // Every accepted case contains --live, so each one must set the live flag.
            EXPECT_TRUE(options.live);
            EXPECT_EQ(options.liveEndPosition, c.endPosition);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

} // namespace
