// Runs the built tovalisk-scan on sound files written here and compares its
// CSV with what the detector publishes for the same samples fed in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/detector.h"
#include "core/tool_state.h"
#include "tests/scan/sound_files.h"

namespace {

namespace fs = std::filesystem;

// Checks the built tovalisk-scan end to end. Each test writes sound files into the fixture's
// folder, either directly or by running ffmpeg, and runs the tool in a child process through
// RunScan. It then compares the captured CSV, exit status and stderr lines with exact
// expectations, or with ExpectedCsv, which feeds the same 16-bit samples to StepDetector
// in-process at 48 kHz. ParseRows and RowCount read the CSV back, and Sine, RichSignal and
// Quantised16 make the samples. The ScanTool fixture adds only Run; ScanFormats adds a stereo tone
// WAV and an ffmpeg re-encoder. RunScan reuses stdout.txt and stderr.txt in the folder, so the
// runs within one test must follow one another.
constexpr char kHeader[] = "position,time_s,periods,span_samples,frequency_hz,level_db\n";
constexpr double kPi = 3.14159265358979323846;

// Filled by RunScan. out stays empty when stdout went to the terminal. err holds everything read
// from the terminal whenever stderr went there.
struct RunResult {
    int status = -1; // exit code, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, because
// the stream then gives no characters.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// None sends both streams to files. Stderr puts stderr on a pseudo-terminal. Both puts stdout and
// stderr on the same one, so the test sees them interleaved as a terminal would show them.
enum class Terminal { None, Stderr, Both };

// Runs the tool with stdout and stderr captured in files; with a Terminal, stderr (or both) is a
// pseudo-terminal instead, read until the tool closes it. With `input`, that file reaches the
// tool's standard input through a pipe.
RunResult RunScan(const fs::path& dir, const std::vector<std::string>& args,
                  Terminal terminal = Terminal::None, const std::string& input = {})
{
    // Any terminal choice puts stderr on the pseudo-terminal; only Both moves stdout there as
    // well.
    const bool stderrOnTerminal = terminal != Terminal::None;
    const fs::path outPath = dir / "stdout.txt";
    const fs::path errPath = dir / "stderr.txt";
    int master = -1;
    int slave = -1;
    // The master side stays with the test and the slave becomes the tool's stderr, and its stdout
    // too with Both. O_NOCTTY keeps either end from becoming the test's controlling terminal.
    if (stderrOnTerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
    }

    // execv wants mutable char pointers, so the arguments are copied and the copies' buffers are
    // used. program and copies live in this frame, which the child keeps until execv replaces it.
    std::vector<char*> argv;
    std::string program = TOVALISK_SCAN;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // fork duplicates the whole test process. The child only rearranges descriptors and then calls
    // execv or _exit, so gtest's state and buffered streams are never flushed twice.
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input defaults to /dev/null, so a tool that reads stdin sees end of file at
        // once instead of the test's own input.
        int in = open("/dev/null", O_RDONLY);
        if (!input.empty()) {
            int fds[2];
            if (pipe(fds) != 0) {
                _exit(127);
            }
            // A grandchild writes the file while the tool reads it. A pipe holds only a bounded
            // amount, so writing everything before exec could block for good.
            if (fork() == 0) {
                // The feeder: the file's bytes into the pipe, in pieces as a pipe carries them.
                close(fds[0]);
                const std::string bytes = ReadFile(input);
                for (size_t at = 0; at < bytes.size();) {
                    const ssize_t put =
                        write(fds[1], bytes.data() + at, std::min<size_t>(bytes.size() - at, 4096));
                    if (put <= 0) {
                        _exit(1);
                    }
                    at += static_cast<size_t>(put);
                }
                _exit(0);
            }
            // The write end must be closed in the process that becomes the tool. Otherwise the
            // tool itself would hold a writer and never see end of file on standard input.
            close(fds[1]);
            in = fds[0];
        }
        // With Both, stdout shares the slave. Otherwise stdout goes to stdout.txt, which is
        // truncated on each run so that earlier runs leave nothing behind.
        const int out = terminal == Terminal::Both
                            ? slave
                            : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            stderrOnTerminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any failed open or dup2 ends the child with 127, and the test then sees that as the
        // tool's exit status.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(127);
        }
        // Reached only if execv fails, for example when TOVALISK_SCAN names no executable; the
        // exit status is 127 again.
        execv(argv[0], argv.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);

    RunResult result;
    // The parent drops its copy of the slave, so the read fails once every process holding the
    // slave has closed it. Reading before waitpid matters: a terminal buffers only so much, and a
    // tool blocked on a full terminal would never exit.
    if (stderrOnTerminal) {
        close(slave);
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) {
                break; // EIO once the tool has closed its end
            }
            result.err.append(buffer, static_cast<size_t>(got));
        }
        close(master);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A tool killed by a signal gives -1, which no test accepts, since each one expects 0 or 2.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The files are read only after waitpid, once the tool has written and closed them.
    if (terminal != Terminal::Both) {
        result.out = ReadFile(outPath);
    }
    if (!stderrOnTerminal) {
        result.err = ReadFile(errPath);
    }
    return result;
}

// Mirrors DetectorSettings field by field. ExpectedCsv builds that struct by position, so the
// order here must match it.
struct Settings {
    uint32_t minCount = kDefaultMinCount;
    uint32_t minDuration = kDefaultMinDuration;
    int32_t plusTrigger = kDefaultPlusTrigger;
    int32_t minusTrigger = kDefaultMinusTrigger;
    uint32_t validDuration = kDefaultValidDuration;
};

// The rows the tool must print for these samples: the detector fed in-process.
std::string ExpectedCsv(const std::vector<int16_t>& samples, const Settings& settings = {})
{
    // Each call starts from a fresh DetectorState, so the rows never depend on an earlier call.
    DetectorState state;
    const DetectorSettings s{settings.minCount, settings.minDuration, settings.plusTrigger,
                             settings.minusTrigger, settings.validDuration};
    std::string csv = kHeader;
    // Positions count 48 kHz samples from 0, and time_s is the position divided by 48000, printed
    // to six decimals: position 2400 gives 0.050000.
    for (uint32_t i = 0; i < samples.size(); ++i) {
        Publication p;
        if (StepDetector(state, s, i, samples[i], p)) {
            // The format string matches the tool's columns and precisions, so a whole-string
            // comparison checks every digit.
            char row[160];
            std::snprintf(row, sizeof row, "%u,%.6f,%u,%u,%.6f,%.6f\n", i, i / 48000.0, p.periods,
                          p.span, p.frequencyHz, p.levelDb);
            csv += row;
        }
    }
    return csv;
}

// Counts data rows as the newlines minus the header's own. This assumes the header line is
// present, as it is whenever the tool printed CSV.
size_t RowCount(const std::string& csv)
{
    return static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1;
}

struct Row {
    uint64_t position;
    double timeS;
    uint32_t periods;
    uint32_t span;
    double frequencyHz;
    double levelDb;
};

// Skips the header line and reads each following line as exactly six numeric fields. A row with
// extra columns, such as those --notes adds, fails the count check and is reported along with the
// line itself.
std::vector<Row> ParseRows(const std::string& csv)
{
    std::vector<Row> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        Row r{};
        // %llu needs an unsigned long long, which need not be the same type as uint64_t, so the
        // position is read through one.
        unsigned long long position = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%llu,%lf,%u,%u,%lf,%lf", &position, &r.timeS,
                              &r.periods, &r.span, &r.frequencyHz, &r.levelDb),
                  6)
            << line;
        r.position = position;
        rows.push_back(r);
    }
    return rows;
}

// Rounds amplitude * sin(2*pi*hz*p/rate) to the nearest integer. The callers pass at most 16384,
// so the cast to int16_t never overflows. At 440 Hz and 48 kHz a period is 109.09 samples, so the
// crests fall between samples.
std::vector<int16_t> Sine(double hz, double amplitude, size_t count, double rate = 48000.0)
{
    std::vector<int16_t> out(count);
    for (size_t p = 0; p < count; ++p) {
        out[p] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(p) / rate)));
    }
    return out;
}

