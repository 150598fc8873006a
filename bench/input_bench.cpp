// What tovalisk-scan's input stage costs on one thread, before the detector: ten minutes of a
// gliding tone as 16-bit WAV held in memory, at 48 kHz mono (passed through), at 44.1 kHz mono
// (read, converted to 48 kHz and rounded) and at 44.1 kHz stereo (mixed as well); and for every
// sound file named on the command line, its decoding alone and its whole input stage.
//
// Usage: input_bench [FILE...] [--benchmark_...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/scan/input/decoder.h"
#include "tools/scan/input/sound_input.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSeconds = 600;

void Put(std::vector<unsigned char>& out, uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k) {
        out.push_back(static_cast<unsigned char>(value >> (8 * k)));
    }
}

// A tone gliding from 100 Hz to 1 kHz every 20 s at half of full scale, as a 16-bit WAV.
std::vector<unsigned char> GlidingToneWav(uint32_t rate, uint16_t channels)
{
    const uint32_t frames = rate * kSeconds;
    const uint32_t dataBytes = frames * channels * 2;
    std::vector<unsigned char> wav;
    wav.reserve(44 + dataBytes);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    Put(wav, 36 + dataBytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(wav, 16, 4);
    Put(wav, 1, 2);
    Put(wav, channels, 2);
    Put(wav, rate, 4);
    Put(wav, rate * channels * 2u, 4);
    Put(wav, channels * 2u, 2);
    Put(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Put(wav, dataBytes, 4);
    const double period = 20.0 * rate;
    double phase = 0.0;
    for (uint32_t p = 0; p < frames; ++p) {
        const double hz = 100.0 + 900.0 * std::fmod(p, period) / period;
        phase += 2.0 * kPi * hz / rate;
        const auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(phase)));
        for (uint16_t c = 0; c < channels; ++c) {
            Put(wav, static_cast<uint16_t>(v), 2);
        }
    }
    return wav;
}

// Reads the whole input on the calling thread; the samples handed out count as bytes processed.
void RunInput(benchmark::State& state, SoundInput& input)
{
    input.DecodeHere();
    std::vector<int16_t> samples;
    int64_t count = 0;
    while (input.Next(samples)) {
        count += static_cast<int64_t>(samples.size());
    }
    if (!input.Failure().empty()) {
        state.SkipWithError(input.Failure().c_str());
    }
    state.counters["samples_out"] = static_cast<double>(count);
}

void InputFromMemory(benchmark::State& state, uint32_t rate, uint16_t channels)
{
    const std::vector<unsigned char> wav = GlidingToneWav(rate, channels);
    for (auto _ : state) {
        SoundInput input;
        std::string error;
        if (!input.OpenMemory("tone.wav", wav.data(), wav.size(), true, 0, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        RunInput(state, input);
    }
}

void InputFromFile(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        SoundInput input;
        std::string error;
        if (!input.Open(path, 0, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        RunInput(state, input);
    }
}

void DecodeFile(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        Decoder decoder([](InputLevel, const std::string&) {});
        std::string error;
        if (!decoder.Open(path, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        while (decoder.Next() != nullptr) {
        }
        state.counters["frames"] = static_cast<double>(decoder.FramesRead());
    }
}

void Register(const std::string& name, const std::function<void(benchmark::State&)>& run)
{
    benchmark::RegisterBenchmark(name.c_str(), run)->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Register("input/wav_48000_mono", [](benchmark::State& s) { InputFromMemory(s, 48000, 1); });
    Register("input/wav_44100_mono", [](benchmark::State& s) { InputFromMemory(s, 44100, 1); });
    Register("input/wav_44100_stereo", [](benchmark::State& s) { InputFromMemory(s, 44100, 2); });
    for (int k = 1; k < argc; ++k) {
        const std::string path = argv[k];
        const std::string base = path.substr(path.find_last_of('/') + 1);
        Register("decode/" + base, [path](benchmark::State& s) { DecodeFile(s, path); });
        Register("input/" + base, [path](benchmark::State& s) { InputFromFile(s, path); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
