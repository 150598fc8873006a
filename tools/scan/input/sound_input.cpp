#include "tools/scan/input/sound_input.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "tools/scan/input/mono.h"
#include "tools/scan/thread_start.h"

namespace {

constexpr int kRate = 48000;
// At 48 kHz, samples gathered into one block before it moves on: large enough that handing
// blocks between threads costs nothing, small enough to stay in the cache.
constexpr size_t kBlockFrames = 16384;
// The most samples one call of Next hands out.
constexpr size_t kOutBlock = 65536;
// Sample frames the decoder thread gathers before handing them on, unless that is more than a
// second of sound (which a stream would wait for) or more than kDecodedBlockValues values in
// all channels: fewer hand-offs between the threads pay more than the cache loses.
constexpr size_t kDecodedBlockFrames = 65536;
constexpr size_t kDecodedBlockValues = 2 * kDecodedBlockFrames;
// High quality is enough for a steady tone at 44.1 kHz to read exactly what it reads at 48 kHz,
// and costs a fraction of the detector's own time.
constexpr unsigned long kQuality = SOXR_HQ;
// The ratios the converter is asked for; beyond them a file is surely not sound.
constexpr double kMaxRatio = 256.0;

// ToSample16 for the converter's output, in float arithmetic that vectorises. Scaling by 32768
// is exact, and so is the fraction left after truncating, so rounding half away from zero comes
// out just as lround does. Finite input can still overflow inside the filter: NaN is silence.
int32_t FloatToSample16(float from)
{
    float x = from * 32768.0f;
    // Written out rather than isnan and clamp, which keep the loop from vectorising.
    x = x != x ? 0.0f : x;
    x = x < -32768.0f ? -32768.0f : x > 32767.0f ? 32767.0f : x;
    int32_t whole = static_cast<int32_t>(x);
    const float fraction = x - static_cast<float>(whole);
    whole += static_cast<int32_t>(fraction >= 0.5f) - static_cast<int32_t>(fraction <= -0.5f);
    return whole;
}

#if defined(__SSE2__)
// FloatToSample16 for four values at once.
__m128i FloatsToSamples16x4(__m128 from)
{
    __m128 x = _mm_mul_ps(from, _mm_set1_ps(32768.0f));
    x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    // The comparisons give -1 where they hold.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, _mm_set1_ps(-0.5f)));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}
#endif

void FloatsToSamples16(const float* from, size_t count, int16_t* to)
{
    size_t k = 0;
#if defined(__SSE2__)
    // The compiler's own vectorising narrows to 16 bits through a string of shuffles; the values
    // are in range already, so packing with saturation is the same and cheaper.
    for (; k + 8 <= count; k += 8) {
        const __m128i low = FloatsToSamples16x4(_mm_loadu_ps(from + k));
        const __m128i high = FloatsToSamples16x4(_mm_loadu_ps(from + k + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_packs_epi32(low, high));
    }
#endif
    for (; k < count; ++k) {
        to[k] = static_cast<int16_t>(FloatToSample16(from[k]));
    }
}

// Whether a sample format holds more than a float can carry, so that it is mixed as doubles.
bool Wide(int format)
{
    const auto packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
    return packed == AV_SAMPLE_FMT_DBL || packed == AV_SAMPLE_FMT_S64;
}

} // namespace

int16_t ToSample16(double fullScale)
{
    if (std::isnan(fullScale)) {
        return 0;
    }
    if (fullScale >= 32767.0) {
        return 32767;
    }
    if (fullScale <= -32768.0) {
        return -32768;
    }
    return static_cast<int16_t>(std::lround(fullScale));
}

SoundInput::SoundInput(InputReport report)
    : report_(report ? std::move(report) : [](InputLevel, const std::string&) {}),
      decoder_([this](InputLevel level, const std::string& text) { report_(level, text); })
{
}

SoundInput::~SoundInput()
{
    StopThreads();
    if (converter_ != nullptr) {
        soxr_delete(converter_);
    }
}

bool SoundInput::Open(const std::string& path, uint32_t channel, std::string& error)
{
    return decoder_.Open(path, error) && Prepare(channel, error);
}

bool SoundInput::OpenMemory(const std::string& name, const void* bytes, size_t size,
                            bool seekable, uint32_t channel, std::string& error)
{
    return decoder_.OpenMemory(name, bytes, size, seekable, error) && Prepare(channel, error);
}

bool SoundInput::Prepare(uint32_t channel, std::string& error)
{
    const std::string& path = decoder_.Name();
    const auto channels = static_cast<uint32_t>(decoder_.Channels());
    if (channel > channels) {
        error = "--channel: " + std::to_string(channel) + " is out of range ('" + path + "' has " +
                std::to_string(channels) + (channels == 1 ? " channel)" : " channels)");
        return false;
    }
    channel_ = channel;
    const int rate = decoder_.Rate();
    if (rate == kRate) {
        return true;
    }
    convert_ = true;
    ratio_ = static_cast<double>(kRate) / static_cast<double>(rate);
    if (ratio_ > kMaxRatio || ratio_ < 1.0 / kMaxRatio) {
        error = path + ": sample rate " + std::to_string(rate) +
                " Hz cannot be converted to 48000 Hz";
        return false;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(kQuality, 0);
    soxr_error_t why = nullptr;
    converter_ = soxr_create(rate, kRate, 1, &why, &io, &quality, nullptr);
    if (converter_ == nullptr || why != nullptr) {
        error = path + ": cannot convert the sample rate (" + (why != nullptr ? why : "?") + ")";
        return false;
    }
    return true;
}

bool SoundInput::Fits(const AVFrame& frame)
{
    if (frame.sample_rate != decoder_.Rate()) {
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", SecondsRead());
        failure_ = "the sample rate changes from " + std::to_string(decoder_.Rate()) + " to " +
                   std::to_string(frame.sample_rate) + " Hz at " + at + " s; read up to there";
        return false;
    }
    if (channel_ > static_cast<uint32_t>(frame.ch_layout.nb_channels)) {
        failure_ = "channel " + std::to_string(channel_) + " ends after " +
                   std::to_string(SecondsRead()) + " s; read up to there";
        return false;
    }
    return true;
}

void SoundInput::StopThreads()
{
    decoded_.Stop();
    if (decoderThread_.joinable()) {
        decoderThread_.join();
    }
}

void SoundInput::Finish()
{
    // The threads must be done with the decoder and the converter before their state is read.
    StopThreads();
    if (failure_.empty()) {
        failure_ = std::move(convertFailure_);
    }
    finished_ = true;
}

bool SoundInput::AppendNative(std::vector<int16_t>& out)
{
    const AVFrame* frame = decoder_.Next();
    if (frame == nullptr || !Fits(*frame)) {
        return false;
    }
    const auto count = static_cast<size_t>(frame->nb_samples);
    const size_t at = out.size();
    out.resize(at + count);
    if (PassesAsIs(*frame, channel_)) {
        return ToMono<int16_t>(*frame, channel_, out.data() + at);
    }
    mono_.resize(count);
    if (!ToMono<double>(*frame, channel_, mono_.data())) {
        failure_ = "a sample format that is not linear";
        return false;
    }
    for (size_t f = 0; f < count; ++f) {
        out[at + f] = ToSample16(mono_[f] * 32768.0);
    }
    return true;
}

FrameBlock::FrameBlock(FrameBlock&& other) noexcept
    : mixedValues(std::move(other.mixedValues)), mixed(other.mixed), unmixable(other.unmixable),
      frames_(std::move(other.frames_)), used_(other.used_), sampleFrames_(other.sampleFrames_),
      values_(other.values_)
{
    other.mixed = other.unmixable = false;
    other.frames_.clear();
    other.used_ = other.sampleFrames_ = other.values_ = 0;
}

FrameBlock& FrameBlock::operator=(FrameBlock&& other) noexcept
{
    if (this != &other) {
        Free();
        mixedValues = std::move(other.mixedValues);
        mixed = other.mixed;
        unmixable = other.unmixable;
        other.mixed = other.unmixable = false;
        frames_ = std::move(other.frames_);
        used_ = other.used_;
        sampleFrames_ = other.sampleFrames_;
        values_ = other.values_;
        other.frames_.clear();
        other.used_ = other.sampleFrames_ = other.values_ = 0;
    }
    return *this;
}

FrameBlock::~FrameBlock()
{
    Free();
}

void FrameBlock::Free()
{
    for (AVFrame*& frame : frames_) {
        av_frame_free(&frame);
    }
    frames_.clear();
    used_ = sampleFrames_ = values_ = 0;
}

bool FrameBlock::Add(const AVFrame& frame)
{
    if (used_ == frames_.size()) {
        AVFrame* shell = av_frame_alloc();
        if (shell == nullptr) {
            return false;
        }
        frames_.push_back(shell);
    }
    if (av_frame_ref(frames_[used_], &frame) < 0) {
        return false;
    }
    ++used_;
    sampleFrames_ += static_cast<size_t>(frame.nb_samples);
    values_ += static_cast<size_t>(frame.nb_samples) *
               static_cast<size_t>(frame.ch_layout.nb_channels);
    return true;
}

void FrameBlock::Clear()
{
    for (size_t k = 0; k < used_; ++k) {
        av_frame_unref(frames_[k]);
    }
    used_ = sampleFrames_ = values_ = 0;
    mixed = unmixable = false;
}

bool SoundInput::Mix(const FrameBlock& block, std::vector<float>& out,
                     std::vector<double>& scratch) const
{
    out.resize(block.SampleFrames());
    float* to = out.data();
    // Only floats from the decoder can be infinite or NaN; integers never are.
    bool floats = false;
    for (size_t k = 0; k < block.Size(); ++k) {
        const AVFrame& frame = block[k];
        const auto count = static_cast<size_t>(frame.nb_samples);
        floats = floats || av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format)) ==
                               AV_SAMPLE_FMT_FLT;
        if (Wide(frame.format)) {
            // Mixed as doubles: one beyond float's range counts as an infinity.
            scratch.resize(count);
            ToMono<double>(frame, channel_, scratch.data());
            for (size_t f = 0; f < count; ++f) {
                const double v = scratch[f];
                to[f] = std::isnan(v)                         ? 0.0f
                        : std::fabs(v) > static_cast<double>(FLT_MAX) ? (v > 0 ? 1.0f : -1.0f)
                                                                  : static_cast<float>(v);
            }
        } else if (!ToMono<float>(frame, channel_, to)) {
            return false;
        }
        to += count;
    }
    if (!floats) {
        return true;
    }
    // The filter must only ever see finite values, or one bad sample poisons its neighbours.
    // Looked for first in a loop that vectorises: an exponent of all ones, and only that,
    // carries into the top bit when one is added to it.
    uint32_t carries = 0;
    for (const float v : out) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        carries |= (bits & 0x7F800000u) + 0x00800000u;
    }
    const bool anyNotFinite = (carries & 0x80000000u) != 0;
    for (size_t f = 0; anyNotFinite && f < out.size(); ++f) {
        if (!std::isfinite(out[f])) {
            out[f] = std::isnan(out[f]) ? 0.0f : out[f] > 0 ? 1.0f : -1.0f;
        }
    }
    return true;
}