// A tone with an overtone, slow swell and noise, normalised to about +-1: every sample value
// moves the detector's peaks, troughs and levels, so any change to a sample shows in the rows.
std::vector<double> RichSignal(size_t count, uint32_t seed = 12345)
{
    std::vector<double> out(count);
    // The noise comes from a 32-bit linear congruential step that wraps modulo 2^32, so a seed
    // always gives the same signal. The top 24 bits divided by 2^24 lie in [0, 1); shifted and
    // scaled, they add at most +-0.01.
    uint32_t state = seed;
    for (size_t p = 0; p < count; ++p) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
        const double t = static_cast<double>(p) / 48000.0;
        // The swell runs between 0.6 and 1.0 at 0.7 Hz, and the two partials together peak at
        // 0.95, so the samples stay within about +-0.96.
        const double swell = 0.8 + 0.2 * std::sin(2.0 * kPi * 0.7 * t);
        out[p] = swell * (0.8 * std::sin(2.0 * kPi * 441.0 * t) +
                          0.15 * std::sin(2.0 * kPi * 1234.0 * t)) +
                 noise;
    }
    return out;
}

// Scales each value, rounds it to the nearest integer and clips it to the 16-bit range: 1.2 *
// 30000 = 36000 becomes 32767.
std::vector<int16_t> Quantised16(const std::vector<double>& signal, double scale)
{
    std::vector<int16_t> out(signal.size());
    for (size_t p = 0; p < signal.size(); ++p) {
        out[p] = static_cast<int16_t>(std::clamp(std::lround(signal[p] * scale), -32768L, 32767L));
    }
    return out;
}

// The conversion rule for other sample formats: nearest 16-bit value, clipped, NaN as 0.
int16_t RoundClip(double fullScale)
{
    if (std::isnan(fullScale)) {
        return 0;
    }
    return static_cast<int16_t>(std::clamp(std::round(fullScale), -32768.0, 32767.0));
}

// Run passes the fixture's dir_ to RunScan, so stdout.txt and stderr.txt land beside the test's
// own sound files.
class ScanTool : public ScratchFolderTest {
  protected:
    RunResult Run(const std::vector<std::string>& args, Terminal terminal = Terminal::None,
                  const std::string& input = {}) const
    {
        return RunScan(dir_, args, terminal, input);
    }
};

