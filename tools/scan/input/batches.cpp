/*
 * Decodes batches of packets on two threads, each with its own codec context, and returns the
 * batches in the order they were handed over. Hand appends a heap slot. Each worker claims the
 * next unclaimed slot through taken_, decodes it without holding the lock, and marks it decoded.
 * Collect waits only on the front slot. Decode runs the serial receive/send loop and records
 * frames, lines, errors and checks as events, which the reading thread plays back later.
 */
#include "tools/scan/input/batches.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tools/scan/input/decoder.h"
#include "tools/scan/thread_start.h"

namespace {

// Per-thread, so lines logged on a decoding thread go to that thread's list and not to the
// reader's.
thread_local LoggedLines* tLines = nullptr;
thread_local const std::string* tName = nullptr;

} // namespace

// Keeps the previous target so nested captures restore it when they are destroyed. They must end
// on the same thread in reverse order.
CaptureLines::CaptureLines(LoggedLines* lines, const std::string& name)
    : previousLines_(tLines), previousName_(tName)
{
    tLines = lines;
    tName = &name;
}

CaptureLines::~CaptureLines()
{
    tLines = previousLines_;
    tName = previousName_;
}

LoggedLines* CaptureLines::Current()
{
    return tLines;
}

const std::string* CaptureLines::CurrentName()
{
    return tName;
}

PacketBatch::PacketBatch(PacketBatch&& other) noexcept
{
    *this = std::move(other);
}

// Release frees this batch's own packets and frames first. Clearing the other batch leaves its
// destructor nothing to free a second time.
PacketBatch& PacketBatch::operator=(PacketBatch&& other) noexcept
{
    if (this != &other) {
        Release();
        packets = std::move(other.packets);
        leadIn = other.leadIn;
        linesBefore = std::move(other.linesBefore);
        last = other.last;
        events = std::move(other.events);
        played = other.played;
        other.packets.clear();
        other.events.clear();
        other.linesBefore.clear();
        other.played = 0;
        other.leadIn = 0;
        other.last = false;
    }
    return *this;
}

PacketBatch::~PacketBatch()
{
    Release();
}

void PacketBatch::Release()
{
    for (AVPacket*& p : packets) {
        av_packet_free(&p);
    }
    packets.clear();
    for (DecodeEvent& e : events) {
        av_frame_free(&e.frame);
    }
    events.clear();
    played = 0;
}

// Only FLAC is batched; every other codec gives -1.
int LeadInPackets(int codecId)
{
    switch (static_cast<AVCodecID>(codecId)) {
    case AV_CODEC_ID_FLAC:
        // Every frame stands alone.
        return 0;
    default:
        return -1;
    }
}

BatchDecoding::~BatchDecoding()
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Set under the lock, so a worker cannot test its wait condition, miss the flag, and then
        // sleep forever.
        stopping_ = true;
    }
    changed_.notify_all();
    // Threads are joined before the contexts are freed, because a worker in Decode is still using
    // its context.
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    for (AVCodecContext*& codec : codecs_) {
        avcodec_free_context(&codec);
    }
}

bool BatchDecoding::Start(const AVCodec* codec, const AVCodecParameters* parameters,
                          std::string& why)
{
    for (AVCodecContext*& context : codecs_) {
        context = avcodec_alloc_context3(codec);
        if (context == nullptr) {
            why = "out of memory";
            return false;
        }
        context->thread_count = 1;
        LoggedLines ignored;
        // Lines logged while opening are dropped.
        const CaptureLines capture(&ignored, name_);
        if (avcodec_parameters_to_context(context, parameters) < 0 ||
            avcodec_open2(context, codec, nullptr) < 0) {
            why = "a second decoder would not open";
            return false;
        }
    }
    for (size_t k = 0; k < 2; ++k) {
        AVCodecContext* codec = codecs_[k];
        if (!StartThread(threads_[k], [this, codec] { Work(codec); }, why)) {
            // If the first thread fails, Start returns false. If only the second fails, Start
            // returns true, and the one worker takes every slot in order.
            return k > 0; // one thread still decodes, in order
        }
    }
    return true;
}

void BatchDecoding::Hand(PacketBatch batch)
{
    auto slot = std::make_unique<Slot>();
    slot->batch = std::move(batch);
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        slots_.push_back(std::move(slot));
        ++inHand_;
    }
    changed_.notify_all();
}

