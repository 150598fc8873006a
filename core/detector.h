#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr double kSampleRate = 48000.0;

// The five settings a detector runs on, with their defaults. The meter keeps them in atomics
// that the keys change (MeasureSettings); tovalisk-scan holds one of these per run.
struct DetectorSettings {
    uint32_t minCount = 1;
    uint32_t minDuration = 2400;
    int32_t plusTrigger = 0xC000;
    int32_t minusTrigger = 0xC000;
    uint32_t validDuration = 48000;
};

// The working state of one detector. Any number can run side by side, each on its own thread.
struct DetectorState {
    int32_t prevSample = 0;
    int32_t polarity = 1;
    int32_t peakMax = 0;
    int32_t troughMin = 0;
    uint32_t cycleCount = 0;
    uint32_t lastExtremeAt = 0;
    uint32_t measureStartAt = 0;
    // A sample of the half opposite to `polarity` has been judged since `polarity` last changed
    // or the detector last started over.
    int32_t crossed = 0;
};

// One finished measurement: whole periods over a span of samples, ending at `position`.
struct Publication {
    double frequencyHz = 0.0;
    double levelDb = 0.0;
    uint32_t periods = 0;
    uint32_t span = 0;
    uint32_t position = 0;
};

// The measurement of `cycles` counted cycles from `start` to `i` between `peak` and `trough`:
// out of line, so that the path taken at every sample stays small, and given values rather
// than the state, so that a state held in registers stays there.
void MakePublication(uint32_t cycles, uint32_t start, int32_t peak, int32_t trough, uint32_t i,
                     Publication& out);

// A setting as it stands: a plain value, or one that another thread may change (read whole).
inline uint32_t Setting(uint32_t v)
{
    return v;
}
inline int32_t Setting(int32_t v)
{
    return v;
}
template <typename T> T Setting(const std::atomic<T>& v)
{
    return v.load(std::memory_order_relaxed);
}

// Feeds the sample at position `i` to `d`; positions come in order, each exactly once. Returns
// true when a measurement ends here, with `out` filled in. `s` is a DetectorSettings, or the
// meter's settings, which are read one by one where they are used.
template <typename Settings>
bool StepDetector(DetectorState& d, const Settings& s, uint32_t i, int32_t cur, Publication& out)
{
    const int32_t p = d.prevSample;
    bool published = false;

    if (p >= 0) {
        // Zero counts as the positive half. A candidate is a sample after which the signal
        // does not rise.
        if (d.polarity == -1) {
            d.crossed = 1;
        }
        if (cur <= p) {
            const int32_t plus = Setting(s.plusTrigger);
            if (p > d.peakMax) {
                // A jump beyond what the trigger allows restarts the count.
                if (plus > 0 && p > (d.peakMax * 65536) / plus) {
                    d.cycleCount = 0;
                }
                d.peakMax = p;
            }
            if (p >= (plus * d.peakMax) / 65536) {
                if (d.polarity == -1) {
                    if (d.cycleCount >= 1) {
                        d.peakMax = p;
                        if (d.cycleCount == 1) {
                            d.measureStartAt = i;
                        }
                    }
                    // Widened so that the largest minCount cannot wrap the bound to 0.
                    const uint64_t needed = uint64_t{Setting(s.minCount)} + 1;
                    if (d.cycleCount < needed || (i - d.measureStartAt) < Setting(s.minDuration)) {
                        ++d.cycleCount;
                    } else {
                        MakePublication(d.cycleCount, d.measureStartAt, d.peakMax,
                                        d.troughMin, i, out);
                        published = true;
                        d.measureStartAt = 0;
                        d.peakMax = 0;
                        d.troughMin = 0;
                        d.cycleCount = 0;
                    }
                }
                // A peak accepted again with no trough accepted since the signal went through
                // the other half keeps nothing alive: if the troughs keep being rejected (after
                // a drop of level, a step of offset), the start-over comes as after silence.
                if (d.polarity == -1 || d.crossed == 0) {
                    d.lastExtremeAt = i;
                }
                if (d.polarity == -1) {
                    d.crossed = 0;
                }
                d.polarity = 1;
            }
        }
    } else {
        // Negative half: a candidate is a sample after which the signal does not fall.
        if (d.polarity == 1) {
            d.crossed = 1;
        }
        if (cur >= p) {
            const int32_t minus = Setting(s.minusTrigger);
            if (p < d.troughMin) {
                if (minus > 0 && p < (d.troughMin * 65536) / minus) {
                    d.cycleCount = 0;
                }
                d.troughMin = p;
            }
            if (p <= (minus * d.troughMin) / 65536) {
                // Troughs never count cycles.
                if (d.polarity == 1 && d.cycleCount > 1) {
                    d.troughMin = p;
                }
                if (d.polarity == 1 || d.crossed == 0) {
                    d.lastExtremeAt = i;
                }
                if (d.polarity == 1) {
                    d.crossed = 0;
                }
                d.polarity = -1;
            }
        }
    }

    if (i - d.lastExtremeAt > Setting(s.validDuration)) {
        // Start over.
        d.measureStartAt = 0;
        d.lastExtremeAt = i;
        d.cycleCount = 0;
        d.peakMax = 0;
        d.troughMin = 0;
        d.polarity = 1;
        d.crossed = 0;
    }
    d.prevSample = cur;
    return published;
}