TEST_F(ScanTool, ToneReadsExactFrequencyAndLevel)
{
    // One second of 440 Hz at 48 kHz. Its 22 periods span exactly 22 * 48000 / 440 = 2400 samples,
    // so the reading 22 * 48000 / 2400 = 440.0 carries no rounding error and can be compared
    // exactly.
    WriteSound(Path("tone.wav"), kWav16, 48000, 1, Sine(440.0, 16000.0, 48000));
    const RunResult r = Run({Path("tone.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // sizeof kHeader counts the terminating NUL, hence the minus one.
    ASSERT_EQ(r.out.substr(0, sizeof kHeader - 1), kHeader);
    const std::vector<Row> rows = ParseRows(r.out);
    ASSERT_GE(rows.size(), 17u);
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        EXPECT_EQ(row.periods, 22u);
        EXPECT_EQ(row.span, 2400u);
        EXPECT_EQ(row.frequencyHz, 440.0);
        // The sampled crests fall a few units short of 16000: swings of 31990 to 32000.
        EXPECT_GE(row.levelDb, 20.0 * std::log10(31990.0 / 65535.0));
        // Levels are in dB against a full swing of 65535. 31990 gives about -6.23 dB, and 32000
        // gives a little more.
        EXPECT_LE(row.levelDb, 20.0 * std::log10(32000.0 / 65535.0));
        // time_s is printed to six decimals, so it may differ from position / 48000 by up to half
        // a millionth.
        EXPECT_NEAR(row.timeS, static_cast<double>(row.position) / 48000.0, 0.5e-6);
        // The accepted steps are 2618.18 samples rounded either way, which is 24 periods of 48000
        // / 440 = 109.09 samples.
        if (k > 0) {
            const uint64_t step = row.position - rows[k - 1].position;
            EXPECT_TRUE(step == 2618 || step == 2619) << step;
        }
    }
}

// --notes puts note and cents after frequency_hz, against 440 Hz or --a4 (two decimals kept);
// every other column stays as it was, and the header names them even when no row follows.
TEST_F(ScanTool, NotesGiveTheNoteAndCentsAgainstA4)
{
    // silence.wav is 0.1 s of zeros, used only by the header-only case at the end.
    WriteSound(Path("tone.wav"), kWav16, 48000, 1, Sine(440.0, 16000.0, 48000));
    WriteSound(Path("silence.wav"), kWav16, 48000, 1, std::vector<int16_t>(4800));
    // The plain run is the reference: each --notes run must equal it, with two columns added.
    const RunResult plain = Run({Path("tone.wav")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GE(RowCount(plain.out), 17u);
    // A4 at 442 Hz puts 440 Hz at 1200 * log2(440 / 442) = -7.85 cents. Against 415 Hz, the
    // nearest note to 440 Hz is A#4 at 415 * 2^(1/12) = 439.68 Hz, and 440 Hz lies 1.27 cents
    // above it. 441.996 rounds to 442.00; taken unrounded it would give about -7.84.
    const struct {
        std::vector<std::string> args;
        const char* columns;
    } cases[] = {
        {{"--notes"}, ",A4,+0.00"},
        {{"--notes", "--a4", "442"}, ",A4,-7.85"},
        {{"--a4=415", "--notes"}, ",A#4,+1.27"},
        // Kept to two decimals: the same as 442.
        {{"--notes", "--a4", "441.996"}, ",A4,-7.85"},
    };
    for (const auto& c : cases) {
        // PrintToString puts the whole argument list into the failure trace.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back(Path("tone.wav"));
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The plain rows with the two columns after the fifth.
        std::istringstream lines(plain.out);
        std::string expected;
        std::string line;
        std::getline(lines, line);
        expected += "position,time_s,periods,span_samples,frequency_hz,note,cents,level_db\n";
        while (std::getline(lines, line)) {
            // Finds the fifth comma, the one after frequency_hz. Searching from fifth + 1 on the
            // first pass is safe, because a position always starts the line with a digit.
            size_t fifth = 0;
            for (int k = 0; k < 5; ++k) {
                fifth = line.find(',', fifth + 1);
            }
            // substr(fifth) keeps the comma before level_db, so the inserted columns bring only
            // their own leading comma.
            expected += line.substr(0, fifth) + c.columns + line.substr(fifth) + "\n";
        }
        EXPECT_EQ(r.out, expected);
    }

    // With no rows, the header alone must still carry both the file column and the note columns,
    // and the run still succeeds.
    const RunResult silence = Run({"--notes", "--with-file", Path("silence.wav")});
    EXPECT_EQ(silence.status, 0) << silence.err;
    EXPECT_EQ(silence.out,
              "file,position,time_s,periods,span_samples,frequency_hz,note,cents,level_db\n");
}

// 16-bit mono PCM at 48 kHz reaches the detector unchanged, in every container that holds it.
TEST_F(ScanTool, PcmAt48kHzReachesDetectorUnchanged)
{
    // Two seconds of rich signal scaled to 30000 peak near 28800, so nothing clips and the samples
    // written are exactly those the detector is fed.
    const std::vector<int16_t> samples = Quantised16(RichSignal(96000), 30000.0);
    const std::string expected = ExpectedCsv(samples);
    // Guards the fixture: with few rows, equal output would prove little.
    ASSERT_GE(RowCount(expected), 20u);

    const struct {
        const char* name;
        SoundFormat format;
    } cases[] = {
        {"a.wav", kWav16},
        {"a.flac", kFlac16},
        {"a.aiff", kAiff16},
    };
    std::string wavRows;
    // WAV, FLAC and AIFF store the same 16-bit samples without loss, so each container must give
    // the in-process rows byte for byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSound(Path(c.name), c.format, 48000, 1, samples);
        const RunResult r = Run({Path(c.name)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
        // The first container's output becomes the reference that the later ones are also held to.
        if (wavRows.empty()) {
            wavRows = r.out;
        }
        EXPECT_EQ(r.out, wavRows);
    }
}

TEST_F(ScanTool, OtherSampleFormatsAreRoundedWithClipping)
{
    // Beyond full scale in places, so that clipping happens too.
    const std::vector<double> signal = [] {
        std::vector<double> s = RichSignal(96000, 777);
        for (double& v : s) {
            v *= 1.3;
        }
        return s;
    }();
    std::vector<int32_t> pcm24(signal.size());
    std::vector<int32_t> pcm32(signal.size());
    std::vector<float> floats(signal.size());
    std::vector<double> doubles(signal.size());
    for (size_t p = 0; p < signal.size(); ++p) {
        // 24-bit values are rounded and clipped to the 24-bit range, then multiplied by 256 to
        // fill the top of an int32, the form the 24-bit cases are written from.
        const double v24 = std::clamp(std::round(signal[p] * 8388608.0), -8388608.0, 8388607.0);
        pcm24[p] = static_cast<int32_t>(v24) * 256;
        pcm32[p] = static_cast<int32_t>(
            std::clamp(std::round(signal[p] * 2147483648.0), -2147483648.0, 2147483647.0));
        floats[p] = static_cast<float>(signal[p]);
        // At a full scale of 32768, the added 1e-7 moves a sample by only about 0.0033 units.
        doubles[p] = signal[p] + 1e-7;
    }
    // Values no converter may turn into garbage.
    for (const size_t p : {1000u, 20000u, 50001u}) {
        floats[p] = std::nanf("");
        doubles[p] = -HUGE_VAL;
        floats[p + 7] = HUGE_VALF;
    }

    // Builds the 16-bit samples a conversion would give: multiply by the factor that maps the
    // format onto 16-bit full scale, then round or truncate. For 24-bit data v24 * 256 / 65536 =
    // v24 / 256, so 384 becomes 1.5, which rounds to 2 but truncates to 1.
    const auto expectedFrom = [](const auto& values, double toFullScale, bool truncate) {
        std::vector<int16_t> out(values.size());
        for (size_t p = 0; p < values.size(); ++p) {
            const double v = static_cast<double>(values[p]) * toFullScale;
            // Truncation also turns NaN into 0, so the two expectations differ only in how
            // fractions go.
            out[p] = truncate ? static_cast<int16_t>(std::clamp(std::trunc(std::isnan(v) ? 0.0 : v),
                                                                -32768.0, 32767.0))
                              : RoundClip(v);
        }
        return out;
    };

    // Each case carries both expectations, so the loop can first check that they really differ.
    const struct {
        const char* name;
        SoundFormat format;
        std::vector<int16_t> rounded;
        std::vector<int16_t> truncated;
    } cases[] = {
        {"24.wav", kWav24, expectedFrom(pcm24, 1.0 / 65536.0, false),
         expectedFrom(pcm24, 1.0 / 65536.0, true)},
        {"24.flac", kFlac24, expectedFrom(pcm24, 1.0 / 65536.0, false),
         expectedFrom(pcm24, 1.0 / 65536.0, true)},
        {"32.wav", kWav32, expectedFrom(pcm32, 1.0 / 65536.0, false),
         expectedFrom(pcm32, 1.0 / 65536.0, true)},
        {"float.wav", kWavFloat, expectedFrom(floats, 32768.0, false),
         expectedFrom(floats, 32768.0, true)},
        {"double.wav", kWavDouble, expectedFrom(doubles, 32768.0, false),
         expectedFrom(doubles, 32768.0, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = ExpectedCsv(c.rounded);
        // The fixture must tell rounding from truncation, or the comparison proves little.
        ASSERT_NE(expected, ExpectedCsv(c.truncated));
        // WriteSound gets the vector whose element type fits the format. Both 24-bit cases, WAV
        // and FLAC, share the shifted int32 data.
        if (c.format == kWavFloat) {
            WriteSound(Path(c.name), c.format, 48000, 1, floats);
        } else if (c.format == kWavDouble) {
            WriteSound(Path(c.name), c.format, 48000, 1, doubles);
        } else if (c.format == kWav32) {
            WriteSound(Path(c.name), c.format, 48000, 1, pcm32);
        } else {
            WriteSound(Path(c.name), c.format, 48000, 1, pcm24);
        }
        const RunResult r = Run({Path(c.name)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(ScanTool, ChannelsAreAveragedUnlessOneIsPicked)
{
    // Left and right differ sample by sample but average exactly to `mid`.
    const std::vector<int16_t> mid = Quantised16(RichSignal(96000, 99), 20000.0);
    // offset peaks near 8640 and mid near 19200, so left and right stay within about 27840 and
    // never wrap in int16. Their sum is always 2 * mid, an even number, so halving it gives mid
    // however the halving rounds.
    const std::vector<int16_t> offset = Quantised16(RichSignal(96000, 5), 9000.0);
    std::vector<int16_t> left(mid.size());
    std::vector<int16_t> right(mid.size());
    std::vector<int16_t> stereo;
    for (size_t p = 0; p < mid.size(); ++p) {
        left[p] = static_cast<int16_t>(mid[p] + offset[p]);
        right[p] = static_cast<int16_t>(mid[p] - offset[p]);
        stereo.push_back(left[p]);
        stereo.push_back(right[p]);
    }
    WriteSound(Path("stereo.wav"), kWav16, 48000, 2, stereo);

    // --channel counts from 1: 1 picks the left channel, 2 the right, and no option averages them.
    const struct {
        std::vector<std::string> options;
        const std::vector<int16_t>* samples;
    } cases[] = {
        {{}, &mid},
        {{"--channel", "1"}, &left},
        {{"--channel=2"}, &right},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(Path("stereo.wav"));
        // args.front() is the first option, or the file's path in the averaged case.
        SCOPED_TRACE(args.front());
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ExpectedCsv(*c.samples));
    }
    // Each picked channel must read differently from the mix, or the channel cases could not tell
    // picking from averaging.
    EXPECT_NE(ExpectedCsv(left), ExpectedCsv(mid));
    EXPECT_NE(ExpectedCsv(right), ExpectedCsv(mid));
}

TEST_F(ScanTool, OtherSampleRatesAreConvertedTo48kHz)
{
    // minRows is the least number of rows each 2 s tone must give. The 50 Hz case asks for the
    // fewest, 18, as each of its periods spans 960 samples at 48 kHz.
    const struct {
        int rate;
        int channels;
        double hz;
        size_t minRows;
    } cases[] = {
        {44100, 2, 440.0, 34},
        {96000, 1, 1000.0, 30},
        {22050, 1, 50.0, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // Amplitude 16384 swings 32768 of 65535, about -6.02 dB, the level every row is held to.
        const std::vector<int16_t> tone =
            Sine(c.hz, 16384.0, static_cast<size_t>(2 * c.rate), c.rate);
        std::vector<int16_t> interleaved;
        // Each frame repeats the value on every channel, so the mix of the two 44.1 kHz channels
        // equals either one.
        for (const int16_t v : tone) {
            interleaved.insert(interleaved.end(), static_cast<size_t>(c.channels), v);
        }
        const std::string name = "rate" + std::to_string(c.rate) + ".wav";
        WriteSound(Path(name), kWav16, c.rate, c.channels, interleaved);
        const RunResult r = Run({Path(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<Row> rows = ParseRows(r.out);
        EXPECT_GE(rows.size(), c.minRows);
        for (const Row& row : rows) {
            // A steady tone at 44.1 kHz reads exactly what it reads at 48 kHz.
            if (c.rate == 44100) {
                EXPECT_EQ(row.frequencyHz, c.hz) << "at " << row.position;
            }
            EXPECT_NEAR(row.frequencyHz, c.hz, 1.0);
            EXPECT_NEAR(row.levelDb, -6.02, 0.1);
        }
        // No delay: measurements land where they land for the same tone recorded at 48 kHz,
        // and 2 s still end at position 96000.
        const std::vector<Row> native = ParseRows(ExpectedCsv(Sine(c.hz, 16384.0, 96000)));
        ASSERT_FALSE(rows.empty());
        ASSERT_FALSE(native.empty());
        // The positions are unsigned, so the distance is taken as max minus min rather than with a
        // subtraction that could wrap.
        EXPECT_LE(std::max(rows[0].position, native[0].position) -
                      std::min(rows[0].position, native[0].position),
                  2u);
        EXPECT_LT(rows.back().position, 96000u);
    }
}

// 16-bit files to be converted are read as stored and mixed by the tool itself; they must give
// exactly the rows of the same samples stored as floats, which libsndfile hands over as they are.
TEST_F(ScanTool, SixteenBitInputToConvertReadsLikeItsFloatCopy)
{
    // Each track has its own seed and scale, 9000, 13000 and 17000, so picking or mixing changes
    // the samples. Three tracks peaking near 8640, 12480 and 16320 add up past 32767.
    for (const int channels : {1, 2, 3}) {
        std::vector<std::vector<int16_t>> tracks;
        for (int c = 0; c < channels; ++c) {
            tracks.push_back(Quantised16(RichSignal(3 * 44100, 7u + static_cast<uint32_t>(c)),
                                         9000.0 + 4000.0 * c));
        }
        std::vector<int16_t> shorts;
        std::vector<float> floats;
        for (size_t f = 0; f < tracks[0].size(); ++f) {
            for (int c = 0; c < channels; ++c) {
                shorts.push_back(tracks[static_cast<size_t>(c)][f]);
                // An int16 divided by 32768 is exact in a float, since it has at most 16
                // significant bits, so the float file holds the very same samples scaled to +-1.
                floats.push_back(static_cast<float>(tracks[static_cast<size_t>(c)][f]) / 32768.0f);
            }
        }
        const std::string tag = std::to_string(channels);
        WriteSound(Path("s" + tag + ".wav"), kWav16, 44100, channels, shorts);
        WriteSound(Path("f" + tag + ".wav"), kWavFloat, 44100, channels, floats);
        // The empty pick is the mixed run. With more than one channel, the last channel is also
        // picked on its own.
        std::vector<std::vector<std::string>> picks = {{}};
        if (channels > 1) {
            picks.push_back({"--channel", std::to_string(channels)});
        }
        for (const auto& pick : picks) {
            SCOPED_TRACE(tag + " channel(s), " + (pick.empty() ? "mixed" : "one picked"));
            std::vector<std::string> a = pick;
            std::vector<std::string> b = pick;
            a.push_back(Path("s" + tag + ".wav"));
            b.push_back(Path("f" + tag + ".wav"));
            const RunResult fromShorts = Run(a);
            const RunResult fromFloats = Run(b);
            EXPECT_EQ(fromShorts.status, 0) << fromShorts.err;
            // Guards against both files giving empty, and therefore equal, output.
            EXPECT_GT(RowCount(fromShorts.out), 10u);
            EXPECT_EQ(fromShorts.out, fromFloats.out);
        }
    }
}

// The rate converter takes floats: a double beyond their range must not reach it as an
// infinity, which rings through a few hundred neighbours as full-scale noise.
TEST_F(ScanTool, DoublesBeyondFloatRangeBeforeRateConversionCountAsInfinite)
{
    // One second of a half-scale 440 Hz tone at 44.1 kHz, so every run goes through rate
    // conversion.
    std::vector<double> tone(44100);
    for (size_t p = 0; p < tone.size(); ++p) {
        tone[p] = 0.5 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(p) / 44100.0);
    }
    std::vector<std::string> outputs;
    // HUGE_VAL is plus infinity. 1e300 and 3.5e38 are finite but beyond the float maximum of about
    // 3.4e38, so all three positive spikes must give identical rows, and so must the two negative
    // ones.
    for (const double spike : {HUGE_VAL, 1e300, 3.5e38, -HUGE_VAL, -1e300}) {
        SCOPED_TRACE(spike);
        std::vector<double> samples = tone;
        samples[22050] = spike;
        const std::string name = "spike" + std::to_string(outputs.size()) + ".wav";
        WriteSound(Path(name), kWavDouble, 44100, 1, samples);
        const RunResult r = Run({"--min-duration", "0", Path(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        outputs.push_back(r.out);
        // Some rows of the tone, and nothing of ringing at the spike.
        const std::vector<Row> rows = ParseRows(r.out);
        EXPECT_GE(rows.size(), 50u);
        for (const Row& row : rows) {
            EXPECT_NEAR(row.frequencyHz, 440.0, 5.0) << "at " << row.position;
        }
    }
    // The indices follow the spike list: 0 to 2 are positive, 3 and 4 negative.
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
    EXPECT_EQ(outputs[4], outputs[3]);
}

TEST_F(ScanTool, SettingsReachTheDetector)
{
    // The rich signal at 25000 peaks near 24000. Each changed setting below is checked to change
    // the rows on it.
    const std::vector<int16_t> samples = Quantised16(RichSignal(96000, 4242), 25000.0);
    WriteSound(Path("rich.wav"), kWav16, 48000, 1, samples);
    const std::string defaults = ExpectedCsv(samples);

    // Returns the default Settings with the one change the given lambda applies.
    const auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    // Durations are given in samples or, with a trailing s, in seconds times 48000, rounded to the
    // nearest sample. 0.05 s is 2400, the default; 0.0104166 s is 499.997, so 500; 0.0002 s is
    // 9.6, so 10. A trailing -- ends the options.
    const struct {
        std::vector<std::string> options;
        Settings settings;
    } cases[] = {
        {{}, {}},
        {{"--min-duration", "0.05s"}, {}},
        {{"--min-duration", "0"}, with([](Settings& s) { s.minDuration = 0; })},
        {{"--min-duration=1200"}, with([](Settings& s) { s.minDuration = 1200; })},
        {{"--min-duration", "0.0104166s"}, with([](Settings& s) { s.minDuration = 500; })},
        {{"--min-count", "30"}, with([](Settings& s) { s.minCount = 30; })},
        {{"--plus-trigger", "1", "--minus-trigger", "1"}, with([](Settings& s) {
             // Triggers are fractions scaled by 65536: 1 gives 65536, 0.9 gives 58982.4, kept as
             // 58982, and .5 gives 32768.
             s.plusTrigger = 65536;
             s.minusTrigger = 65536;
         })},
        {{"--plus-trigger", "0.9"}, with([](Settings& s) { s.plusTrigger = 58982; })},
        {{"--minus-trigger", ".5"}, with([](Settings& s) { s.minusTrigger = 32768; })},
        {{"--plus-trigger", "0", "--minus-trigger", "0"}, with([](Settings& s) {
             s.plusTrigger = 0;
             s.minusTrigger = 0;
         })},
        {{"--valid-duration", "0.0002s"}, with([](Settings& s) { s.validDuration = 10; })},
        {{"--valid-duration", "10", "--"}, with([](Settings& s) { s.validDuration = 10; })},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(Path("rich.wav"));
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const std::string expected = ExpectedCsv(samples, c.settings);
        // isDefault compares the fields one by one, since Settings has no operator==.
        const bool isDefault = c.settings.minCount == kDefaultMinCount &&
                               c.settings.minDuration == kDefaultMinDuration &&
                               c.settings.plusTrigger == kDefaultPlusTrigger &&
                               c.settings.minusTrigger == kDefaultMinusTrigger &&
                               c.settings.validDuration == kDefaultValidDuration;
        // Each changed setting must change the rows on this input, or the case shows nothing.
        EXPECT_EQ(expected == defaults, isDefault);
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(ScanTool, BadInvocationsAndInputsAreReportedWithExitCode2)
{
    // Inputs for the error cases: short mono and stereo tones, a WAV with no frames, one at 100
    // Hz, one cut back to its header, a directory, an empty file, random bytes and a file nobody
    // may read.
    const std::string mono = Path("mono.wav");
    const std::string stereo = Path("stereo.wav");
    WriteSound(mono, kWav16, 48000, 1, Sine(440.0, 8000.0, 4800));
    WriteSound(stereo, kWav16, 48000, 2, Sine(440.0, 8000.0, 9600));
    WriteSound(Path("noframes.wav"), kWav16, 48000, 1, std::vector<int16_t>{});
    WriteSound(Path("lowrate.wav"), kWav16, 100, 1, Sine(10.0, 8000.0, 1000, 100.0));
    WriteSound(Path("headeronly.wav"), kWav16, 48000, 1, Sine(440.0, 8000.0, 4800));
    // Cutting to 44 bytes leaves the header, which still claims 4800 samples, with nothing after
    // it.
    fs::resize_file(Path("headeronly.wav"), 44);
    fs::create_directory(Path("folder.wav"));
    std::ofstream(Path("empty.wav")).close();
    {
        std::ofstream garbage(Path("garbage.wav"), std::ios::binary);
        // A linear congruential step; the top byte of each state is written out, 5000 bytes in
        // all, the same on every run.
        uint32_t state = 1;
        for (int k = 0; k < 5000; ++k) {
            state = state * 1103515245u + 12345u;
            garbage.put(static_cast<char>(state >> 24));
        }
    }
    std::ofstream(Path("locked.wav")).put('x');
    // No permission bits at all. Root reads the file regardless, hence skipAsRoot.
    fs::permissions(Path("locked.wav"), fs::perms::none);

    // needles are substrings that the single stderr line must contain; the rest of the wording is
    // free. 4294967296 is 2^32, one past uint32. 89479.5 s is 4,295,016,000 samples, past
    // 4,294,967,295. 480.006 rounds to 480.01, just above the top of the range.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> needles;
        bool skipAsRoot = false;
    } cases[] = {
        {{}, {"FILE"}},
        {{"--frobnicate", mono}, {"--frobnicate", "unknown option"}},
        {{"-x", mono}, {"'-x'", "unknown option"}},
        {{"--help=yes"}, {"--help"}},
        {{"--with-file=yes", mono}, {"--with-file", "takes no value"}},
        {{"--jobs", "0", mono}, {"--jobs", "out of range"}},
        {{"--jobs", "two", mono}, {"--jobs", "whole number"}},
        {{mono, "--min-count"}, {"--min-count", "needs a value"}},
        {{"--min-count", "0", mono}, {"--min-count", "out of range"}},
        {{"--min-count", "1.5", mono}, {"--min-count", "whole number"}},
        {{"--min-count", "4294967296", mono}, {"--min-count", "out of range"}},
        {{"--plus-trigger", "1.5", mono}, {"--plus-trigger", "out of range"}},
        {{"--minus-trigger", "-0.1", mono}, {"--minus-trigger", "out of range"}},
        {{"--plus-trigger", "0.75x", mono}, {"--plus-trigger", "0.75x"}},
        {{"--plus-trigger", "nan", mono}, {"--plus-trigger", "nan"}},
        {{"--plus-trigger", "1e-1", mono}, {"--plus-trigger", "1e-1"}},
        {{"--min-duration", "-1", mono}, {"--min-duration", "out of range"}},
        {{"--min-duration", "0.05x", mono}, {"--min-duration", "0.05x"}},
        {{"--min-duration", "s", mono}, {"--min-duration", "'s'"}},
        {{"--min-duration", "", mono}, {"--min-duration", "''"}},
        {{"--valid-duration", "4294967296", mono}, {"--valid-duration", "out of range"}},
        {{"--valid-duration", "89479.5s", mono}, {"--valid-duration", "out of range"}},
        {{"--channel", "3", stereo}, {"--channel", "3", "2 channels"}},
        {{"--channel", "2", mono}, {"--channel", "1 channel"}},
        {{"--channel", "0", stereo}, {"--channel", "out of range"}},
        {{"--notes", "--a4", "399.99", mono}, {"--a4", "out of range (400 to 480 Hz)"}},
        {{"--notes", "--a4", "480.006", mono}, {"--a4", "out of range"}},
        {{"--notes", "--a4", "-440", mono}, {"--a4", "out of range"}},
        {{"--notes", "--a4", "A4", mono}, {"--a4", "'A4'", "not a frequency"}},
        {{"--a4", "442", mono}, {"--a4", "--notes"}},
        {{"--device", "1", mono}, {"--device", "--live only"}},
        {{Path("missing.wav")}, {Path("missing.wav"), "No such file"}},
        {{Path("mono.wav/inner.wav")}, {Path("mono.wav/inner.wav"), "Not a directory"}},
        {{Path("folder.wav")}, {Path("folder.wav"), "directory"}},
        {{Path("empty.wav")}, {Path("empty.wav"), "empty"}},
        {{Path("garbage.wav")}, {Path("garbage.wav"), "not a sound or video file FFmpeg can read"}},
        {{Path("noframes.wav")}, {Path("noframes.wav"), "no samples"}},
        {{Path("headeronly.wav")}, {Path("headeronly.wav"), "no samples", "header declares more"}},
        {{Path("lowrate.wav")}, {Path("lowrate.wav"), "sample rate 100 Hz"}},
        {{Path("locked.wav")}, {Path("locked.wav"), "Permission denied"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (c.skipAsRoot && geteuid() == 0) {
            continue; // root reads it anyway
        }
        const RunResult r = Run(c.args);
        // In every case: exit 2, nothing on stdout, and exactly one stderr line that starts with
        // the tool's name and ends in a newline.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(r.err.rfind("tovalisk-scan: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        for (const std::string& needle : c.needles) {
            EXPECT_NE(r.err.find(needle), std::string::npos)
                << "missing '" << needle << "' in: " << r.err;
        }
    }
}

TEST_F(ScanTool, TruncatedFileIsAnalysedAsFarAsItIsReadable)
{
    const std::vector<int16_t> samples = Quantised16(RichSignal(96000, 31), 28000.0);

    // The data chunk still claims all 96000 samples; 60000 and half a sample remain.
    WriteSound(Path("cut.wav"), kWav16, 48000, 1, samples);
    // 60000 whole 16-bit samples take 120000 bytes; the one extra byte is the half sample.
    fs::resize_file(Path("cut.wav"), 44 + 2 * 60000 + 1);
    const std::vector<int16_t> readable(samples.begin(), samples.begin() + 60000);
    const RunResult wav = Run({Path("cut.wav")});
    // A file cut short gives a warning, not an error: exit 0, the rows of the 60000 readable
    // samples, and one stderr line.
    EXPECT_EQ(wav.status, 0);
    EXPECT_EQ(wav.out, ExpectedCsv(readable));
    EXPECT_EQ(std::count(wav.err.begin(), wav.err.end(), '\n'), 1) << wav.err;
    EXPECT_NE(wav.err.find("warning: " + Path("cut.wav") + ": the file ends early"),
              std::string::npos)
        << wav.err;
    // 60000 / 48000 = 1.250 s, the point where the readable part ends.
    EXPECT_NE(wav.err.find("1.250 s"), std::string::npos) << wav.err;

    // A cut FLAC stream loses sync somewhere near its end: rows up to there, then a warning.
    WriteSound(Path("cut.flac"), kFlac16, 48000, 1, samples);
    // The integer arithmetic keeps 60% of the file's bytes, rounded down.
    fs::resize_file(Path("cut.flac"), fs::file_size(Path("cut.flac")) * 6 / 10);
    const std::string full = ExpectedCsv(samples);
    const RunResult flac = Run({Path("cut.flac")});
    EXPECT_EQ(flac.status, 0);
    EXPECT_GE(RowCount(flac.out), 10u);
    EXPECT_LT(RowCount(flac.out), RowCount(full));
    // flac.out, header included, must be the start of the whole file's CSV: the rows stop early
    // but never differ.
    EXPECT_EQ(full.rfind(flac.out, 0), 0u) << "rows are not a prefix of the whole file's rows";
    EXPECT_EQ(std::count(flac.err.begin(), flac.err.end(), '\n'), 1) << flac.err;
    EXPECT_NE(flac.err.find("warning: " + Path("cut.flac") + ": the file ends early"),
              std::string::npos)
        << flac.err;
}

TEST_F(ScanTool, HelpListsEveryOptionAndVersionNamesTheTool)
{
    // Help goes to stdout with exit 0. Each listed text must appear in it, and -h must print the
    // same.
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: tovalisk-scan [options] FILE...\n", 0), 0u);
    for (const char* text : {"--channel N",
                             "--min-count N",
                             "--min-duration D",
                             "--plus-trigger F",
                             "--minus-trigger F",
                             "--valid-duration D",
                             "--with-file",
                             "--jobs N",
                             "-h, --help",
                             "--version",
                             "(default 2400 = 0.05s)",
                             "(default 0.75)",
                             "(default 48000 = 1s)",
                             "\nCSV output:\n",
                             "\nExit status:\n",
                             "\n  or:  tovalisk-scan --live [--device N|NAME] [--seconds S] "
                             "[options]\n",
                             "\n  or:  tovalisk-scan --list-devices\n",
                             "--device N|NAME",
                             "--notes",
                             "--a4 HZ",
                             "exactly between two notes goes\n",
                             "--files-from LIST",
                             "-0, --null",
                             "--no-header"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(Run({"-h"}).out, help.out);

    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The output must begin with the tool's name followed by the TOVALISK_VERSION string.
    EXPECT_EQ(version.out.rfind(std::string("tovalisk-scan ") + TOVALISK_VERSION, 0), 0u)
        << version.out;
}

TEST_F(ScanTool, ProgressOnlyOnATerminalAndOnlyForLongInputs)
{
    // 12 s and 9 s of tone: progress is expected for the first and not for the second, so the
    // length limit lies between them.
    WriteSound(Path("long.wav"), kWav16, 48000, 1, Sine(440.0, 16000.0, 12 * 48000));
    WriteSound(Path("short.wav"), kWav16, 48000, 1, Sine(440.0, 16000.0, 9 * 48000));

    // Without a terminal nothing goes to stderr, even for the long file.
    const RunResult quiet = Run({Path("long.wav")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    const RunResult shown = Run({Path("long.wav")}, Terminal::Stderr);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
    // Stdout still goes to a file here, and showing progress must leave its rows unchanged.
    EXPECT_EQ(shown.out, quiet.out);

    const RunResult brief = Run({Path("short.wav")}, Terminal::Stderr);
    EXPECT_EQ(brief.status, 0);
    EXPECT_EQ(brief.err, "");
}

// The rows a single-file run prints, each led by the file's name as CSV writes it.
std::string WithFileColumn(const std::string& csv, const std::string& field)
{
    // Drops the header and puts field and a comma before each row. The caller passes field already
    // quoted as CSV needs it.
    std::istringstream in(csv);
    std::string line;
    std::string out;
    std::getline(in, line);
    while (std::getline(in, line)) {
        out += field + "," + line + "\n";
    }
    return out;
}

TEST_F(ScanTool, SeveralFilesGiveEachFilesRowsInOrderWithTheFileColumn)
{
    // rich is one second at 48 kHz for the FLAC file, and c.wav is stereo at 44.1 kHz, so the list
    // mixes formats and rates.
    const std::vector<int16_t> rich = Quantised16(RichSignal(48000, 7), 20000.0);
    WriteSound(Path("a.wav"), kWav16, 48000, 1, Sine(440.0, 12000.0, 24000));
    // A long file first: with two jobs it ends after the files behind it.
    WriteSound(Path("long.wav"), kWav16, 48000, 1, Quantised16(RichSignal(480000, 9), 20000.0));
    // This name holds a comma and double quotes. In the file column CSV wraps it in quotes and
    // doubles each inner quote, so b, "q".flac becomes "b, ""q"".flac".
    WriteSound(Path("b, \"q\".flac"), kFlac16, 48000, 1, rich);
    WriteSound(Path("c.wav"), kWav16, 44100, 2, Sine(300.0, 9000.0, 2 * 44100));
    const std::vector<std::string> files = {Path("long.wav"), Path("a.wav"), Path("b, \"q\".flac"),
                                            Path("c.wav")};
    const std::vector<std::string> fields = {
        Path("long.wav"), Path("a.wav"), "\"" + Path("b, \"\"q\"\".flac") + "\"", Path("c.wav")};

    std::string expected = "file," + std::string(kHeader);
    for (size_t k = 0; k < files.size(); ++k) {
        // Each file on its own gives the reference rows. The multi-file output must be those rows
        // joined in argument order, under a single header.
        const RunResult single = Run({files[k]});
        ASSERT_EQ(single.status, 0) << single.err;
        ASSERT_GT(RowCount(single.out), 5u);
        expected += WithFileColumn(single.out, fields[k]);
        // --with-file gives one file the same shape.
        EXPECT_EQ(Run({"--with-file", files[k]}).out,
                  "file," + std::string(kHeader) + WithFileColumn(single.out, fields[k]));
    }
    // Whatever the number of jobs, the output keeps argument order, even though long.wav, ten
    // seconds long, finishes after the shorter files behind it.
    for (const char* jobs : {"1", "2", "3"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = {"--jobs", jobs};
        args.insert(args.end(), files.begin(), files.end());
        const RunResult all = Run(args);
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(all.err, "");
        EXPECT_EQ(all.out, expected);
    }
}

TEST_F(ScanTool, AnUnreadableFileAmongOthersIsReportedAndTheRestScanned)
{
    WriteSound(Path("a.wav"), kWav16, 48000, 1, Sine(440.0, 12000.0, 24000));
    WriteSound(Path("b.wav"), kWav16, 48000, 1, Sine(220.0, 12000.0, 24000));
    // junk.wav holds only text, which no reader takes as sound.
    std::ofstream(Path("junk.wav")) << "not a sound file at all, only words";
    // A picture: FFmpeg reads it, but it holds no sound.
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 " +
              Quoted(Path("junk.png"))));
    // Reference rows for the two good files, file column included.
    const std::string rowsA = WithFileColumn(Run({Path("a.wav")}).out, Path("a.wav"));
    const std::string rowsB = WithFileColumn(Run({Path("b.wav")}).out, Path("b.wav"));

    // With no readable file at all, nothing is printed, not even the header. Otherwise the header
    // comes once, ahead of the first good file's rows.
    const struct {
        std::vector<std::string> files;
        std::string out;
    } cases[] = {
        {{Path("a.wav"), Path("junk.wav"), Path("b.wav")},
         "file," + std::string(kHeader) + rowsA + rowsB},
        {{Path("missing.wav"), Path("b.wav")}, "file," + std::string(kHeader) + rowsB},
        {{Path("missing.wav"), Path("junk.wav")}, ""},
        {{Path("junk.png"), Path("a.wav"), Path("b.wav")},
         "file," + std::string(kHeader) + rowsA + rowsB},
    };
    for (const auto& c : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(::testing::PrintToString(c.files) + " --jobs " + jobs);
            std::vector<std::string> args = {"--jobs", jobs};
            args.insert(args.end(), c.files.begin(), c.files.end());
            const RunResult r = Run(args);
            // One bad file among good ones still makes the exit status 2.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, c.out);
            // One line for each bad file, naming it.
            size_t bad = 0;
            for (const std::string& file : c.files) {
                if (file.find("missing") != std::string::npos ||
                    file.find("junk") != std::string::npos) {
                    ++bad;
                    EXPECT_NE(r.err.find("tovalisk-scan: " + file + ": "), std::string::npos)
                        << r.err;
                }
            }
            EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), bad)
                << r.err;
        }
    }
}

TEST_F(ScanTool, StandardInputReadsWavAndFlacFromAPipe)
{
    // Two seconds scaled to 24000, written as WAV and as FLAC. A third file, stereo FLAC at 44.1
    // kHz, also goes through rate conversion.
    const std::vector<int16_t> samples = Quantised16(RichSignal(96000, 3), 24000.0);
    WriteSound(Path("in.wav"), kWav16, 48000, 1, samples);
    WriteSound(Path("in.flac"), kFlac16, 48000, 1, samples);
    WriteSound(Path("in44.flac"), kFlac16, 44100, 2, Sine(440.0, 9000.0, 2 * 44100));
    for (const char* name : {"in.wav", "in.flac", "in44.flac"}) {
        SCOPED_TRACE(name);
        const RunResult fromFile = Run({Path(name)});
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        ASSERT_GT(RowCount(fromFile.out), 10u);
        // The file reaches the tool only through the pipe that RunScan's feeder fills.
        const RunResult piped = Run({"-"}, Terminal::None, Path(name));
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.out, fromFile.out);
        // Among other files, standard input is named "-".
        const RunResult listed =
            Run({"--jobs", "2", Path("in.wav"), "-"}, Terminal::None, Path(name));
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "file," + std::string(kHeader) +
                                  WithFileColumn(Run({Path("in.wav")}).out, Path("in.wav")) +
                                  WithFileColumn(fromFile.out, "-"));
    }
    // Ties the file runs to the detector itself, so the piped comparisons rest on the right rows.
    EXPECT_EQ(Run({Path("in.wav")}).out, ExpectedCsv(samples));
}

// A FIFO may be named before anything writes to it: the tool waits for the writer, as cat does,
// instead of taking the empty FIFO for a file that is not sound.
TEST_F(ScanTool, AFifoOpenedBeforeItsWriterIsReadWhenTheWriterComes)
{
    const std::vector<int16_t> samples = Quantised16(RichSignal(48000, 5), 24000.0);
    WriteSound(Path("in.flac"), kFlac16, 48000, 1, samples);
    // A named pipe in the test folder; mode 0600 lets only this user open it.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const pid_t writer = fork();
    // The writer's open blocks until a reader opens the FIFO. The writer then sends the FLAC and
    // exits 0 only if the whole of it was written.
    if (writer == 0) {
        // Late on purpose; the result must not depend on how late.
        usleep(200000);
        const int fd = open(Path("fifo").c_str(), O_WRONLY);
        const std::string bytes = ReadFile(Path("in.flac"));
        _exit(fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
    }
    const RunResult r = Run({Path("fifo")});
    int status = 0;
    // Reaps the writer. Its exit status is not checked; the tool's rows show whether the data
    // arrived.
    waitpid(writer, &status, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ExpectedCsv(samples));
}

TEST_F(ScanTool, AFileWithNoMeasurementSaysSoButSucceeds)
{
    // Stereo frames with the tone on the left and zeros on the right.
    std::vector<int16_t> silentRight;
    for (const int16_t v : Sine(440.0, 9000.0, 48000)) {
        silentRight.insert(silentRight.end(), {v, 0});
    }
    WriteSound(Path("silence.wav"), kWav16, 48000, 1, std::vector<int16_t>(48000, 0));
    WriteSound(Path("stereo.wav"), kWav16, 48000, 2, silentRight);
    // A tone that never crosses zero: all above a large offset.
    std::vector<int16_t> lifted = Sine(440.0, 4000.0, 48000);
    // Adding 10000 to a 4000 swing keeps every sample between 6000 and 14000, all positive.
    for (int16_t& v : lifted) {
        v = static_cast<int16_t>(v + 10000);
    }
    WriteSound(Path("lifted.wav"), kWav16, 48000, 1, lifted);

    const struct {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{Path("silence.wav")}, Path("silence.wav")},
        {{"--channel", "2", Path("stereo.wav")}, Path("stereo.wav")},
        {{Path("lifted.wav")}, Path("lifted.wav")},
    };
    // No measurement is a notice, not an error: exit 0, the header alone, and one stderr line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kHeader);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("tovalisk-scan: notice: " + c.file + ": no measurement"),
                  std::string::npos)
            << r.err;
    }
    // The other channel of the same file measures, and says nothing.
    const RunResult left = Run({"--channel", "1", Path("stereo.wav")});
    EXPECT_GT(RowCount(left.out), 5u);
    EXPECT_EQ(left.err, "");
}

// Rows and progress share one terminal: each row must stand whole on a line of its own, with
// the progress line taken off before it, and the progress must name the file and count files.
TEST_F(ScanTool, ProgressInBatchModeNamesTheFileAndLeavesRowsWhole)
{
    // a.wav lasts 12 s, long enough for progress to be shown; b.wav lasts 3 s.
    WriteSound(Path("a.wav"), kWav16, 48000, 1, Sine(440.0, 16000.0, 12 * 48000));
    WriteSound(Path("b.wav"), kWav16, 48000, 1, Sine(220.0, 16000.0, 3 * 48000));
    const std::string expected = "file," + std::string(kHeader) +
                                 WithFileColumn(Run({Path("a.wav")}).out, Path("a.wav")) +
                                 WithFileColumn(Run({Path("b.wav")}).out, Path("b.wav"));

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        // Both streams share one terminal, so everything lands in r.err in the order it was
        // written.
        const RunResult r = Run({"--jobs", jobs, Path("a.wav"), Path("b.wav")}, Terminal::Both);
        EXPECT_EQ(r.status, 0);
        // What the terminal shows: each carriage return starts the line over.
        std::string shown;
        bool sawProgress = false;
        std::istringstream in(r.err);
        std::string line;
        // Replays each line as a terminal draws it: a carriage return goes back to column 0, and
        // later characters overwrite earlier ones. A terminal may also end lines with \r\n; that
        // \r comes last and changes nothing.
        while (std::getline(in, line)) {
            std::string visible;
            size_t column = 0;
            for (const char c : line) {
                if (c == '\r') {
                    column = 0;
                    continue;
                }
                if (column < visible.size()) {
                    visible[column] = c;
                } else {
                    visible += c;
                }
                ++column;
            }
            // Checked on the raw line, since the progress text is overwritten in what stays
            // visible.
            if (line.find("files done, " + Path("a.wav")) != std::string::npos) {
                sawProgress = true;
            }
            // Trailing spaces are what remain where a progress line was blanked out, so they are
            // dropped, and a line left empty is not kept.
            while (!visible.empty() && visible.back() == ' ') {
                visible.pop_back();
            }
            if (!visible.empty()) {
                shown += visible + "\n";
            }
        }
        // What stays visible must be the CSV alone, with whole rows in order.
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(sawProgress) << r.err;
    }
}

} // namespace

namespace {

// Files in the formats people have, made by the encoders from our own WAV.
class ScanFormats : public ScanTool {
  protected:
    // A tone of `seconds` at `rate`, two channels, as a 16-bit WAV.
    std::string ToneWav(const std::string& name, double hz, int rate, double seconds)
    {
        // Identical left and right channels at amplitude 16000, so a mix reads the same as either
        // channel.
        std::vector<int16_t> stereo;
        for (const int16_t v : Sine(hz, 16000.0, static_cast<size_t>(seconds * rate), rate)) {
            stereo.insert(stereo.end(), {v, v});
        }
        WriteSound(Path(name), kWav16, rate, 2, stereo);
        return Path(name);
    }
    // `to` made from `from` by ffmpeg with `options` between them.
    std::string Encode(const std::string& from, const std::string& options, const std::string& to)
    {
        // -nostdin keeps ffmpeg from reading the test's input, -y lets it overwrite an existing
        // output, and -v error keeps it quiet unless something fails.
        EXPECT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + Quoted(from) + " " + options + " " +
                          Quoted(Path(to))))
            << to;
        return Path(to);
    }
};

TEST_F(ScanFormats, ASteadyToneReadsExactlyItsFrequencyFromEveryFormat)
{
    const struct {
        const char* name;
        const char* options;
    } formats[] = {
        {"wav16.wav", "-c:a pcm_s16le"},
        {"wav24.wav", "-c:a pcm_s24le"},
        {"wav32f.wav", "-c:a pcm_f32le"},
        {"aiff.aiff", "-c:a pcm_s16be"},
        {"flac.flac", "-c:a flac"},
        {"vorbis.ogg", "-c:a libvorbis"},
        {"opus.opus", "-c:a libopus -b:a 96k"},
        {"mp3.mp3", "-c:a libmp3lame -b:a 192k"},
        {"aac.m4a", "-c:a aac -b:a 160k"},
    };
    // 500 Hz spans 96 samples per period at 48 kHz and 88.2 at 44.1 kHz. The 44.1 kHz files are
    // read after conversion to 48 kHz.
    for (const int rate : {44100, 48000}) {
        const std::string tag = std::to_string(rate);
        const std::string source = ToneWav("tone" + tag + ".wav", 500.0, rate, 3.0);
        // The sound of a video: a still picture for the length of the tone.
        ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=navy:s=64x64:d=1 "
                          "-frames:v 1 " +
                          Quoted(Path("still.png"))));
        std::vector<std::string> files;
        for (const auto& f : formats) {
            files.push_back(Encode(source, f.options, tag + f.name));
        }
        // The MP4 takes the still picture as its video stream and the tone as its audio; -shortest
        // ends it when the audio ends.
        files.push_back(Encode(source,
                               "-loop 1 -i " + Quoted(Path("still.png")) +
                                   " -map 1:v -map 0:a -shortest -c:v libx264 -tune stillimage "
                                   "-pix_fmt yuv420p -c:a aac -b:a 160k",
                               tag + "video.mp4"));
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            const RunResult r = Run({file});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            const std::vector<Row> rows = ParseRows(r.out);
            // 3 s of tone, whatever the encoder adds or takes at either end.
            EXPECT_GE(rows.size(), 50u);
            // A lossy encoder's first block fades in: the tone is steady after it.
            for (const Row& row : rows) {
                // 4800 samples is the first 0.1 s at 48 kHz, where a fade-in is allowed.
                if (row.position >= 4800) {
                    EXPECT_EQ(row.frequencyHz, 500.0) << "at " << row.position;
                }
            }
        }
    }
}

// Formats whose length is unknown or wrong up front are read to the end of their sound.
TEST_F(ScanFormats, EveryFileIsReadToTheEndOfItsSound)
{
    // Two Ogg streams one after the other: the second one's rows come too.
    Encode(ToneWav("low.wav", 300.0, 44100, 3.0), "-c:a libvorbis", "low.ogg");
    // Joining the two files byte by byte makes a chained Ogg: 3 s of 300 Hz, then 3 s of 600 Hz.
    Encode(ToneWav("high.wav", 600.0, 44100, 3.0), "-c:a libvorbis", "high.ogg");
    std::ofstream(Path("chained.ogg"), std::ios::binary)
        << ReadFile(Path("low.ogg")) << ReadFile(Path("high.ogg"));
    // A VBR MP3 with no Xing header, its bitrate varying with noise over the tone.
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=40 -f lavfi "
                      "-i anoisesrc=r=44100:d=40:a=0.02 -filter_complex amix=inputs=2 "
                      "-c:a libmp3lame -q:a 4 -write_xing 0 " +
                      Quoted(Path("vbr.mp3"))));
    // A WAV whose recorder died before writing the sizes: both are 0.
    const std::vector<int16_t> samples = Quantised16(RichSignal(96000, 17), 24000.0);
    WriteSound(Path("zero.wav"), kWav16, 48000, 1, samples);
    {
        std::fstream wav(Path("zero.wav"), std::ios::in | std::ios::out | std::ios::binary);
        const char zero[4] = {};
        // Offsets 4 and 40 hold the two sizes named above; zeroing them leaves the samples where
        // they were.
        wav.seekp(4);
        wav.write(zero, 4);
        wav.seekp(40);
        wav.write(zero, 4);
    }

    const RunResult chained = Run({Path("chained.ogg")});
    EXPECT_EQ(chained.status, 0);
    EXPECT_EQ(chained.err, "");
    const std::vector<Row> chainedRows = ParseRows(chained.out);
    ASSERT_FALSE(chainedRows.empty());
    // 5.7 s * 48000 = 273600, so the rows must reach well into the second stream, which starts
    // after 3 s.
    EXPECT_GT(chainedRows.back().position, 5.7 * 48000);
    EXPECT_NEAR(chainedRows.back().frequencyHz, 600.0, 1.0);
    EXPECT_NEAR(chainedRows.front().frequencyHz, 300.0, 1.0);

    const RunResult vbr = Run({Path("vbr.mp3")});
    EXPECT_EQ(vbr.status, 0);
    EXPECT_EQ(vbr.err, "");
    const std::vector<Row> vbrRows = ParseRows(vbr.out);
    ASSERT_FALSE(vbrRows.empty());
    // 39.5 s of the 40, so the file must be read nearly to its end, though no header gives its
    // length.
    EXPECT_GT(vbrRows.back().position, 39.5 * 48000);

    const RunResult zero = Run({Path("zero.wav")});
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(zero.err, "");
    // The zeroed sizes must cost nothing: the rows match the detector fed all 96000 samples.
    EXPECT_EQ(zero.out, ExpectedCsv(samples));
}

TEST_F(ScanFormats, CompressedFilesAndVideosStreamFromAPipe)
{
    // 4 s of stereo 440 Hz at 44.1 kHz, encoded three ways that can be read from start to end
    // without seeking.
    const std::string source = ToneWav("tone.wav", 440.0, 44100, 4.0);
    const std::vector<std::string> files = {
        Encode(source, "-c:a flac", "piped.flac"),
        Encode(source, "-c:a libvorbis", "piped.ogg"),
        // What a writer to a pipe makes of MP4: fragments, with the index up front.
        Encode(source, "-c:a aac -movflags frag_keyframe+empty_moov", "piped.mp4"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const RunResult fromFile = Run({file});
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        ASSERT_GT(RowCount(fromFile.out), 50u);
        // Through a pipe the tool cannot seek, yet its rows must equal those from the file.
        const RunResult piped = Run({"-"}, Terminal::None, file);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.out, fromFile.out);
    }
}

// A damaged packet costs its own sound only: one warning saying where, and the rows after it.
TEST_F(ScanFormats, ADamagedPacketIsOneWarningAndTheRowsGoOn)
{
    const std::string file =
        Encode(ToneWav("tone.wav", 440.0, 48000, 10.0), "-c:a libmp3lame -b:a 128k", "hurt.mp3");
    {
        std::fstream mp3(file, std::ios::in | std::ios::out | std::ios::binary);
        // 300 patterned bytes overwrite the middle of the 10 s file, about 5 s in.
        mp3.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
        for (int k = 0; k < 300; ++k) {
            mp3.put(static_cast<char>((k * 7919) & 0xFF));
        }
    }
    const RunResult r = Run({file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string head = "tovalisk-scan: warning: " + file + ": damaged sound at ";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // atof reads the number right after the prefix and stops at the first character that cannot
    // belong to it.
    const double at = std::atof(r.err.c_str() + head.size());
    EXPECT_GT(at, 4.0);
    EXPECT_LT(at, 6.0);
    const std::vector<Row> rows = ParseRows(r.out);
    ASSERT_FALSE(rows.empty());
    // 9.5 * 48000 = 456000, so the rows must go on nearly to the end after the damage.
    EXPECT_GT(rows.back().position, 9.5 * 48000);
}

} // namespace