PacketBatch BatchDecoding::Collect()
{
    std::unique_lock<std::mutex> hold(mutex_);
    // Must be called only with a batch in hand. A later batch that finishes first waits behind the
    // front batch, which keeps the order.
    changed_.wait(hold, [this] { return slots_.front()->decoded; });
    PacketBatch batch = std::move(slots_.front()->batch);
    slots_.pop_front();
    // The front slot was decoded, so it was already taken. Removing it shifts the indices, so
    // taken_ drops by one to keep pointing at the next unclaimed slot.
    --taken_;
    --inHand_;
    return batch;
}

void BatchDecoding::Work(AVCodecContext* codec)
{
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || taken_ < slots_.size(); });
        if (stopping_) {
            return;
        }
        // Slots are claimed in order, so the two threads decode neighbouring batches at the same
        // time. The Slot stays where it is while the deque changes.
        Slot* slot = slots_[taken_++].get();
        hold.unlock();
        Decode(codec, slot->batch);
        hold.lock();
        slot->decoded = true;
        changed_.notify_all();
    }
}

// The serial loop of Decoder::Next over the batch's packets, with what it would do recorded
// rather than done; the lead-in's output and lines are dropped.
void BatchDecoding::Decode(AVCodecContext* codec, PacketBatch& batch) const
{
    // Each batch starts from a flushed decoder, and its lead-in packets rebuild the decoder's
    // state.
    avcodec_flush_buffers(codec);
    LoggedLines lines;
    const CaptureLines capture(&lines, name_);
    std::vector<DecodeEvent>& events = batch.events;
    size_t sent = 0;
    // With leadIn 2, nothing belongs to the batch after packets 0 and 1 are sent; from the third
    // packet sent onward, it does.
    const auto own = [&] { return sent > batch.leadIn; };
    const auto keepLines = [&](LoggedLines& from) {
        // Demuxer lines are always kept. The decoder's own lines are kept only once output belongs
        // to this batch.
        if (own() || &from != &lines) {
            for (auto& [level, text] : from) {
                events.push_back(DecodeEvent{DecodeEvent::Kind::Line, level, std::move(text), nullptr});
            }
        }
        from.clear();
    };
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        events.push_back(DecodeEvent{DecodeEvent::Kind::Error, AVERROR(ENOMEM), {}, nullptr});
        return;
    }
    bool draining = false;
    int errorsInARow = 0;
    for (;;) {
        int code = avcodec_receive_frame(codec, frame);
        keepLines(lines);
        if (code >= 0) {
            errorsInARow = 0;
            if (frame->nb_samples <= 0 || !own()) {
                av_frame_unref(frame);
                continue;
            }
            AVFrame* kept = av_frame_alloc();
            if (kept == nullptr) {
                av_frame_unref(frame);
                events.push_back(DecodeEvent{DecodeEvent::Kind::Error, AVERROR(ENOMEM), {}, nullptr});
                continue;
            }
            av_frame_move_ref(kept, frame);
            events.push_back(DecodeEvent{DecodeEvent::Kind::Frame, 0, {}, kept});
            continue;
        }
        if (code == AVERROR_EOF || (code == AVERROR(EAGAIN) && draining)) {
            break;
        }
        if (code != AVERROR(EAGAIN)) {
            if (own()) {
                events.push_back(DecodeEvent{DecodeEvent::Kind::Error, code, {}, nullptr});
            }
            // A frame resets the count. More than kStuckErrors errors in a row end the batch.
            if (++errorsInARow > Decoder::kStuckErrors) {
                break;
            }
            continue;
        }
        if (own()) {
            events.push_back(DecodeEvent{DecodeEvent::Kind::Check, 0, {}, nullptr});
        }
        // Only the last batch drains the decoder. Before draining, it keeps what the demuxer
        // logged after its final packet.
        if (sent == batch.packets.size()) {
            if (!batch.last || draining) {
                break;
            }
            keepLines(batch.linesBefore.back());
            draining = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (sent >= batch.leadIn) {
            // linesBefore has entries only for the batch's own packets, so the index is shifted by
            // leadIn. With leadIn 2 and sent 3, it reads linesBefore[1].
            keepLines(batch.linesBefore[sent - batch.leadIn]);
        }
        code = avcodec_send_packet(codec, batch.packets[sent]);
        ++sent;
        keepLines(lines);
        if (code < 0 && code != AVERROR(EAGAIN) && own()) {
            events.push_back(DecodeEvent{DecodeEvent::Kind::Error, code, {}, nullptr});
        }
    }
    av_frame_free(&frame);
}
