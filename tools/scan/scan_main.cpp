// tovalisk-scan: the live meter's detector over sound files, one CSV row per measurement.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/block_queue.h"
#include "tools/scan/input/sound_input.h"
#include "tools/scan/scan_live.h"
#include "tools/scan/scan_options.h"
#include "tools/scan/scan_output.h"

namespace {

constexpr int kUsageOrInputError = 2;
// Shorter inputs finish before their progress would be worth looking at.
constexpr double kProgressAfterSeconds = 10.0;

using Clock = std::chrono::steady_clock;

// How far one file's scan has come, shared with the process that scans it.
struct FileProgress {
    std::atomic<double> share{0.0};
    std::atomic<double> declaredSeconds{-1.0};
    std::atomic<int> started{0};
};
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// How a file's scan ended, also as a scanning process's exit code.
enum Outcome : int {
    kAnalysed = 0,
    // Some samples were read (so the header is due), then the scan failed.
    kFailedAfterSamples = 1,
    kFailed = 2,
};

std::string MinutesSeconds(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// One line on the terminal, rewritten only when its text changes and taken off before anything
// else is written there.
class ProgressLine {
  public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    bool Enabled() const
    {
        return enabled_;
    }

    void Show(const std::string& text)
    {
        if (!enabled_ || text == shown_) {
            return;
        }
        // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\r" + std::string.
        std::string line(1, '\r');
        line += text;
        if (text.size() < shown_.size()) {
            line.append(shown_.size() - text.size(), ' ');
            line += '\r';
            line += text;
        }
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        shown_ = text;
    }

    void Clear()
    {
        if (!shown_.empty()) {
            std::string blank(1, '\r');
            blank.append(shown_.size(), ' ');
            blank += '\r';
            std::fputs(blank.c_str(), stderr);
            std::fflush(stderr);
            shown_.clear();
        }
    }

  private:
    bool enabled_;
    std::string shown_;
};

// "3/10 files done, a.wav 45%, 0:12 elapsed, 0:15 left", the parts that apply.
std::string ProgressText(size_t done, size_t total, const std::string& file, const FileProgress& p,
                         Clock::time_point start)
{
    std::string text = "tovalisk-scan: ";
    if (total > 1) {
        text += std::to_string(done) + "/" + std::to_string(total) + " files done, " + file + " ";
    }
    const double share = p.share.load(std::memory_order_relaxed);
    text += std::to_string(static_cast<int>(share * 100.0)) + "%";
    if (p.declaredSeconds.load(std::memory_order_relaxed) > kProgressAfterSeconds) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        text += ", " + MinutesSeconds(elapsed) + " elapsed";
        if (share > 0.01) {
            text += ", " + MinutesSeconds(elapsed * (1.0 - share) / share) + " left";
        }
    }
    return text;
}

// Takes blocks from the input (decoding, or the last stage of the conversion) on a thread of its
// own, a few blocks ahead, so that the detector runs alongside. Every block arrives once, in order.
// The input is the thread's alone until this is destroyed.
class ReadAhead {
  public:
    explicit ReadAhead(SoundInput& input) : input_(input), thread_([this] { Run(); }) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead()
    {
        queue_.Stop();
        thread_.join();
    }

    // Replaces `block` with the next one and `share` with the input's progress after it;
    // false at the end.
    bool Next(std::vector<int16_t>& block, double& share)
    {
        Block next;
        if (!queue_.Pop(next)) {
            return false;
        }
        queue_.Recycle({std::move(block), 0.0});
        block = std::move(next.samples);
        share = next.share;
        return true;
    }

  private:
    struct Block {
        std::vector<int16_t> samples;
        double share = 0.0;
    };

    void Run()
    {
        for (;;) {
            Block block = queue_.Spare();
            if (!input_.Next(block.samples)) {
                queue_.Close();
                return;
            }
            block.share = input_.Progress();
            if (!queue_.Push(std::move(block))) {
                return;
            }
        }
    }

