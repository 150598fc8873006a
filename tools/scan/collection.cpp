#include "tools/scan/collection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/scan/measure.h"
#include "tools/scan/report.h"
#include "tools/scan/rows.h"
#include "tools/scan/system/system.h"
#include "tools/scan/thread_start.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStdout = 1;
constexpr size_t kWriteSize = 1 << 16;

// Standard input or a named pipe: sound that may come as it is made.
bool Streamed(const std::string& file)
{
    if (file == "-") {
        return true;
    }
#if defined(_WIN32)
    return false;
#else
    std::error_code ignored;
    return std::filesystem::is_fifo(file, ignored);
#endif
}
// More threads than this only wait on one another.
constexpr size_t kMostWorkers = 64;

// Standard output, written in large pieces (row by row to a terminal). One writer at a time:
// the caller holds the collection's output lock.
class Output {
  public:
    explicit Output(std::atomic<bool>& stopping)
        : stopping_(stopping), eachRow_(scan_system::IsTerminal(kStdout))
    {
        buffer_.reserve(kWriteSize + 4096);
    }

    void Write(std::string_view text)
    {
        buffer_.append(text);
        if (eachRow_ || buffer_.size() >= kWriteSize) {
            Flush();
        }
    }

    // False once writing has failed (said then, and the run is stopping).
    bool Flush()
    {
        if (failed_ || buffer_.empty()) {
            buffer_.clear();
            return !failed_;
        }
        if (eachRow_) {
            report::ClearProgress();
        }
        for (size_t at = 0; at < buffer_.size();) {
            const long put =
                scan_system::WriteSome(kStdout, buffer_.data() + at, buffer_.size() - at);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                // A reader that has gone stops the run quietly (where no signal ended it).
                const bool quiet = put < 0 && errno == EPIPE && scan_system::EndForGoneReader();
                failed_ = true;
                stopping_.store(true);
                if (!quiet) {
                    report::Error(std::string("error writing the output: ") +
                                  (put < 0 ? std::strerror(errno) : "nothing was written"));
                }
                break;
            }
            at += static_cast<size_t>(put);
        }
        buffer_.clear();
        return !failed_;
    }

  private:
    std::atomic<bool>& stopping_;
    const bool eachRow_;
    bool failed_ = false;
    std::string buffer_;
};

// What a file has to say, kept until its turn.
struct Said {
    report::Level level;
    std::string text;
};

// A file being scanned or waiting to be written out.
struct Slot {
    bool finished = false;
    bool started = false;
    std::string rows;
    std::vector<Said> said;
};

class Collection {
  public:
    Collection(const ScanOptions& options, size_t workers)
        : options_(options), workers_(workers), window_(workers * kAheadPerWorker), slots_(window_),
          withFile_(options.withFile), headerDue_(!options.noHeader), output_(stopping_),
          progress_(report::ShowsProgress())
    {
    }

    void Run()
    {
        std::vector<std::thread> threads(workers_);
        size_t started = 0;
        std::string why;
        while (started < workers_ && StartThread(threads[started], [this] { Work(); }, why)) {
            ++started;
        }
        if (started < workers_ && FirstThreadRefusal()) {
            report::Say(report::Level::Warning,
                        ThreadRefused(why) + "; " +
                            (started == 0 ? std::string("working on one thread")
                                          : "scanning " + std::to_string(started) +
                                                (started == 1 ? " file" : " files") +
                                                " at a time instead of " +
                                                std::to_string(workers_)));
        }
        if (started == 0) {
            Work();
        }
        for (size_t k = 0; k < started; ++k) {
            threads[k].join();
        }
        {
            const std::lock_guard out(outputMutex_);
            output_.Flush();
        }
        report::ClearProgress();
    }

  private:
    class FileOutput;

    Slot& SlotOf(size_t k)
    {
        return slots_[k % window_];
    }

    void Work()
    {
        const bool readAhead = workers_ < std::thread::hardware_concurrency();
        for (;;) {
            size_t k = 0;
            {
                std::unique_lock hold(mutex_);
                changed_.wait(hold, [this] {
                    return stopping_.load() || next_ >= options_.files.size() ||
                           next_ < head_ + window_;
                });
                if (stopping_.load() || next_ >= options_.files.size()) {
                    return;
                }
                k = next_++;
                SlotOf(k) = Slot{};
            }
            FileOutput out(*this, k);
            Measure(options_, options_.files[k], readAhead, out);
            Finish(k);
        }
    }

    // File k is done: every finished file at the head of the order goes out, and so does what
    // the next one (still running) holds, so that it can write on directly.
    void Finish(size_t k)
    {
        std::unique_lock hold(mutex_);
        SlotOf(k).finished = true;
        std::vector<Slot> released;
        const size_t total = options_.files.size();
        while (head_ < total && SlotOf(head_).finished) {
            released.push_back(std::move(SlotOf(head_)));
            SlotOf(head_) = Slot{};
            ++head_;
            headStart_ = Clock::now();
        }
        if (head_ < total && head_ < next_ && !released.empty()) {
            // Running: from now on its thread writes as it goes.
            Slot& running = SlotOf(head_);
            released.push_back(
                {false, running.started, std::move(running.rows), std::move(running.said)});
            running.rows.clear();
            running.said.clear();
        }
        if (released.empty()) {
            return;
        }
        {
            const std::lock_guard out(outputMutex_);
            hold.unlock();
            changed_.notify_all();
            for (const Slot& s : released) {
                if (s.started) {
                    WriteHeaderIfDue();
                }
                output_.Write(s.rows);
                if (!s.said.empty()) {
                    output_.Flush();
                    for (const Said& said : s.said) {
                        report::Say(said.level, said.text);
                    }
                }
            }
        }
        WakeIfStopping();
    }

