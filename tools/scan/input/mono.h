#pragma once

// The one place where channels become one: a decoded frame, mixed (the average of its
// channels) or one channel picked, as values of the type the next stage works in.

#include <cstddef>
#include <cstdint>
#include <type_traits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace mono_detail {

// `frames` frames of `channels` channels of Sample, interleaved or one plane per channel, into
// `out`. Each value is scaled before the sum, the way a decoder handing out floats would give
// them; 16-bit sums of floats are exact, so the order does not change a 16-bit file's result.
template <typename Sample, typename Out>
void Loop(const AVFrame& frame, bool planar, size_t channels, size_t pick, Out scale, Out* out)
{
    const auto frames = static_cast<size_t>(frame.nb_samples);
    const auto plane = [&frame](size_t c) {
        return reinterpret_cast<const Sample*>(frame.extended_data[c]);
    };
    const auto value = [scale](Sample v) {
        if constexpr (std::is_same_v<Sample, uint8_t>) {
            return static_cast<Out>(static_cast<Out>(static_cast<int>(v) - 128) * scale);
        } else {
            return static_cast<Out>(static_cast<Out>(v) * scale);
        }
    };
    if (channels == 1 || pick != 0) {
        const size_t c = pick == 0 ? 0 : pick - 1;
        const Sample* in = planar ? plane(c) : plane(0) + c;
        const size_t step = planar ? 1 : channels;
        for (size_t f = 0; f < frames; ++f) {
            out[f] = value(in[f * step]);
        }
        return;
    }
    if constexpr (std::is_same_v<Sample, int16_t> && std::is_floating_point_v<Out>) {
        // Two 16-bit channels: their sum is exact as an integer and as a float, so summing
        // first and scaling once gives the same value as scaling each, in a loop that
        // vectorises.
        if (channels == 2) {
            const Out half = scale / 2;
            if (!planar) {
                const Sample* in = plane(0);
                for (size_t f = 0; f < frames; ++f) {
                    out[f] = static_cast<Out>(int{in[2 * f]} + int{in[2 * f + 1]}) * half;
                }
            } else {
                const Sample* left = plane(0);
                const Sample* right = plane(1);
                for (size_t f = 0; f < frames; ++f) {
                    out[f] = static_cast<Out>(int{left[f]} + int{right[f]}) * half;
                }
            }
            return;
        }
    }
    if constexpr (std::is_floating_point_v<Out>) {
        const auto divisor = static_cast<Out>(channels);
        if (!planar && channels == 2) {
            const Sample* in = plane(0);
            for (size_t f = 0; f < frames; ++f) {
                out[f] = (value(in[2 * f]) + value(in[2 * f + 1])) / divisor;
            }
            return;
        }
        // What lossy decoders give: two planes, in a loop that vectorises.
        if (channels == 2) {
            const Sample* left = plane(0);
            const Sample* right = plane(1);
            for (size_t f = 0; f < frames; ++f) {
                out[f] = (value(left[f]) + value(right[f])) / divisor;
            }
            return;
        }
        for (size_t f = 0; f < frames; ++f) {
            Out sum = 0;
            for (size_t c = 0; c < channels; ++c) {
                sum += value(planar ? plane(c)[f] : plane(0)[f * channels + c]);
            }
            out[f] = sum / divisor;
        }
    }
}

} // namespace mono_detail

// Whether a frame holds 16-bit samples that can pass as they are (mono, or one channel).
inline bool PassesAsIs(const AVFrame& frame, uint32_t pick)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    return (format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P) &&
           (frame.ch_layout.nb_channels == 1 || pick != 0);
}

// Mixes (`pick` 0) or picks channel `pick` (1-based, within the frame's channels) of `frame`
// into `out`, nb_samples long, at full scale 1 (Out float or double). With Out int16_t, only
// for frames that pass as they are. False for a sample format that is not linear.
template <typename Out> bool ToMono(const AVFrame& frame, uint32_t pick, Out* out)
{
    using namespace mono_detail;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const auto channels = static_cast<size_t>(frame.ch_layout.nb_channels);
    constexpr bool kFloating = std::is_floating_point_v<Out>;
    if constexpr (!kFloating) {
        if (av_get_packed_sample_fmt(format) != AV_SAMPLE_FMT_S16) {
            return false;
        }
        Loop<int16_t>(frame, planar, channels, pick, Out{1}, out);
        return true;
    } else {
        const Out one = 1;
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            Loop<uint8_t>(frame, planar, channels, pick, one / 128, out);
            return true;
        case AV_SAMPLE_FMT_S16:
            Loop<int16_t>(frame, planar, channels, pick, one / 32768, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            Loop<int32_t>(frame, planar, channels, pick, static_cast<Out>(one / 2147483648.0), out);
            return true;
        case AV_SAMPLE_FMT_S64:
            Loop<int64_t>(frame, planar, channels, pick,
                          static_cast<Out>(one / 9223372036854775808.0), out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            Loop<float>(frame, planar, channels, pick, one, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            Loop<double>(frame, planar, channels, pick, one, out);
            return true;
        default:
            return false;
        }
    }
}