    SoundInput& input_;
    BlockQueue<Block> queue_{4};
    // Last, so that it starts once everything above is ready.
    std::thread thread_;
};

void Message(std::FILE* to, const std::string& text)
{
    std::fprintf(to, "tovalisk-scan: %s\n", text.c_str());
}

// Scans one file into `writer`, its messages into `messages`. `headerDue` is cleared once the
// header has been written before the first rows; `onBlock` runs after every block read.
Outcome ScanFile(const ScanOptions& options, const std::string& file, RowWriter& writer,
                 bool& headerDue, std::FILE* messages, FileProgress& progress,
                 const std::function<void()>& onBlock)
{
    SoundInput input([messages](InputLevel level, const std::string& text) {
        Message(messages, (level == InputLevel::Warning ? "warning: " : "notice: ") + text);
    });
    std::string error;
    if (!input.Open(file, options.channel, error)) {
        Message(messages, error);
        return kFailed;
    }
    progress.declaredSeconds.store(input.DeclaredSeconds(), std::memory_order_relaxed);
    const std::string shown = file == "-" ? "standard input" : file;

    DetectorRun run;
    run.Start(options);
    const auto onReading = [&writer](const Reading& r) { writer.Row(r); };
    bool anyRead = false;
    {
        ReadAhead reader(input);
        std::vector<int16_t> block;
        double share = 0.0;
        while (reader.Next(block, share)) {
            if (!anyRead && headerDue) {
                writer.Header();
                headerDue = false;
            }
            anyRead = true;
            run.Feed(block.data(), block.size(), onReading);
            progress.share.store(share, std::memory_order_relaxed);
            onBlock();
        }
    }
    const bool written = writer.Flush();

    if (!input.Failure().empty()) {
        Message(messages, shown + ": " + input.Failure());
        return anyRead ? kFailedAfterSamples : kFailed;
    }
    const std::string early = input.EndedEarly();
    if (!anyRead) {
        Message(messages,
                shown + ": no samples could be read" + (early.empty() ? "" : " (" + early + ")"));
        return kFailed;
    }
    if (!written) {
        Message(messages, "error writing the output");
        return kFailedAfterSamples;
    }
    if (!early.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", input.SecondsRead());
        Message(messages, "warning: " + shown + ": the file ends early (" + early +
                              "); analysed the first " + seconds + " s");
    }
    if (run.Readings() == 0) {
        // An empty result must not pass for a measurement.
        Message(messages, "notice: " + shown +
                              ": no measurement was published (silence, or no signal that "
                              "crosses zero in whole cycles)");
    }
    return kAnalysed;
}

// Every file in turn in this process, the rows straight to standard output.
int ScanInTurn(const ScanOptions& options, bool withFile, std::vector<FileProgress>& progress,
               ProgressLine& line)
{
    const bool rowsOnTerminal = isatty(STDOUT_FILENO) == 1;
    bool headerDue = true;
    int status = 0;
    for (size_t k = 0; k < options.files.size(); ++k) {
        const std::string& file = options.files[k];
        RowWriter writer(stdout, withFile ? file : std::string{}, rowsOnTerminal);
        writer.BeforeWrite([&line] { line.Clear(); });
        const Clock::time_point start = Clock::now();
        const bool several = options.files.size() > 1;
        const auto onBlock = [&] {
            if (several || progress[k].declaredSeconds.load() > kProgressAfterSeconds) {
                line.Show(ProgressText(k, options.files.size(), file, progress[k], start));
            }
        };
        // Messages go out through a temporary buffer so that the progress line comes off first.
        char* text = nullptr;
        size_t size = 0;
        std::FILE* messages = open_memstream(&text, &size);
        const Outcome outcome =
            ScanFile(options, file, writer, headerDue, messages != nullptr ? messages : stderr,
                     progress[k], onBlock);
        if (messages != nullptr) {
            std::fclose(messages);
            if (size > 0) {
                line.Clear();
                std::fwrite(text, 1, size, stderr);
            }
            std::free(text);
        }
        if (outcome != kAnalysed) {
            status = kUsageOrInputError;
        }
    }
    line.Clear();
    return status;
}

// A file being scanned in a process of its own, its rows and messages kept in unlinked
// temporary files until its turn comes.
struct Job {
    pid_t pid = -1;
    int rows = -1;
    int messages = -1;
    bool finished = false;
    int outcome = kFailed;
    // The signal that ended the scan, if one did.
    int signal = 0;
    Clock::time_point start;
};

int TemporaryFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tovalisk-scan-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        unlink(pattern.c_str());
    }
    return fd;
}

bool CopyOut(int from, std::FILE* to)
{
    if (lseek(from, 0, SEEK_SET) != 0) {
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        if (std::fwrite(buffer, 1, static_cast<size_t>(got), to) != static_cast<size_t>(got)) {
            return false;
        }
    }
}

