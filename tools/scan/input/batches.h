#pragma once

// Decoding in batches of packets, every other batch on a thread of its own, for codecs whose
// output a fresh decoder gives again exactly from a packet on (after a few packets of lead-in).
// What each batch gave is kept as a list of events (frames, FFmpeg's lines, the decoder's errors,
// and the points where the serial loop looks for complaints), so that the reading thread can play
// them back in order and say everything where decoding one packet after another would have.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
}

// FFmpeg's lines as they were logged: level and text.
using LoggedLines = std::vector<std::pair<int, std::string>>;

struct DecodeEvent {
    enum class Kind { Line, Error, Check, Frame };
    Kind kind = Kind::Check;
    // Line: the log level; Error: FFmpeg's error code.
    int value = 0;
    std::string text;
    // Frame: owned until it is played back.
    AVFrame* frame = nullptr;
};

struct PacketBatch {
    PacketBatch() = default;
    PacketBatch(const PacketBatch&) = delete;
    PacketBatch& operator=(const PacketBatch&) = delete;
    PacketBatch(PacketBatch&& other) noexcept;
    PacketBatch& operator=(PacketBatch&& other) noexcept;
    ~PacketBatch();

    // Owned. The first `leadIn` are the end of the batch before, and only prime the decoder.
    std::vector<AVPacket*> packets;
    size_t leadIn = 0;
    // What the demuxer logged before each packet of the batch's own, and (last) after them.
    std::vector<LoggedLines> linesBefore;
    // The stream ends after this batch: the decoder is drained.
    bool last = false;

    std::vector<DecodeEvent> events;
    size_t played = 0;

    bool Played() const
    {
        return played == events.size();
    }

  private:
    void Release();
};

// Packets of lead-in a fresh decoder needs to give exactly what one decoding from the start
// gives, or -1 when batches would not be exact for this codec.
int LeadInPackets(int codecId);

// FFmpeg's lines logged on the calling thread go to `lines` while one of these lives; `name`
// names the input in the lines that cannot wait (FFmpeg ends the process after them).
class CaptureLines {
  public:
    CaptureLines(LoggedLines* lines, const std::string& name);
    ~CaptureLines();
    CaptureLines(const CaptureLines&) = delete;
    CaptureLines& operator=(const CaptureLines&) = delete;

    // Where lines go on this thread, or nullptr; and the name of the input they are about.
    static LoggedLines* Current();
    static const std::string* CurrentName();

  private:
    LoggedLines* previousLines_;
    const std::string* previousName_;
};

class BatchDecoding {
  public:
    explicit BatchDecoding(const std::string& name) : name_(name) {}
    BatchDecoding(const BatchDecoding&) = delete;
    BatchDecoding& operator=(const BatchDecoding&) = delete;
    ~BatchDecoding();

    // A decoder for `parameters` on each of two threads; false with the reason if not.
    bool Start(const AVCodec* codec, const AVCodecParameters* parameters, std::string& why);

    // Hands `batch` over to be decoded; Collect gives the batches back decoded, in the order
    // they were handed over.
    void Hand(PacketBatch batch);
    PacketBatch Collect();
    // Batches handed over and not yet collected.
    size_t InHand() const
    {
        return inHand_;
    }

  private:
    struct Slot {
        PacketBatch batch;
        bool decoded = false;
    };
    void Work(AVCodecContext* codec);
    void Decode(AVCodecContext* codec, PacketBatch& batch) const;

    const std::string& name_;
    AVCodecContext* codecs_[2] = {};
    std::thread threads_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    // Oldest first; `taken` of them have been given to a thread.
    std::deque<std::unique_ptr<Slot>> slots_;
    size_t taken_ = 0;
    size_t inHand_ = 0;
    bool stopping_ = false;
};
