#include "tools/scan/measure.h"

#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/detector.h"
#include "tools/scan/block_queue.h"
#include "tools/scan/input/sound_input.h"
#include "tools/scan/thread_start.h"

namespace {

// Files that declare fewer seconds are read, decoded and measured on the calling thread alone.
constexpr double kShortSeconds = 2.0;

// Takes blocks from the input on a thread of its own, a few blocks ahead, so that the detector
// runs alongside. Every block arrives once, in order. The input is the thread's alone until
// this is destroyed.
class ReadAhead {
  public:
    explicit ReadAhead(SoundInput& input) : input_(input) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead()
    {
        queue_.Stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // False when the system refuses the thread, with its reason in `why`.
    bool Start(std::string& why)
    {
        return StartThread(thread_, [this] { Run(); }, why);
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
    std::thread thread_;
};

// What the samples were like, for saying why nothing was published.
struct Seen {
    bool positive = false;
    bool negative = false;

    void Look(const std::vector<int16_t>& block)
    {
        if (positive && negative) {
            return;
        }
        int16_t low = 0;
        int16_t high = 0;
        for (const int16_t v : block) {
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        positive = positive || high > 0;
        negative = negative || low < 0;
    }

    const char* Why() const
    {
        if (!positive && !negative) {
            return "the sound is silence";
        }
        if (!positive || !negative) {
            return "the signal never crosses zero";
        }
        return "no steady period was found, as in noise or a sound that changes too quickly";
    }
};

} // namespace

bool Measure(const ScanOptions& options, const std::string& file, bool readAhead,
             MeasureOutput& out)
{
    SoundInput input([&out](InputLevel level, const std::string& text) {
        out.Say(level == InputLevel::Warning ? report::Level::Warning : report::Level::Notice,
                text);
    });
    std::string error;
    if (!input.Open(file, options.channel, error)) {
        out.Say(report::Level::Error, error);
        return false;
    }
    const double declared = input.DeclaredSeconds();
    // With a file on every core, threads of a file's own would only take turns with the others;
    // and for a short file, starting them and handing its few blocks over costs more than
    // they give back.
    if (declared >= 0.0 && declared < kShortSeconds) {
        readAhead = false;
    }
    if (!readAhead) {
        input.DecodeHere();
    }
    const std::string shown = file == "-" ? "standard input" : file;

    DetectorState state;
    const DetectorSettings settings{options.minCount, options.minDuration, options.plusTrigger,
                                    options.minusTrigger, options.validDuration};
    uint64_t position = 0;
    uint64_t published = 0;
    bool anyRead = false;
    Seen seen;
    std::vector<Row> rows;
    std::vector<int16_t> block;
    const auto feed = [&](double share) {
        if (!anyRead) {
            out.Started();
            anyRead = true;
        }
        seen.Look(block);
        rows.clear();
        // The detector counts positions in 32 bits and its differences wrap cleanly.
        const auto first = static_cast<uint32_t>(position);
        RunDetector(state, settings, first, block.data(), block.size(),
                    [&](const Publication& p) {
                        rows.push_back(Row{position + (p.position - first), p.periods, p.span,
                                           p.frequencyHz, p.levelDb, {}});
                    });
        position += block.size();
        published += rows.size();
        out.Rows(rows.data(), rows.size());
        out.Progress(share, declared);
        return !out.Stopping();
    };
    bool read = false;
    if (readAhead) {
        ReadAhead reader(input);
        if (std::string why; reader.Start(why)) {
            double share = 0.0;
            while (reader.Next(block, share) && feed(share)) {
            }
            read = true;
        } else if (FirstThreadRefusal()) {
            out.Say(report::Level::Warning,
                    ThreadRefused(why) + "; reading and measuring " +
                        shown + " on one thread, and on fewer threads from here on");
        }
    }
    if (!read) {
        while (input.Next(block) && feed(input.Progress())) {
        }
    }
    if (out.Stopping()) {
        return true;
    }

    if (!input.Failure().empty()) {
        out.Say(report::Level::Error, shown + ": " + input.Failure());
        return false;
    }
    const std::string early = input.EndedEarly();
    if (!anyRead) {
        out.Say(report::Level::Error,
                shown + ": no samples could be read" + (early.empty() ? "" : " (" + early + ")"));
        return false;
    }
    if (!early.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", input.SecondsRead());
        out.Say(report::Level::Warning, shown + ": the file ends early (" + early +
                                            "); analysed the first " + seconds + " s");
    }
    if (published == 0) {
        // An empty result must not pass for a measurement.
        out.Say(report::Level::Notice,
                shown + ": no measurement was published (" + seen.Why() + ")");
    }
    return true;
}