bool SoundInput::DecodeBlock(FrameBlock& block)
{
    const size_t enough = std::min(kDecodedBlockFrames, static_cast<size_t>(decoder_.Rate()));
    while (block.SampleFrames() < enough && block.Values() < kDecodedBlockValues) {
        const AVFrame* frame = decoder_.Next();
        if (frame == nullptr || !Fits(*frame)) {
            return false;
        }
        if (!block.Add(*frame)) {
            failure_ = "out of memory";
            return false;
        }
    }
    return true;
}

void SoundInput::Decode()
{
    for (;;) {
        FrameBlock block = decoded_.Spare();
        const bool more = DecodeBlock(block);
        // Mixing falls to whichever thread has time: this one while the converter has blocks
        // waiting, the converter while it waits for this one.
        if (block.Size() > 0 && decoded_.Ready() > 0) {
            const bool unmixable = !Mix(block, block.mixedValues, decoderMono_);
            // The frames go back to the decoder's pool as soon as they are mixed.
            block.Clear();
            block.mixed = true;
            block.unmixable = unmixable;
        }
        if ((block.Size() > 0 || block.mixed) && !decoded_.Push(std::move(block))) {
            return;
        }
        if (!more) {
            decoded_.Close();
            return;
        }
    }
}

bool SoundInput::NextDecoded(FrameBlock& block)
{
    if (!decodeHere_) {
        if (!threadsStarted_) {
            threadsStarted_ = true;
            if (std::string why; !StartThread(decoderThread_, [this] { Decode(); }, why)) {
                if (FirstThreadRefusal()) {
                    report_(InputLevel::Warning,
                            decoder_.Name() + ": " + ThreadRefused(why) +
                                "; decoding on the reading thread, and on fewer threads from "
                                "here on");
                }
                decodeHere_ = true;
            }
        }
        if (!decodeHere_) {
            return decoded_.Pop(block);
        }
    }
    if (decodeEnded_) {
        return false;
    }
    block = std::move(spare_);
    decodeEnded_ = !DecodeBlock(block);
    return block.Size() > 0;
}

