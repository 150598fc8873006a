// The built tovalisk-scan over collections of files: the rows of every file in the order
// given, byte for byte as with one job, whatever the jobs, the descriptors and the output do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/scan/sound_files.h"

namespace {

namespace fs = std::filesystem;

constexpr char kHeader[] = "file,position,time_s,periods,span_samples,frequency_hz,level_db\n";
constexpr double kPi = 3.14159265358979323846;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t Lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Result {
    int status = -1; // exit code, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

struct How {
    // These bytes on standard input (through a file), when not empty.
    std::string input;
    // Where standard output goes instead of a file that is read back ("/dev/full").
    std::string outTo;
    // RLIMIT_NOFILE for the tool, when not 0.
    rlim_t descriptors = 0;
    // Standard error on a pseudo-terminal this many columns wide, when not 0.
    unsigned short columns = 0;
    // Every thread the tool asks for is refused: each would need a 64 GiB stack (the default
    // size follows RLIMIT_STACK) in an address space kept to 32 GiB.
    bool noThreads = false;
};

Result Scan(const fs::path& dir, const std::vector<std::string>& args, const How& how = {})
{
    const fs::path outPath = dir / "stdout.txt";
    const fs::path errPath = dir / "stderr.txt";
    const fs::path inPath = dir / "stdin.bin";
    {
        std::ofstream(inPath, std::ios::binary) << how.input;
    }
    int master = -1;
    int slave = -1;
    if (how.columns != 0) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        winsize size{};
        size.ws_col = how.columns;
        size.ws_row = 24;
        EXPECT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    }
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string program = TOVALISK_SCAN;
    argv.push_back(program.data());
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(how.input.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
        const int out = open(how.outTo.empty() ? outPath.c_str() : how.outTo.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            slave >= 0 ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(127);
        }
        if (how.descriptors != 0) {
            const rlimit limit{how.descriptors, how.descriptors};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(127);
            }
        }
        if (how.noThreads) {
            const rlimit stack{rlim_t{64} << 30, RLIM_INFINITY};
            const rlimit space{rlim_t{32} << 30, rlim_t{32} << 30};
            if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &space) != 0) {
                _exit(127);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    Result result;
    if (master >= 0) {
        close(slave);
        char buffer[4096];
        for (ssize_t got = 0; (got = read(master, buffer, sizeof buffer)) > 0;) {
            result.err.append(buffer, static_cast<size_t>(got));
        }
        close(master);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (how.outTo.empty()) {
        result.out = ReadAll(outPath);
    }
    if (master < 0) {
        result.err = ReadAll(errPath);
    }
    return result;
}

std::vector<int16_t> Tone(double hz, double amplitude, size_t count, double rate = 48000.0)
{
    std::vector<int16_t> out(count);
    for (size_t p = 0; p < count; ++p) {
        out[p] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(p) / rate)));
    }
    return out;
}

// A tone that drifts in pitch and level, so that every file and every stretch of a file has
// rows of its own.
std::vector<int16_t> Drifting(size_t count, double hz)
{
    std::vector<int16_t> out(count);
    double phase = 0.0;
    for (size_t p = 0; p < count; ++p) {
        const double t = static_cast<double>(p) / 48000.0;
        phase += 2.0 * kPi * hz * (1.0 + 0.05 * std::sin(2.0 * kPi * 0.3 * t)) / 48000.0;
        out[p] = static_cast<int16_t>(
            std::lround((9000.0 + 4000.0 * std::sin(2.0 * kPi * 0.7 * t)) * std::sin(phase)));
    }
    return out;
}

class Collection : public ScratchFolderTest {
  protected:
    Result Run(const std::vector<std::string>& args, const How& how = {}) const
    {
        return Scan(dir_, args, how);
    }
    // What one job writes for `files`: each file alone, with its name, under one header.
    std::string OneByOne(const std::vector<std::string>& files) const
    {
        std::string csv = kHeader;
        for (const std::string& file : files) {
            const Result r = Run({"--with-file", "--no-header", file});
            EXPECT_EQ(r.status, 0) << file << ": " << r.err;
            csv += r.out;
        }
        return csv;
    }
    // `count` short tones of different pitches, after one long file when `longFirst`.
    std::vector<std::string> ShortTones(size_t count, bool longFirst)
    {
        std::vector<std::string> files;
        if (longFirst) {
            files.push_back(Path("long.wav"));
            WriteSound(files.back(), kWav16, 48000, 1, Drifting(48000 * 30, 300.0));
        }
        for (size_t k = 0; k < count; ++k) {
            files.push_back(Path("tone" + std::to_string(k) + ".wav"));
            WriteSound(files.back(), kWav16, 48000, 1,
                       Tone(200.0 + static_cast<double>(k), 8000.0, 12000));
        }
        return files;
    }
};

