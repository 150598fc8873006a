// The detector over ten seconds of three kinds of input, in samples per second: the meter's
// ProcessSample one sample at a time, and RunDetector a block at a time as tovalisk-scan runs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/detector.h"
#include "core/tool_state.h"

namespace {

// Ten seconds at 48 kHz: 480000 samples, shared by all three inputs.
constexpr size_t kSamples = 10 * 48000;
constexpr double kPi = 3.14159265358979323846;

// Clamps to the 16-bit range before rounding, so 40000.0 becomes 32767 and never wraps to a
// negative value.
int16_t Clip(double v)
{
    return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

// A steady 440 Hz sine at amplitude 16000, about half of full scale, with no noise.
std::vector<int16_t> Tone()
{
    std::vector<int16_t> s(kSamples);
    for (size_t p = 0; p < kSamples; ++p) {
        s[p] = Clip(16000.0 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(p) / 48000.0));
    }
    return s;
}

std::vector<int16_t> WhiteNoise()
{
    // A fixed seed, so every run times exactly the same noise.
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int16_t> s(kSamples);
    for (int16_t& v : s) {
        v = static_cast<int16_t>(value(random));
    }
    return s;
}

// Syllables of about a fifth of a second: a glottal pulse train with a gliding pitch through
// two formant resonators, under a rise-and-fall envelope, separated by short pauses, hiss and
// the odd fricative burst.
std::vector<int16_t> SpeechLike()
{
    std::mt19937 random(7u);
    std::normal_distribution<double> hiss(0.0, 1.0);
    std::vector<int16_t> s(kSamples);

    // A two-pole resonator: r from the bandwidth sets how fast it rings down and a1 sets the
    // frequency it rings at. With r below 1 each pulse decays.
    struct Resonator {
        double a1 = 0, a2 = 0, y1 = 0, y2 = 0;
        void Tune(double hz, double bandwidth)
        {
            const double r = std::exp(-kPi * bandwidth / 48000.0);
            a1 = 2.0 * r * std::cos(2.0 * kPi * hz / 48000.0);
            a2 = -r * r;
        }
        double Step(double x)
        {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    } first, second;

    const double formants[][2] = {{730, 1090}, {270, 2290}, {530, 1840},
                                  {570, 840},  {300, 870},  {660, 1720}};
    size_t p = 0;
    int syllable = 0;
    double phase = 0.0;
    while (p < kSamples) {
        // Syllable 0 voices 7000 samples and pauses 1500; syllable 1 voices 7000 + 1237 = 8237 and
        // pauses 1500 + 711 = 2211. The modulo keeps voicing under 12000 and pauses under 5500.
        const size_t voiced = 7000 + static_cast<size_t>(syllable * 1237 % 5000);
        const size_t pause = 1500 + static_cast<size_t>(syllable * 711 % 4000);
        const double* f = formants[syllable % 6];
        first.Tune(f[0], 90.0);
        second.Tune(f[1], 110.0);
        // The base pitch moves between 70 and 150 Hz from syllable to syllable; syllable 0 sits at
        // 110 Hz.
        const double f0 = 110.0 + 40.0 * std::sin(syllable * 0.9);
        for (size_t k = 0; k < voiced && p < kSamples; ++k, ++p) {
            const double t = static_cast<double>(k) / static_cast<double>(voiced);
            // Within a syllable the pitch falls from 1.075 to 0.925 times f0.
            const double pitch = f0 * (1.0 + 0.15 * (0.5 - t));
            phase += pitch / 48000.0;
            double pulse = 0.0;
            // One pulse each time the phase passes a whole cycle, so pulses come once per pitch
            // period.
            if (phase >= 1.0) {
                phase -= 1.0;
                pulse = 1.0;
            }
            const double envelope = std::sin(kPi * t);
            const double voice = first.Step(pulse) * 0.6 + second.Step(pulse) * 0.3;
            s[p] = Clip(2500.0 * envelope * voice + 60.0 * hiss(random));
        }
        // Syllables 1, 4, 7 and so on end in a loud half-sine burst of hiss; the others end in
        // quiet hiss only.
        const bool fricative = syllable % 3 == 1;
        for (size_t k = 0; k < pause && p < kSamples; ++k, ++p) {
            s[p] = Clip((fricative ? 1800.0 : 40.0) * hiss(random) *
                        (fricative
                             ? std::sin(kPi * static_cast<double>(k) / static_cast<double>(pause))
                             : 1.0));
        }
        ++syllable;
    }
    return s;
}

void TimeProcessSample(benchmark::State& state, const std::vector<int16_t>& samples)
{
    int64_t published = 0;
    for (auto _ : state) {
        // Both resets start each iteration from the same fresh state, so iterations time the same
        // work.
        ResetDetector();
        InitToolState();
        for (uint32_t i = 0; i < samples.size(); ++i) {
            ProcessSample(i, samples[i]);
        }
        // Reading the result and handing the detector to DoNotOptimize keeps the loop's work from
        // being dropped.
        published = toolState.result.newResult.load();
        benchmark::DoNotOptimize(detector);
    }
    benchmark::DoNotOptimize(published);
    // An iteration-invariant rate multiplies the sample count by the iterations and divides by the
    // time, giving samples per second.
    state.counters["samples_per_second"] = benchmark::Counter(
        static_cast<double>(samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void CountPublications(benchmark::State& state, const std::vector<int16_t>& samples)
{
    // Once, outside the timing: how often this input publishes, for reading the figures.
    ResetDetector();
    InitToolState();
    int64_t count = 0;
    for (uint32_t i = 0; i < samples.size(); ++i) {
        ProcessSample(i, samples[i]);
        // Clearing the flag after each count means every publication is counted once and the next
        // one shows as new.
        if (toolState.result.newResult.load() != 0) {
            toolState.result.newResult.store(0);
            ++count;
        }
    }
    state.counters["results_per_10s"] = static_cast<double>(count);
}

void BM_ProcessSampleTone(benchmark::State& state)
{
    // Built once on first call and kept, so generating the input stays outside every timed loop.
    static const std::vector<int16_t> samples = Tone();
    CountPublications(state, samples);
    TimeProcessSample(state, samples);
}

void BM_ProcessSampleWhiteNoise(benchmark::State& state)
{
    static const std::vector<int16_t> samples = WhiteNoise();
    CountPublications(state, samples);
    TimeProcessSample(state, samples);
}

void BM_ProcessSampleSpeechLike(benchmark::State& state)
{
    static const std::vector<int16_t> samples = SpeechLike();
    CountPublications(state, samples);
    TimeProcessSample(state, samples);
}

// Blocks of 65536 samples, as tovalisk-scan hands them over.
void TimeBlocks(benchmark::State& state, const std::vector<int16_t>& samples)
{
    int64_t published = 0;
    const DetectorSettings settings;
    for (auto _ : state) {
        // A fresh state each iteration, and published reset with it, so the counter reports one
        // run's publications.
        DetectorState d;
        published = 0;
        for (size_t at = 0; at < samples.size(); at += 65536) {
            // 480000 samples make seven full blocks and a last one of 480000 - 7 × 65536 = 21248.
            const size_t count = std::min<size_t>(65536, samples.size() - at);
            // The block's first position is passed along, so positions run on from block to block
            // as in one stream.
            RunDetector(d, settings, static_cast<uint32_t>(at), samples.data() + at, count,
                        [&](const Publication&) { ++published; });
        }
        benchmark::DoNotOptimize(d);
    }
    state.counters["results_per_10s"] = static_cast<double>(published);
    state.counters["samples_per_second"] = benchmark::Counter(
        static_cast<double>(samples.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RunDetectorTone(benchmark::State& state)
{
    static const std::vector<int16_t> samples = Tone();
    TimeBlocks(state, samples);
}

void BM_RunDetectorWhiteNoise(benchmark::State& state)
{
    static const std::vector<int16_t> samples = WhiteNoise();
    TimeBlocks(state, samples);
}

void BM_RunDetectorSpeechLike(benchmark::State& state)
{
    static const std::vector<int16_t> samples = SpeechLike();
    TimeBlocks(state, samples);
}

} // namespace

BENCHMARK(BM_RunDetectorTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunDetectorWhiteNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunDetectorSpeechLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessSampleTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessSampleWhiteNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessSampleSpeechLike)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