// Feeds `count` samples, the first at position `first`, to `state`, calling `publish(p)` with
// each measurement that ends among them. The same as StepDetector sample by sample, with the
// state and settings held in registers for the whole block rather than reloaded at each sample.
template <typename Sample, typename Publish>
void RunDetector(DetectorState& state, const DetectorSettings& settings, uint32_t first,
                 const Sample* samples, size_t count, Publish&& publish)
{
    DetectorState d = state;
    const DetectorSettings s = settings;
    // Filled in only when a measurement ends, so not cleared at every sample.
    Publication p;
    size_t k = 0;
    while (k < count) {
        // Most steps of a tone change nothing but the previous sample, whether the other half
        // was crossed and, for an extreme accepted again, when the last one was: the signal
        // moving away from zero, moving back short of the trigger, or moving back past it
        // after this half's extreme was taken. Such runs are passed over in a loop that only
        // compares, up to a step that counts, sets an extreme or starts over.
        const int32_t prev = d.prevSample;
        size_t j = k;
        int32_t last = prev;
        uint32_t lastAt = d.lastExtremeAt;
        if (prev >= 0) {
            const int32_t peak = d.peakMax;
            const int32_t accepted = (s.plusTrigger * peak) / 65536;
            const bool settled = d.polarity == 1;
            const bool refresh = settled && d.crossed == 0;
            for (; j < count; ++j) {
                const int32_t next = samples[j];
                const uint32_t i = first + static_cast<uint32_t>(j);
                if (last < 0) {
                    break;
                }
                if (next <= last) {
                    if (last > peak || (last >= accepted && !settled)) {
                        break;
                    }
                    if (last >= accepted && refresh) {
                        lastAt = i;
                    }
                }
                if (i - lastAt > s.validDuration) {
                    break;
                }
                last = next;
            }
        } else {
            const int32_t trough = d.troughMin;
            const int32_t accepted = (s.minusTrigger * trough) / 65536;
            const bool settled = d.polarity == -1;
            const bool refresh = settled && d.crossed == 0;
            for (; j < count; ++j) {
                const int32_t next = samples[j];
                const uint32_t i = first + static_cast<uint32_t>(j);
                if (last >= 0) {
                    break;
                }
                if (next >= last) {
                    if (last < trough || (last <= accepted && !settled)) {
                        break;
                    }
                    if (last <= accepted && refresh) {
                        lastAt = i;
                    }
                }
                if (i - lastAt > s.validDuration) {
                    break;
                }
                last = next;
            }
        }
        if (j > k) {
            if (d.polarity == (prev >= 0 ? -1 : 1)) {
                d.crossed = 1;
            }
            d.prevSample = last;
            d.lastExtremeAt = lastAt;
            k = j;
            continue;
        }
        const int32_t cur = samples[k];
        if (StepDetector(d, s, first + static_cast<uint32_t>(k), cur, p)) {
            publish(static_cast<const Publication&>(p));
        }
        ++k;
    }
    state = d;
}

// The meter's one detector, run by the capture tick on the timer thread.
extern DetectorState detector;

void ResetDetector();

// Feeds the sample at `position` to the meter's detector with the meter's current settings.
// Publishes into toolState.result at the end of a measurement.
void ProcessSample(uint32_t position, int32_t sample);

// The same, handing the whole publication to a caller that needs more than the result; true
// when one was made.
bool ProcessSample(uint32_t position, int32_t sample, Publication& published);
