#include "tools/scan/input/chunked_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <utility>

#include "tools/scan/thread_start.h"

namespace {

constexpr int kRate = 48000;
// Chunks span about this many seconds of input: long enough that a converter's lead-in and
// look-ahead cost little, short enough that a few in hand stay a few megabytes.
constexpr double kChunkSeconds = 8.0;
// Input samples handed to a converter at once.
constexpr size_t kFeed = 8192;
// Chunks filled, waiting, being converted or not yet taken, at most.
constexpr size_t kInHand = 3;

// Where the converter's blocks and phases start over, found by trying every multiple of the
// phase cycle, and how far before a cut a converter must start (measured settling, with room
// to spare). For high quality only; other rates and qualities convert in one piece.
struct KnownCut {
    int rate;
    size_t unit;
    size_t leadIn;
};
constexpr KnownCut kKnownCuts[] = {
    {22050, 120540, 2058},
    {32000, 1468, 1468},
    {44100, 120540, 2058},
    {88200, 6027, 3675},
};

// A made-up input for trying a cut: noise, so that every output value depends on many input
// values and on all their bits.
std::vector<float> TrialSignal(size_t count)
{
    std::vector<float> signal(count);
    uint32_t noise = 12345;
    for (float& v : signal) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
    }
    return signal;
}

size_t Outputs(const ConversionCut& cut, size_t inputs)
{
    return inputs / cut.in * cut.out;
}

// Whether converting the trial signal in three chunks cut at `unit` gives what one converter
// gives.
bool CutHolds(int rate, unsigned long quality, const ConversionCut& cut, size_t span)
{
    // The last chunk holds a little more than the one before reads, to try the tail too.
    const size_t count = 2 * span + cut.leadIn + cut.lookAhead + 4096;
    const std::vector<float> signal = TrialSignal(count);
    std::vector<float> whole;
    size_t begin = 0;
    size_t end = 0;
    std::string why;
    if (!ConvertPiece(rate, quality, signal.data(), count, 0, kKeepAll, true, whole, begin, end,
                      why)) {
        return false;
    }
    whole.resize(end);
    const size_t reach = span + cut.leadIn + cut.lookAhead;
    const size_t skip = Outputs(cut, cut.leadIn);
    struct Piece {
        size_t from, count, skip, keep;
        bool tail;
    };
    const Piece pieces[] = {
        {0, reach, 0, Outputs(cut, span + cut.leadIn), false},
        {span, reach, skip, Outputs(cut, span), false},
        {2 * span, count - 2 * span, skip, kKeepAll, true},
    };
    std::vector<float> joined;
    std::vector<float> out;
    for (const Piece& p : pieces) {
        if (!ConvertPiece(rate, quality, signal.data() + p.from, p.count, p.skip, p.keep, p.tail,
                          out, begin, end, why)) {
            return false;
        }
        joined.insert(joined.end(), out.begin() + static_cast<std::ptrdiff_t>(begin),
                      out.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return joined.size() == whole.size() &&
           std::memcmp(joined.data(), whole.data(), whole.size() * sizeof(float)) == 0;
}

size_t SpanFor(int rate, const ConversionCut& cut)
{
    const double units = std::round(kChunkSeconds * rate / static_cast<double>(cut.unit));
    size_t span = cut.unit * static_cast<size_t>(units < 1.0 ? 1.0 : units);
    while (span <= cut.leadIn + cut.lookAhead) {
        span += cut.unit;
    }
    return span;
}

} // namespace

bool ConvertPiece(int rate, unsigned long quality, const float* in, size_t count, size_t skip,
                  size_t keep, bool tail, std::vector<float>& out, size_t& begin, size_t& end,
                  std::string& why)
{
    begin = end = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t spec = soxr_quality_spec(quality, 0);
    soxr_error_t error = nullptr;
    soxr_t converter = soxr_create(rate, kRate, 1, &error, &io, &spec, nullptr);
    if (converter == nullptr || error != nullptr) {
        why = error != nullptr ? error : "the rate converter cannot start";
        if (converter != nullptr) {
            soxr_delete(converter);
        }
        return false;
    }
    const size_t room = static_cast<size_t>(static_cast<double>(count) * kRate / rate) + 4096;
    if (out.size() < room) {
        out.resize(room);
    }
    size_t made = 0;
    size_t taken = 0;
    bool ok = true;
    for (;;) {
        if (made == out.size()) {
            out.resize(out.size() + out.size() / 2);
        }
        const bool flushing = taken == count;
        if (flushing && !tail) {
            break;
        }
        size_t used = 0;
        size_t more = 0;
        // No input at all tells the converter that the input has ended: it gives its tail.
        // Input goes in a little at a time, or the converter's buffers outgrow the cache.
        error = soxr_process(converter, flushing ? nullptr : in + taken,
                             std::min(count - taken, kFeed), &used, out.data() + made,
                             out.size() - made, &more);
        if (error != nullptr) {
            why = error;
            ok = false;
            break;
        }
        taken += used;
        made += more;
        if (flushing && more == 0 && made < out.size()) {
            break;
        }
        if (!flushing && used == 0 && more == 0 && made < out.size()) {
            why = "the rate converter stopped taking samples";
            ok = false;
            break;
        }
    }
    soxr_delete(converter);
    if (ok && keep != kKeepAll && made < skip + keep) {
        why = "the rate converter gave fewer samples than its input holds";
        ok = false;
    }
    if (!ok) {
        return false;
    }
    end = keep == kKeepAll ? made : skip + keep;
    begin = std::min(skip, end);
    return true;
}

bool FindConversionCut(int rate, unsigned long quality, ConversionCut& cut)
{
    if (quality != SOXR_HQ) {
        return false;
    }
    const KnownCut* known = nullptr;
    for (const KnownCut& k : kKnownCuts) {
        if (k.rate == rate) {
            known = &k;
        }
    }
    if (known == nullptr) {
        return false;
    }
    const auto cycle = std::gcd(static_cast<size_t>(rate), static_cast<size_t>(kRate));
    ConversionCut found;
    found.unit = known->unit;
    found.leadIn = known->leadIn;
    found.lookAhead = static_cast<size_t>(rate) / 8;
    found.in = static_cast<size_t>(rate) / cycle;
    found.out = static_cast<size_t>(kRate) / cycle;

    // Another build of the converter, or its settings from the environment, may block
    // differently: the trial says whether the cut still holds, once per rate.
    static std::mutex mutex;
    static std::map<int, bool> tried;
    const std::lock_guard<std::mutex> hold(mutex);
    auto at = tried.find(rate);
    if (at == tried.end()) {
        size_t span = found.unit;
        while (span <= found.leadIn + found.lookAhead) {
            span += found.unit;
        }
        at = tried.emplace(rate, CutHolds(rate, quality, found, span)).first;
    }
    if (!at->second) {
        return false;
    }
    cut = found;
    return true;
}

ChunkedConversion::ChunkedConversion(int rate, unsigned long quality, const ConversionCut& cut)
    : rate_(rate), quality_(quality), cut_(cut), span_(SpanFor(rate, cut)),
      open_(std::make_unique<Chunk>())
{
}

ChunkedConversion::~ChunkedConversion()
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool ChunkedConversion::Start(std::string& why)
{
    return StartThread(worker_, [this] { Work(); }, why);
}

bool ChunkedConversion::Room() const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return chunks_.size() < kInHand;
}

