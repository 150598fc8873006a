#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/block_queue.h"

// Sound file bytes held in memory, read through libsndfile's virtual I/O.
struct MemoryFile {
    const unsigned char* bytes = nullptr;
    sf_count_t size = 0;
    sf_count_t offset = 0;
};

// Streams a sound file as 48 kHz mono 16-bit samples in blocks, in constant memory, through one
// of three stages: 48 kHz 16-bit PCM (mono, or one picked channel) is passed through untouched;
// other 48 kHz formats are read as doubles, mixed or picked and rounded with clipping; other
// rates are mixed or picked as floats, converted to 48 kHz and rounded with clipping.
class SoundInput {
  public:
    SoundInput() = default;
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;
    ~SoundInput();

    // `channel` 0 mixes; otherwise the 1-based channel. On failure `error` holds one line
    // naming the input (or the option) and what is wrong.
    // "-" is standard input. A pipe holding FLAC is first copied to an unlinked temporary file,
    // since that decoder must seek.
    bool Open(const std::string& path, uint32_t channel, std::string& error);
    // The same for `size` bytes in memory, which must outlive this input; `name` stands for
    // them in messages. With `raw`, the bytes are headerless samples of the format, rate and
    // channels it gives.
    bool OpenMemory(const std::string& name, const void* bytes, size_t size, const SF_INFO* raw,
                    uint32_t channel, std::string& error);

    // Replaces `out` with the next samples; false once the input is exhausted (or unreadable).
    bool Next(std::vector<int16_t>& out);

    // Seconds of the file's own length, or a negative value when the header does not say.
    double DeclaredSeconds() const;
    // Share of the declared length read so far, 0 to 1.
    double Progress() const;
    // Seconds of the file read so far.
    double SecondsRead() const;

    // After the end: why the file ended early, or empty when it was read to its end.
    std::string EndedEarly() const;
    // After the end: a failure that prevents analysis altogether (the converter failing).
    const std::string& Failure() const
    {
        return failure_;
    }

  private:
    enum class Stage { PassThrough, Round, Convert };

    // Checks what libsndfile opened (or why it did not) and sets up the stage.
    bool Prepare(const std::string& name, uint32_t channel, std::string& error);
    bool NextPassThrough(std::vector<int16_t>& out);
    bool NextRounded(std::vector<int16_t>& out);
    bool NextConverted(std::vector<int16_t>& out);
    // Reads the next block of frames and leaves it in mono_, mixed or picked; 0 at the end.
    size_t ReadMono();
    // The same as finite floats for the converter, into `out` (blockFrames_ long).
    size_t ReadMonoFloat(float* out);
    // Run on threads of their own, the decoder a few blocks ahead of the converter and the
    // converter ahead of the rounding in Next, so that the work spreads over two cores.
    void Decode();
    void ConvertAll();
    void StopThreads();
    // Runs `count` frames (or the converter's tail, with none) into `out`.
    bool Convert(const float* in, size_t count, std::vector<float>& out);
    void Finish();

    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    MemoryFile memory_;
    soxr_t converter_ = nullptr;
    double ratio_ = 1.0;
    uint32_t channel_ = 0;
    Stage stage_ = Stage::Round;
    bool headerOverstates_ = false;
    bool finished_ = false;
    // Written by the decoder thread while the converter runs.
    std::atomic<int64_t> framesRead_{0};
    std::string readError_;
    std::string failure_;

    std::vector<int16_t> shorts_;
    std::vector<double> frames_;
    std::vector<float> floatFrames_;
    size_t blockFrames_ = 0;
    std::vector<double> mono_;
    // Mono blocks from the decoder thread; converted blocks from the converter thread, and the
    // one being handed out.
    BlockQueue<std::vector<float>> decoded_{4};
    BlockQueue<std::vector<float>> converted_{4};
    std::vector<float> convertedBlock_;
    size_t convertedUsed_ = 0;
    std::thread decoder_;
    std::thread converterThread_;
    bool threadsStarted_ = false;
};

// The converter's quality, for --version and the README's claims.
const char* ConverterName();

// Nearest 16-bit sample to `fullScale` (a value where 32768 is full scale), clipped; NaN is 0.
int16_t ToSample16(double fullScale);