    // After an output error, nobody may stay waiting for a turn that will not come.
    void WakeIfStopping()
    {
        if (stopping_.load()) {
            {
                const std::lock_guard hold(mutex_);
            }
            changed_.notify_all();
        }
    }

    NoteColumns Notes() const
    {
        return options_.notes ? NoteColumns(options_.a4Hz) : NoteColumns();
    }

    void WriteHeaderIfDue()
    {
        if (headerDue_) {
            headerDue_ = false;
            output_.Write(CsvHeader(withFile_, false, options_.notes));
        }
    }

    // Runs `write` with the output lock held if file k is at the head of the order; otherwise
    // `held` runs with the collection's lock held (and may wait on it for k's turn).
    template <typename Write, typename Held> void AtHeadOrHeld(size_t k, Write write, Held held)
    {
        std::unique_lock hold(mutex_);
        if (k != head_) {
            held(hold);
            if (k != head_) {
                return;
            }
        }
        {
            const std::lock_guard out(outputMutex_);
            hold.unlock();
            write();
        }
        WakeIfStopping();
    }

    // Where one file's scan goes: straight out while it is at the head, held until then.
    class FileOutput : public MeasureOutput {
      public:
        FileOutput(Collection& c, size_t k)
            : c_(c), k_(k), prefix_(c.withFile_ ? CsvField(c.options_.files[k]) + "," : ""),
              streamed_(Streamed(c.options_.files[k]))
        {
        }

        void Started() override
        {
            c_.AtHeadOrHeld(
                k_, [this] { c_.WriteHeaderIfDue(); },
                [this](std::unique_lock<std::mutex>&) { c_.SlotOf(k_).started = true; });
        }

        void Rows(const Row* rows, size_t count) override
        {
            if (count == 0) {
                return;
            }
            text_.clear();
            for (size_t n = 0; n < count; ++n) {
                AppendRow(text_, prefix_, rows[n], c_.Notes());
            }
            c_.AtHeadOrHeld(
                k_,
                [this] {
                    c_.output_.Write(text_);
                    // A stream's rows go out as its sound comes, not 64 KiB at a time.
                    if (streamed_) {
                        c_.output_.Flush();
                    }
                },
                [this](std::unique_lock<std::mutex>& hold) {
                    Slot& s = c_.SlotOf(k_);
                    s.rows += text_;
                    text_.clear();
                    // Bounded memory: past the limit, wait for this file's turn.
                    if (s.rows.size() > kHeldBytes) {
                        c_.changed_.wait(hold,
                                         [this] { return c_.stopping_.load() || k_ == c_.head_; });
                    }
                });
        }

        void Say(report::Level level, const std::string& text) override
        {
            c_.AtHeadOrHeld(
                k_,
                [this, level, &text] {
                    c_.output_.Flush();
                    report::Say(level, text);
                },
                [this, level, &text](std::unique_lock<std::mutex>&) {
                    c_.SlotOf(k_).said.push_back({level, text});
                });
        }

        void Progress(double share, double declaredSeconds) override
        {
            if (!c_.progress_) {
                return;
            }
            const size_t total = c_.options_.files.size();
            if (total == 1 && declaredSeconds <= 10.0) {
                return;
            }
            report::Progress p;
            {
                const std::lock_guard hold(c_.mutex_);
                if (k_ != c_.head_) {
                    return;
                }
                p.elapsed = std::chrono::duration<double>(Clock::now() - c_.headStart_).count();
            }
            p.done = k_;
            p.total = total;
            p.file = c_.options_.files[k_];
            p.share = share;
            p.declaredSeconds = declaredSeconds;
            report::ShowProgress(p);
        }

        bool Stopping() override
        {
            return c_.stopping_.load();
        }

      private:
        Collection& c_;
        const size_t k_;
        const std::string prefix_;
        const bool streamed_;
        std::string text_;
    };

    const ScanOptions& options_;
    const size_t workers_;
    const size_t window_;

    // Guards the slots and the order; taken before outputMutex_ when both are needed.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    // The file being written out, and the next to start.
    size_t head_ = 0;
    size_t next_ = 0;
    Clock::time_point headStart_ = Clock::now();

    std::atomic<bool> stopping_{false};
    const bool withFile_;

    // Guards what follows: one writer of the output at a time.
    std::mutex outputMutex_;
    bool headerDue_;
    Output output_;

    const bool progress_;
};

} // namespace

size_t Workers(size_t files, size_t jobs)
{
    size_t workers = std::min({files, jobs, kMostWorkers});
    // Each file being read holds a descriptor or two.
    workers = std::min(workers, scan_system::DescriptorRoom() / 2);
    return std::max<size_t>(workers, 1);
}

void ScanCollection(const ScanOptions& options)
{
    Collection collection(options, Workers(options.files.size(), options.jobs));
    collection.Run();
}