TEST_F(Collection, RowsComeInTheOrderGivenByteForByteWithAnyJobs)
{
    std::vector<std::string> files = ShortTones(12, true);
    files.insert(files.begin() + 3, Path("stereo 44k, \"q\".wav"));
    WriteSound(files[3], kWav16, 44100, 2, Tone(330.0, 9000.0, 2 * 44100 * 2));
    files.insert(files.begin() + 5, Path("flac.flac"));
    WriteSound(files[5], kFlac16, 48000, 1, Drifting(48000 * 3, 500.0));
    const std::string expected = OneByOne(files);
    ASSERT_GT(Lines(expected), 500u);

    std::string lines;
    std::string nuls;
    for (const std::string& f : files) {
        lines += f + "\n";
        nuls += f + '\0';
    }
    std::ofstream(Path("list"), std::ios::binary) << lines;

    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string expected;
    } cases[] = {
        {"jobs 1", {"--jobs", "1"}, "", expected},
        {"jobs 2", {"--jobs", "2"}, "", expected},
        {"jobs 8", {"--jobs", "8"}, "", expected},
        {"no header", {"--jobs", "2", "--no-header"}, "", expected.substr(std::strlen(kHeader))},
        {"names in a list", {"--files-from", Path("list")}, "", expected},
        {"NUL-ended names on stdin", {"-0", "--files-from", "-", "--jobs", "3"}, nuls, expected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--files-from") == args.end()) {
            args.insert(args.end(), files.begin(), files.end());
        }
        How how;
        how.input = c.input;
        const Result r = Run(args, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == c.expected) << "the rows differ from one job's";
    }
}

TEST_F(Collection, ALongFileFirstAndHundredsBehindItUnderFewDescriptors)
{
    const std::vector<std::string> files = ShortTones(300, true);
    std::vector<std::string> args = {"--jobs", "1"};
    args.insert(args.end(), files.begin(), files.end());
    const Result one = Run(args);
    ASSERT_EQ(one.status, 0) << one.err;
    for (const std::string& file : files) {
        ASSERT_NE(one.out.find("\n" + file + ","), std::string::npos) << file;
    }
    for (const char* jobs : {"4", "100000"}) {
        SCOPED_TRACE(jobs);
        args[1] = jobs;
        How how;
        how.descriptors = 24;
        const Result r = Run(args, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == one.out) << "rows lost or out of order";
    }
}

// Files behind the head whose rows pass what may be held wait for their turn, and lose none.
TEST_F(Collection, FilesWithMoreRowsThanMayBeHeldWaitForTheirTurn)
{
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        files.push_back(Path("busy" + std::to_string(k) + ".wav"));
        WriteSound(files.back(), kWav16, 48000, 1, Tone(3000.0 + 100.0 * k, 8000.0, 48000 * 16));
    }
    files.push_back(Path("short.wav"));
    WriteSound(files.back(), kWav16, 48000, 1, Tone(300.0, 8000.0, 4800));
    // A reading at every few cycles: far more than a megabyte of rows from each busy file.
    std::vector<std::string> args = {"--min-duration", "0", "--jobs", "1"};
    args.insert(args.end(), files.begin(), files.end());
    const Result one = Run(args);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(one.out.size(), 3u * (1u << 20));
    for (const char* jobs : {"2", "4"}) {
        SCOPED_TRACE(jobs);
        args[3] = jobs;
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == one.out) << "rows lost or out of order";
    }
}

