#pragma once

// Rate conversion of one long input on two threads, cut into chunks that separate converters
// take, with every output value the one a single converter gives over the whole input.
//
// The converter filters in blocks of a fixed size and steps through its phases in a fixed
// cycle; both start over every `unit` input samples. A fresh converter started at such a
// point, `leadIn` samples before a chunk, has its blocks where the single converter has them
// and has forgotten its start by the chunk's first sample, so it computes the same sums from
// the same values in the same order.

#include <soxr.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ConversionCut {
    // Input samples from one cut point to the next; the chunks span a whole number of them.
    size_t unit = 0;
    // Input samples a converter runs before its chunk begins; a whole number of the rate's
    // phase cycle, so that the chunk begins on an output sample.
    size_t leadIn = 0;
    // Input samples a chunk's converter reads beyond its chunk, for its last outputs to come out.
    size_t lookAhead = 0;
    // The phase cycle: every `in` input samples give `out` output samples.
    size_t in = 0;
    size_t out = 0;
};

// The cut for converting `rate` to 48 kHz with `quality`, when it is known for this rate and a
// trial on a made-up signal, run once per rate in the process, gives exactly what one converter
// gives; false otherwise (the conversion then runs in one piece).
bool FindConversionCut(int rate, unsigned long quality, ConversionCut& cut);

// Keeps every output after the skipped ones.
constexpr size_t kKeepAll = static_cast<size_t>(-1);

// Runs `count` input samples through a fresh converter, with its tail when `tail`, into `out`
// from its start; the outputs kept are `out[begin, end)`, after the first `skip`, and `keep` of
// them. `out` keeps its size from call to call, so that it is not filled with zeros again. False
// with the reason in `why` when the converter fails or gives fewer than asked.
bool ConvertPiece(int rate, unsigned long quality, const float* in, size_t count, size_t skip,
                  size_t keep, bool tail, std::vector<float>& out, size_t& begin, size_t& end,
                  std::string& why);

// Takes the input in order, cuts it into chunks, converts them on a thread of its own and on
// the threads that call Help, and hands the outputs back in order.
class ChunkedConversion {
  public:
    ChunkedConversion(int rate, unsigned long quality, const ConversionCut& cut);
    ChunkedConversion(const ChunkedConversion&) = delete;
    ChunkedConversion& operator=(const ChunkedConversion&) = delete;
    ~ChunkedConversion();

    // Starts the worker thread; false when the system refuses it, with its reason in `why`.
    bool Start(std::string& why);

    // Whether another chunk may be filled: a few are in hand at most, to keep memory flat.
    bool Room() const;
    // Room for the next `count` input samples, in order, to be written before Added.
    float* Extend(size_t count);
    // The samples of the last Extend are written.
    void Added();
    // The input has ended; the open chunk is the last, with the converter's tail when `tail`
    // (not after a failure, when the input stopped short).
    void End(bool tail);

    // Converts a waiting chunk on the calling thread; false when none waits.
    bool Help();
    // The next chunk's output, swapped into `out` as `out[begin, end)`, once it is converted;
    // false when the next chunk is not converted yet or none is left. `failure` says why a chunk
    // failed.
    bool Take(std::vector<float>& out, size_t& begin, size_t& end, std::string& failure);
    // Waits until the next chunk is converted or none is left to wait for.
    void Wait();
    // Whether every chunk has been handed out after End.
    bool Drained() const;

  private:
    struct Chunk {
        // The first `used` values are input; the vector keeps its size for the next chunk.
        std::vector<float> in;
        size_t used = 0;
        size_t skip = 0;
        size_t keep = 0;
        bool tail = false;
        bool claimed = false;
        bool done = false;
        std::vector<float> out;
        size_t begin = 0;
        size_t end = 0;
        std::string failure;
    };

    void Submit(bool last, bool tail);
    void Convert(Chunk& chunk);
    void Work();

    const int rate_;
    const unsigned long quality_;
    const ConversionCut cut_;
    // Input samples a chunk spans, a whole number of cut units near a few seconds.
    const size_t span_;
    // The chunk being filled and the input position of its first sample.
    std::unique_ptr<Chunk> open_;
    size_t openStart_ = 0;
    bool ended_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Submitted chunks in input order: waiting, being converted, or converted and not yet taken.
    std::deque<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    bool stopping_ = false;
    std::thread worker_;
};