float* ChunkedConversion::Extend(size_t count)
{
    Chunk& chunk = *open_;
    if (chunk.in.size() < chunk.used + count) {
        chunk.in.resize(chunk.used + count);
    }
    float* to = chunk.in.data() + chunk.used;
    chunk.used += count;
    return to;
}

void ChunkedConversion::Added()
{
    if (open_->used >= span_ + cut_.leadIn + cut_.lookAhead) {
        Submit(false, false);
    }
}

void ChunkedConversion::End(bool tail)
{
    if (!ended_) {
        Submit(true, tail);
        ended_ = true;
    }
}

void ChunkedConversion::Submit(bool last, bool tail)
{
    std::unique_ptr<Chunk> next;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (next == nullptr) {
        next = std::make_unique<Chunk>();
    }
    next->used = 0;
    next->failure.clear();
    next->claimed = next->done = next->tail = false;

    Chunk& chunk = *open_;
    const bool first = openStart_ == 0;
    chunk.skip = first ? 0 : Outputs(cut_, cut_.leadIn);
    chunk.keep = last ? kKeepAll : Outputs(cut_, first ? span_ + cut_.leadIn : span_);
    chunk.tail = tail;
    if (!last) {
        // The next chunk's converter starts where this chunk's span ends; what this chunk read
        // beyond it is the next one's start.
        const size_t carried = chunk.used - span_;
        if (next->in.size() < carried) {
            next->in.resize(std::max(carried, chunk.in.size()));
        }
        std::memcpy(next->in.data(), chunk.in.data() + span_, carried * sizeof(float));
        next->used = carried;
        openStart_ += span_;
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    chunks_.push_back(std::move(open_));
    open_ = std::move(next);
    changed_.notify_all();
}

void ChunkedConversion::Convert(Chunk& chunk)
{
    ConvertPiece(rate_, quality_, chunk.in.data(), chunk.used, chunk.skip, chunk.keep, chunk.tail,
                 chunk.out, chunk.begin, chunk.end, chunk.failure);
}

void ChunkedConversion::Work()
{
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        Chunk* waiting = nullptr;
        changed_.wait(hold, [&] {
            for (auto& chunk : chunks_) {
                if (!chunk->claimed) {
                    waiting = chunk.get();
                    return true;
                }
            }
            return stopping_;
        });
        if (stopping_) {
            return;
        }
        waiting->claimed = true;
        hold.unlock();
        Convert(*waiting);
        hold.lock();
        waiting->done = true;
        changed_.notify_all();
    }
}

bool ChunkedConversion::Help()
{
    Chunk* waiting = nullptr;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (auto& chunk : chunks_) {
            if (!chunk->claimed) {
                waiting = chunk.get();
                break;
            }
        }
        if (waiting == nullptr) {
            return false;
        }
        waiting->claimed = true;
    }
    Convert(*waiting);
    const std::lock_guard<std::mutex> hold(mutex_);
    waiting->done = true;
    changed_.notify_all();
    return true;
}

bool ChunkedConversion::Take(std::vector<float>& out, size_t& begin, size_t& end,
                             std::string& failure)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (chunks_.empty() || !chunks_.front()->done) {
        return false;
    }
    std::unique_ptr<Chunk> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    std::swap(out, chunk->out);
    begin = chunk->begin;
    end = chunk->end;
    failure = std::move(chunk->failure);
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
}

void ChunkedConversion::Wait()
{
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return chunks_.empty() || chunks_.front()->done; });
}

bool ChunkedConversion::Drained() const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return ended_ && chunks_.empty();
}