// Up to `options.jobs` files at a time, each in a process of its own (the detector's state is
// one per process); the output comes in the order given, the same as from ScanInTurn.
int ScanAtOnce(const ScanOptions& options, bool withFile, FileProgress* progress,
               ProgressLine& line)
{
    const size_t total = options.files.size();
    std::vector<Job> jobs(total);
    size_t next = 0;
    size_t emitted = 0;
    size_t running = 0;
    bool headerDue = true;
    int status = 0;
    const pid_t parent = getpid();

    while (emitted < total) {
        while (running < options.jobs && next < total) {
            Job& job = jobs[next];
            job.rows = TemporaryFile();
            job.messages = TemporaryFile();
            if (job.rows < 0 || job.messages < 0) {
                Message(stderr,
                        std::string("cannot make a temporary file (") + std::strerror(errno) + ")");
                return kUsageOrInputError;
            }
            std::fflush(stdout);
            std::fflush(stderr);
            job.start = Clock::now();
            job.pid = fork();
            if (job.pid < 0) {
                Message(stderr, std::string("cannot start a scan (") + std::strerror(errno) + ")");
                return kUsageOrInputError;
            }
            if (job.pid == 0) {
                // Nobody would read what this scan writes once the parent is gone.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != parent) {
                    _exit(kFailed);
                }
                std::FILE* rows = fdopen(job.rows, "w");
                std::FILE* messages = fdopen(job.messages, "w");
                if (rows == nullptr || messages == nullptr) {
                    _exit(kFailed);
                }
                RowWriter writer(rows, withFile ? options.files[next] : std::string{}, false);
                bool noHeader = false;
                const Outcome outcome = ScanFile(options, options.files[next], writer, noHeader,
                                                 messages, progress[next], [] {});
                const bool closed = std::fclose(messages) == 0 && std::fclose(rows) == 0;
                _exit(closed ? outcome : kFailed);
            }
            progress[next].started.store(1);
            ++next;
            ++running;
        }

        // Wait for a scan to end, redrawing the progress line meanwhile.
        int wstatus = 0;
        pid_t ended = 0;
        for (;;) {
            ended = waitpid(-1, &wstatus, line.Enabled() ? WNOHANG : 0);
            if (ended != 0 && !(ended < 0 && errno == EINTR)) {
                break;
            }
            if (ended == 0) {
                const size_t shown = emitted < total ? emitted : total - 1;
                line.Show(ProgressText(emitted, total, options.files[shown], progress[shown],
                                       jobs[shown].start));
                poll(nullptr, 0, 100);
            }
        }
        if (ended < 0) {
            Message(stderr, std::string("lost track of a scan (") + std::strerror(errno) + ")");
            return kUsageOrInputError;
        }
        for (size_t k = 0; k < total; ++k) {
            if (jobs[k].pid == ended && !jobs[k].finished) {
                jobs[k].finished = true;
                jobs[k].outcome = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
                jobs[k].signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
                --running;
            }
        }

        while (emitted < total && jobs[emitted].finished) {
            Job& job = jobs[emitted];
            line.Clear();
            if ((job.outcome == kAnalysed || job.outcome == kFailedAfterSamples) && headerDue) {
                std::fputs(CsvHeader(withFile).c_str(), stdout);
                headerDue = false;
            }
            bool copied = CopyOut(job.rows, stdout);
            std::fflush(stdout);
            copied = CopyOut(job.messages, stderr) && copied;
            if (job.outcome < 0) {
                Message(stderr, options.files[emitted] + ": the scan stopped (" +
                                    (job.signal != 0 ? strsignal(job.signal) : "?") + ")");
            }
            close(job.rows);
            close(job.messages);
            if (!copied || std::ferror(stdout) != 0) {
                Message(stderr, "error writing the output");
                return kUsageOrInputError;
            }
            if (job.outcome != kAnalysed) {
                status = kUsageOrInputError;
            }
            ++emitted;
        }
    }
    line.Clear();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ScanOptions options;
    std::string error;
    if (!ParseScanOptions(argc, argv, options, error)) {
        Message(stderr, error);
        return kUsageOrInputError;
    }
    if (options.action == ScanOptions::Action::Help) {
        std::fputs(ScanUsage().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kUsageOrInputError;
    }
    if (options.action == ScanOptions::Action::Version) {
        std::printf("tovalisk-scan %s (%s, %s)\n", TOVALISK_VERSION, DecoderName().c_str(),
                    ConverterName());
        return std::fflush(stdout) == 0 ? 0 : kUsageOrInputError;
    }

    if (options.live) {
        return RunLive(LiveSettings{options.minCount,
                                    options.minDuration,
                                    options.plusTrigger,
                                    options.minusTrigger,
                                    options.validDuration,
                                    options.liveEndPosition,
                                    {}});
    }

    const bool withFile = options.withFile || options.files.size() > 1;
    ProgressLine line(isatty(STDERR_FILENO) == 1);
    const size_t total = options.files.size();
    int status = 0;
    if (options.jobs <= 1 || total == 1) {
        std::vector<FileProgress> progress(total);
        status = ScanInTurn(options, withFile, progress, line);
    } else {
        // Shared with the scanning processes, which report their progress into it.
        void* shared = mmap(nullptr, sizeof(FileProgress) * total, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            Message(stderr, std::string("out of memory (") + std::strerror(errno) + ")");
            return kUsageOrInputError;
        }
        auto* progress = static_cast<FileProgress*>(shared);
        for (size_t k = 0; k < total; ++k) {
            new (&progress[k]) FileProgress;
        }
        status = ScanAtOnce(options, withFile, progress, line);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        Message(stderr, "error writing the output");
        return kUsageOrInputError;
    }
    return status;
}
