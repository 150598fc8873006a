#pragma once

// tovalisk-scan's input: any sound or video file FFmpeg reads, from a path, standard input or
// memory, as 48 kHz 16-bit mono samples in blocks, in constant memory.

#include <soxr.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/block_queue.h"
#include "tools/scan/input/decoder.h"

// Decoded frames, held by reference, on their way from the decoder thread to the conversion.
class FrameBlock {
  public:
    FrameBlock() = default;
    FrameBlock(FrameBlock&& other) noexcept;
    FrameBlock& operator=(FrameBlock&& other) noexcept;
    FrameBlock(const FrameBlock&) = delete;
    FrameBlock& operator=(const FrameBlock&) = delete;
    ~FrameBlock();

    // False when out of memory.
    bool Add(const AVFrame& frame);
    // Lets go of the frames, keeping room for as many.
    void Clear();
    size_t Size() const
    {
        return used_;
    }
    const AVFrame& operator[](size_t k) const
    {
        return *frames_[k];
    }
    size_t SampleFrames() const
    {
        return sampleFrames_;
    }
    // Sample values in all channels.
    size_t Values() const
    {
        return values_;
    }

    // The frames mixed into one channel, when the decoder thread mixes; `mixed` false until
    // then, and `unmixable` when a frame's sample format is not linear.
    std::vector<float> mixedValues;
    bool mixed = false;
    bool unmixable = false;

  private:
    void Free();

    std::vector<AVFrame*> frames_;
    size_t used_ = 0;
    size_t sampleFrames_ = 0;
    size_t values_ = 0;
};

// The first audio stream is decoded to its end and mixed (or one channel picked). At 48 kHz,
// 16-bit samples of one channel pass untouched and other formats are rounded with clipping; other
// rates are converted to 48 kHz as floats, then rounded with clipping. There the decoder runs on a
// thread of its own, a few blocks ahead; Next converts on the caller's thread, and mixes too
// when the decoder is behind.
class SoundInput {
  public:
    // `report` hears warnings (damage skipped) and notices (which stream was taken) as they
    // come, on the thread that decodes; nothing is written to stderr here.
    explicit SoundInput(InputReport report = {});
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;
    ~SoundInput();

    // `channel` 0 mixes; otherwise the 1-based channel. On failure `error` holds one line
    // naming the input (or the option) and what is wrong. "-" is standard input, streamed
    // whatever its format.
    bool Open(const std::string& path, uint32_t channel, std::string& error);
    // The same for `size` bytes in memory, which must outlive this input; `name` stands for
    // them in messages. Without `seekable` they are read once, as from a pipe.
    bool OpenMemory(const std::string& name, const void* bytes, size_t size, bool seekable,
                    uint32_t channel, std::string& error);

    // Replaces `out` with the next samples (at most 65536); false once the input is exhausted
    // (or unreadable).
    bool Next(std::vector<int16_t>& out);

    // Decodes on the caller's thread too, for when every core already has a file of its own;
    // before the first Next.
    void DecodeHere()
    {
        decodeHere_ = true;
    }

    // Seconds of the file's own length, or a negative value when the file does not say.
    double DeclaredSeconds() const;
    // Share of the input read so far, 0 to 1.
    double Progress() const;
    // Seconds of the file read so far.
    double SecondsRead() const;

    // After the end: why the file ended early, or empty when it was read to its end.
    std::string EndedEarly() const;
    // After the end: a failure that stopped the analysis (the converter failing, the rate
    // changing midway).
    const std::string& Failure() const
    {
        return failure_;
    }

  private:
    bool Prepare(uint32_t channel, std::string& error);
    // At 48 kHz: the next decoded frame as 16-bit samples appended to `out`; false at the end.
    bool AppendNative(std::vector<int16_t>& out);
    // At other rates: the frames of `block` mixed or picked as finite floats, into `out`;
    // false for a sample format that is not linear. `scratch` is the calling thread's.
    bool Mix(const FrameBlock& block, std::vector<float>& out, std::vector<double>& scratch) const;
    // Whether `frame` can go on as the stream began; sets failure_ if not.
    bool Fits(const struct AVFrame& frame);
    void Decode();
    // Adds about a second of decoded frames to `block`; false once the input has ended (the
    // block may still hold its last frames).
    bool DecodeBlock(FrameBlock& block);
    // The next block of frames to mix, from the decoder thread or decoded here; false at the end.
    bool NextDecoded(FrameBlock& block);
    void StopThreads();
    // Runs `count` frames (or the converter's tail, with none) into the first `made` values of
    // `out`.
    bool Convert(const float* in, size_t count, std::vector<float>& out, size_t& made);
    void Finish();

    InputReport report_;
    Decoder decoder_;
    soxr_t converter_ = nullptr;
    double ratio_ = 1.0;
    uint32_t channel_ = 0;
    bool convert_ = false;
    bool finished_ = false;
    std::string failure_;
    // A failure found on the caller's thread (mixing, converting), kept apart while the decoder
    // thread may still set failure_.
    std::string convertFailure_;

    // Samples decoded at 48 kHz beyond the last block handed out.
    std::vector<int16_t> pending_;
    size_t pendingUsed_ = 0;
    std::vector<double> mono_;
    // The decoder thread mixes what it has just decoded while the converter is behind, so that
    // the converter has the caller's thread to itself.
    std::vector<double> decoderMono_;
    // Frames from the decoder thread; the last of them mixed, and converted, being handed out.
    BlockQueue<FrameBlock> decoded_{4};
    std::vector<float> mixed_;
    std::vector<float> converted_;
    size_t convertedCount_ = 0;
    size_t convertedUsed_ = 0;
    bool inputEnded_ = false;
    std::thread decoderThread_;
    bool threadsStarted_ = false;
    bool decodeHere_ = false;
    bool decodeEnded_ = false;
    FrameBlock spare_;
};

// The converter's quality, for --version and the README's claims.
const char* ConverterName();
// FFmpeg's libraries, for --version.
std::string DecoderName();

// Nearest 16-bit sample to `fullScale` (a value where 32768 is full scale), clipped; NaN is 0.
int16_t ToSample16(double fullScale);