TEST_F(Collection, ABadFileInTheMiddleIsSaidOnceAndTheRestWritten)
{
    std::vector<std::string> files = ShortTones(6, false);
    std::ofstream(Path("junk.wav")) << "not a sound file at all, only words";
    files.insert(files.begin() + 3, Path("junk.wav"));
    files.insert(files.begin() + 1, Path("missing.wav"));
    std::vector<std::string> good;
    std::copy_if(files.begin(), files.end(), std::back_inserter(good),
                 [](const std::string& f) { return f.find("tone") != std::string::npos; });
    const std::string expected = OneByOne(good);
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = {"--jobs", jobs};
        args.insert(args.end(), files.begin(), files.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, expected);
        // One line each, in the order given.
        EXPECT_EQ(Lines(r.err), 2u) << r.err;
        const size_t missing = r.err.find("tovalisk-scan: " + Path("missing.wav") + ": ");
        const size_t junk = r.err.find("tovalisk-scan: " + Path("junk.wav") + ": ");
        EXPECT_NE(missing, std::string::npos) << r.err;
        EXPECT_NE(junk, std::string::npos) << r.err;
        EXPECT_LT(missing, junk) << r.err;
    }
}

TEST_F(Collection, AFullDiskEndsTheRunWithOneLineAndItsReason)
{
    const std::vector<std::string> files = ShortTones(200, false);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = {"--jobs", jobs};
        args.insert(args.end(), files.begin(), files.end());
        How how;
        how.outTo = "/dev/full";
        const Result r = Run(args, how);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tovalisk-scan: error writing the output: No space left on device\n");
    }
}

TEST_F(Collection, ThreadsTheSystemRefusesLeaveTheRowsAsTheyAre)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than is left here";
#endif
    // Long enough that one file alone is read ahead and decoded on threads of its own; converted,
    // mixed and compressed besides.
    const std::vector<std::string> files = {Path("long.wav"), Path("stereo 44k.wav"),
                                            Path("f.flac")};
    WriteSound(files[0], kWav16, 48000, 1, Drifting(48000 * 5, 300.0));
    WriteSound(files[1], kWav16, 44100, 2, Drifting(44100 * 3 * 2, 330.0));
    WriteSound(files[2], kFlac16, 48000, 1, Drifting(48000 * 3, 500.0));
    const std::vector<std::string> cases[] = {
        {files[1]},
        {"--jobs", "1", files[0], files[1], files[2]},
        {"--jobs", "3", files[0], files[1], files[2]},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const Result threaded = Run(args);
        ASSERT_EQ(threaded.status, 0) << threaded.err;
        ASSERT_GT(Lines(threaded.out), 40u);
        How how;
        how.noThreads = true;
        const Result r = Run(args, how);
        EXPECT_EQ(r.status, 0);
        // Said once, with the system's reason, and the work done on the one thread there is.
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("tovalisk-scan: warning: the system refuses another thread (", 0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find("); working on one thread\n"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out == threaded.out) << "the rows differ from those made on threads";
    }
}

TEST_F(Collection, StandardInputMayBeNamedOnce)
{
    WriteSound(Path("a.wav"), kWav16, 48000, 1, Tone(440.0, 8000.0, 48000));
    std::ofstream(Path("list")) << "-\n" << Path("a.wav") << "\n";
    const std::vector<std::string> cases[] = {
        {"-", "-"},
        {"--jobs", "2", "-", Path("a.wav"), "-"},
        {"--files-from", "-", "-"},
        {"-", "--files-from", Path("list")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Lines(r.err), 1u);
        EXPECT_NE(r.err.find("standard input (-) can be read only once"), std::string::npos)
            << r.err;
    }
    // Named once among others, it is read like any file.
    How how;
    how.input = ReadAll(Path("a.wav"));
    const Result once = Run({Path("a.wav"), "-"}, how);
    EXPECT_EQ(once.status, 0) << once.err;
    const Result alone = Run({"--with-file", "--no-header", "-"}, how);
    ASSERT_GT(Lines(alone.out), 5u);
    EXPECT_EQ(once.out, OneByOne({Path("a.wav")}) + alone.out);
}

// Names that are not UTF-8 still give a CSV that is: such bytes as \xHH, backslashes then
// doubled; other names stay as they are.
TEST_F(Collection, NamesThatAreNotUtf8AreEscaped)
{
    const std::string latin1 = Path("caf\xE9\\1.wav");
    const std::string utf8 = Path("caf\xC3\xA9\\2.wav");
    WriteSound(latin1, kWav16, 48000, 1, Tone(440.0, 8000.0, 4800));
    WriteSound(utf8, kWav16, 48000, 1, Tone(440.0, 8000.0, 4800));
    const Result r = Run({latin1, utf8});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n" + Path("caf\\xE9\\\\1.wav") + ",2646,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n" + utf8 + ",2646,"), std::string::npos) << r.out;
}

