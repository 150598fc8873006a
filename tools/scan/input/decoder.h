#pragma once

// Opens a sound or video file with FFmpeg's libraries and hands out the decoded frames of its
// first audio stream, packet after packet to the end of the stream, whatever its header claims.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
}

// Sound file bytes held in memory, read through an AVIOContext.
struct MemoryFile {
    const unsigned char* bytes = nullptr;
    int64_t size = 0;
    int64_t offset = 0;
};

enum class InputLevel { Warning, Notice };
// Receives what the input has to say besides its samples, one line each, naming the input.
// Called on whichever thread decodes.
using InputReport = std::function<void(InputLevel, const std::string&)>;

class Decoder {
  public:
    explicit Decoder(InputReport report) : report_(std::move(report)) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    // A path, or "-" for standard input. On failure `error` holds one line naming the input.
    bool Open(const std::string& path, std::string& error);
    // `size` bytes that outlive this decoder; `name` stands for them in messages. Without
    // `seekable` they are read once from the start, as from a pipe.
    bool OpenMemory(const std::string& name, const void* bytes, size_t size, bool seekable,
                    std::string& error);

    // The next decoded frame, valid until the next call; nullptr at the end of the stream.
    // Damaged packets are reported (with their position) and skipped.
    const AVFrame* Next();

    const std::string& Name() const
    {
        return name_;
    }
    int Rate() const
    {
        return rate_;
    }
    int Channels() const
    {
        return channels_;
    }
    // Seconds the container says the sound lasts, or a negative value when it does not say;
    // from any thread.
    double DeclaredSeconds() const
    {
        return declaredSeconds_.load(std::memory_order_relaxed);
    }
    // Share of the input's bytes read so far, 0 to 1 (0 when the size is unknown).
    double Progress() const;
    // Sample frames decoded so far.
    int64_t FramesRead() const
    {
        return framesRead_.load(std::memory_order_relaxed);
    }
    // After the end: why the stream ended early, or empty when it was read to its end.
    std::string EndedEarly() const;

    // FFmpeg's log lines, routed here while this decoder works on the calling thread.
    void Log(int level, const char* line);

  private:
    bool OpenSource(std::string& error);
    bool ReadPacket();
    void Damage(const std::string& what);
    void ReportDamage();
    // Sample frames that a WAV or AIFF header declares, or -1 when it gives no length.
    int64_t HeaderFrames() const;
    // The length the container gives, from its fields as they stand.
    double ContainerSeconds() const;

    InputReport report_;
    std::string name_;
    int fd_ = -1;
    bool seekable_ = false;
    int64_t size_ = -1;
    MemoryFile memory_;
    bool fromMemory_ = false;
    // The first bytes read, kept to look at a WAV or AIFF header after FFmpeg has.
    std::vector<unsigned char> head_;
    std::atomic<int64_t> bytesRead_{0};
    int readErrno_ = 0;
    // Until the first packet is out, reads are kept small (see kOpeningRead).
    bool opening_ = true;

    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    bool exactLength_ = false;
    int64_t declaredFrames_ = -1;
    std::atomic<double> declaredSeconds_{-1.0};
    bool draining_ = false;
    bool ended_ = false;
    std::string readError_;
    std::atomic<int64_t> framesRead_{0};
    // FFmpeg's complaints since the last packet, to say why one was skipped.
    std::string lastComplaint_;
    int damaged_ = 0;
    std::string pendingDamage_;
    double pendingAt_ = 0.0;
    int warnings_ = 0;
    std::string firstWarning_;

    friend int ReadBytes(void*, uint8_t*, int);
    friend int64_t SeekBytes(void*, int64_t, int);
};