bool SoundInput::Convert(const float* from, size_t count, std::vector<float>& out, size_t& made)
{
    // `out` keeps its size from block to block and only its first `made` values are the
    // output, so that it is not filled with zeros again for every block.
    const size_t room = static_cast<size_t>(static_cast<double>(count) * ratio_) + 4096;
    if (out.size() < room) {
        out.resize(room);
    }
    made = 0;
    size_t taken = 0;
    for (;;) {
        if (made == out.size()) {
            out.resize(out.size() * 2);
        }
        size_t used = 0;
        size_t more = 0;
        // No input at all tells the converter that the input has ended: it gives its tail.
        const float* in = count == 0 ? nullptr : from + taken;
        if (const soxr_error_t why = soxr_process(converter_, in, count - taken, &used,
                                                  out.data() + made, out.size() - made, &more);
            why != nullptr) {
            convertFailure_ = why;
            return false;
        }
        taken += used;
        made += more;
        const bool full = made == out.size();
        if (count == 0 ? more == 0 && !full : taken == count) {
            return true;
        }
        if (used == 0 && more == 0 && !full) {
            convertFailure_ = "the rate converter stopped taking samples";
            return false;
        }
    }
}

bool SoundInput::Next(std::vector<int16_t>& out)
{
    if (finished_) {
        out.clear();
        return false;
    }
    if (!convert_) {
        out.clear();
        if (pendingUsed_ < pending_.size()) {
            out.assign(pending_.begin() + static_cast<std::ptrdiff_t>(pendingUsed_),
                       pending_.end());
        }
        pending_.clear();
        pendingUsed_ = 0;
        while (out.size() < kBlockFrames && AppendNative(out)) {
        }
        if (out.size() > kOutBlock) {
            pending_.assign(out.begin() + static_cast<std::ptrdiff_t>(kOutBlock), out.end());
            out.resize(kOutBlock);
        }
        if (out.empty()) {
            Finish();
            return false;
        }
        return true;
    }
    // The conversion runs here, on the caller's thread, while the decoder thread goes on.
    while (convertedUsed_ == convertedCount_) {
        convertedUsed_ = 0;
        convertedCount_ = 0;
        if (inputEnded_) {
            Finish();
            out.clear();
            return false;
        }
        FrameBlock in;
        if (!NextDecoded(in)) {
            // Without input the converter gives its tail; not after a failure.
            inputEnded_ = true;
            StopThreads();
            if (!failure_.empty() || !Convert(nullptr, 0, converted_, convertedCount_)) {
                Finish();
                out.clear();
                return false;
            }
            continue;
        }
        bool mixed = true;
        if (in.mixed) {
            mixed = !in.unmixable;
            std::swap(mixed_, in.mixedValues);
        } else {
            mixed = Mix(in, mixed_, mono_);
        }
        if (!mixed) {
            convertFailure_ = "a sample format that is not linear";
        }
        // The frames go back to the decoder's pool as soon as they are mixed.
        in.Clear();
        if (decodeHere_) {
            spare_ = std::move(in);
        } else {
            decoded_.Recycle(std::move(in));
        }
        if (!mixed || !Convert(mixed_.data(), mixed_.size(), converted_, convertedCount_)) {
            Finish();
            out.clear();
            return false;
        }
    }
    const size_t take = std::min(kOutBlock, convertedCount_ - convertedUsed_);
    out.resize(take);
    FloatsToSamples16(converted_.data() + convertedUsed_, take, out.data());
    convertedUsed_ += take;
    return true;
}

const char* ConverterName()
{
    return soxr_version();
}

std::string DecoderName()
{
    const unsigned v = avcodec_version();
    return "FFmpeg libavcodec " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
           std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
}

double SoundInput::DeclaredSeconds() const
{
    return decoder_.DeclaredSeconds();
}

double SoundInput::Progress() const
{
    const double bytes = decoder_.Progress();
    if (bytes > 0.0) {
        return bytes;
    }
    const double declared = DeclaredSeconds();
    if (declared <= 0.0) {
        return 0.0;
    }
    return std::min(SecondsRead() / declared, 1.0);
}

double SoundInput::SecondsRead() const
{
    const int rate = decoder_.Rate();
    return rate > 0 ? static_cast<double>(decoder_.FramesRead()) / rate : 0.0;
}

std::string SoundInput::EndedEarly() const
{
    return decoder_.EndedEarly();
}