// The progress line on a narrow terminal never reaches its last column, also after it has been
// resized, and rows written to the same terminal stay whole.
TEST_F(Collection, TheProgressLineFitsTheTerminal)
{
    std::vector<std::string> files;
    for (int k = 0; k < 40; ++k) {
        files.push_back(
            Path("a rather long name for a file of sound, number " + std::to_string(k) + ".wav"));
        WriteSound(files.back(), kWav16, 48000, 1, Drifting(48000 * 2, 200.0 + k));
    }
    const std::string expected = OneByOne(files);
    for (const unsigned short columns :
         {static_cast<unsigned short>(20), static_cast<unsigned short>(50)}) {
        SCOPED_TRACE(columns);
        std::vector<std::string> args = {"--jobs", "2"};
        args.insert(args.end(), files.begin(), files.end());
        How how;
        how.columns = columns;
        const Result r = Run(args, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == expected);
        ASSERT_NE(r.err.find("\rtovalisk-scan"), std::string::npos) << r.err;
        size_t longest = 0;
        size_t run = 0;
        for (const char c : r.err) {
            run = c == '\r' || c == '\n' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, columns) << r.err;
    }
}

// Writers to a pipe cannot put the length in the header; what they put instead is no early end.
TEST_F(Collection, PipeLengthPlaceholdersAreNoEarlyEnd)
{
    WriteSound(Path("a.wav"), kWav16, 48000, 1, Tone(440.0, 8000.0, 48000));
    std::string signedMax = ReadAll(Path("a.wav"));
    for (const size_t at : {size_t{4}, size_t{40}}) {
        signedMax.replace(at, 4, "\xFF\xFF\xFF\x7F");
    }
    // sox into a pipe, as the manual's example does; tee keeps what it wrote.
    ASSERT_TRUE(Shell("{ sox -n -r 48000 -b 16 -c 1 -t wav - synth 1 sine 440 | tee " +
                      Quoted(Path("sox.wav")) + "; }"));
    const std::string fromSox = ReadAll(Path("sox.wav"));
    ASSERT_GT(fromSox.size(), 44u);
    ASSERT_EQ(fromSox.substr(36, 8), std::string("data\x00\xF0\xFF\x7F", 8))
        << "not sox's placeholder";

    for (const std::string& bytes : {signedMax, fromSox}) {
        // The same bytes with the true length: what must come out.
        std::string exact = bytes;
        const auto put = [&exact](size_t at, size_t value) {
            for (size_t k = 0; k < 4; ++k) {
                exact[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
            }
        };
        put(4, exact.size() - 8);
        put(40, exact.size() - 44);
        std::ofstream(Path("exact.wav"), std::ios::binary) << exact;
        const Result expected = Run({Path("exact.wav")});
        ASSERT_EQ(expected.status, 0);
        ASSERT_GT(Lines(expected.out), 10u);

        How how;
        how.input = bytes;
        const Result r = Run({"-"}, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected.out);
    }
}

// A VBR MP3 without a Xing header says nothing of its length: it is read to its end all the same.
TEST_F(Collection, AVbrMp3WithoutXingIsReadToItsEnd)
{
    const size_t seconds = 40;
    WriteSound(Path("a.wav"), kWav16, 48000, 1, Drifting(48000 * seconds, 440.0));
    ASSERT_TRUE(Shell("lame --quiet --vbr-new -V 4 -t " + Quoted(Path("a.wav")) + " " +
                      Quoted(Path("a.mp3"))));
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped);
        How how;
        if (piped) {
            how.input = ReadAll(Path("a.mp3"));
        }
        const Result r = Run({piped ? "-" : Path("a.mp3")}, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const size_t lastRow = r.out.rfind('\n', r.out.size() - 2);
        ASSERT_NE(lastRow, std::string::npos);
        const double lastPosition = std::stod(r.out.substr(lastRow + 1));
        EXPECT_GT(lastPosition, (static_cast<double>(seconds) - 0.5) * 48000.0);
    }
}

} // namespace
