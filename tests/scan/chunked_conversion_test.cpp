// Rate conversion in chunks on two threads against one converter over the whole input: every
// output value must be the same bits, or the rows of a long file would depend on its length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/scan/input/chunked_conversion.h"

namespace {

constexpr unsigned long kQuality = SOXR_HQ;

// A glide over noise, so that a misplaced block or phase shows in almost every value.
std::vector<float> Signal(size_t count, int rate)
{
    std::vector<float> signal(count);
    uint32_t noise = 987654321;
    double phase = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / rate;
        phase += 2.0 * M_PI * (110.0 + 40.0 * t) / rate;
        noise = noise * 1664525u + 1013904223u;
        signal[k] = static_cast<float>(0.6 * std::sin(phase)) +
                    (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.05f;
    }
    return signal;
}

std::vector<float> OnePass(int rate, const std::vector<float>& in, bool tail)
{
    std::vector<float> out;
    size_t begin = 0;
    size_t end = 0;
    std::string why;
    EXPECT_TRUE(ConvertPiece(rate, kQuality, in.data(), in.size(), 0, kKeepAll, tail, out, begin,
                             end, why))
        << why;
    return std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(begin),
                              out.begin() + static_cast<std::ptrdiff_t>(end));
}

// Feeds `in` in uneven blocks as the input stage does, converting on the worker and here, and
// gathers the outputs in the order they are handed out.
std::vector<float> Chunked(int rate, const ConversionCut& cut, const std::vector<float>& in,
                           bool tail, bool withWorker)
{
    ChunkedConversion chunked(rate, kQuality, cut);
    std::string why;
    if (withWorker) {
        EXPECT_TRUE(chunked.Start(why)) << why;
    }
    std::vector<float> joined;
    std::vector<float> out;
    size_t fed = 0;
    size_t step = 1000;
    bool ended = false;
    for (;;) {
        size_t begin = 0;
        size_t end = 0;
        std::string failure;
        if (chunked.Take(out, begin, end, failure)) {
            EXPECT_EQ(failure, "");
            joined.insert(joined.end(), out.begin() + static_cast<std::ptrdiff_t>(begin),
                          out.begin() + static_cast<std::ptrdiff_t>(end));
            continue;
        }
        if (chunked.Drained()) {
            return joined;
        }
        if (!ended && chunked.Room()) {
            const size_t count = std::min(step, in.size() - fed);
            if (count > 0) {
                std::memcpy(chunked.Extend(count), in.data() + fed, count * sizeof(float));
                chunked.Added();
            }
            fed += count;
            step = step * 7 % 70001 + 1;
            if (fed == in.size()) {
                chunked.End(tail);
                ended = true;
            }
            continue;
        }
        if (!chunked.Help()) {
            chunked.Wait();
        }
    }
}

class ChunkedConversionAtRate : public ::testing::TestWithParam<int> {};

TEST_P(ChunkedConversionAtRate, GivesEveryValueOfOnePass)
{
    const int rate = GetParam();
    ConversionCut cut;
    ASSERT_TRUE(FindConversionCut(rate, kQuality, cut)) << rate << " Hz";
    // Three and a half chunks of about 8 s; the input ends in the middle of a chunk.
    const std::vector<float> in = Signal(static_cast<size_t>(rate) * 28, rate);
    for (const bool tail : {true, false}) {
        SCOPED_TRACE(tail ? "with the converter's tail" : "stopped short, without it");
        const std::vector<float> whole = OnePass(rate, in, tail);
        for (const bool withWorker : {true, false}) {
            const std::vector<float> pieces = Chunked(rate, cut, in, tail, withWorker);
            ASSERT_EQ(pieces.size(), whole.size());
            EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * sizeof(float)), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KnownRates, ChunkedConversionAtRate,
                         ::testing::Values(22050, 32000, 44100, 88200));

TEST(ChunkedConversion, InputShorterThanAChunkIsOnePass)
{
    ConversionCut cut;
    ASSERT_TRUE(FindConversionCut(44100, kQuality, cut));
    for (const size_t count : {size_t{0}, size_t{1}, size_t{44100}}) {
        const std::vector<float> in = Signal(count, 44100);
        const std::vector<float> pieces = Chunked(44100, cut, in, true, true);
        EXPECT_EQ(pieces, OnePass(44100, in, true)) << count << " samples";
    }
}

TEST(ChunkedConversion, ACutOffTheConvertersGridIsCaught)
{
    // What the trial guards against: a cut one phase cycle off the grid changes the values.
    ConversionCut cut;
    ASSERT_TRUE(FindConversionCut(44100, kQuality, cut));
    cut.unit += cut.in;
    const std::vector<float> in = Signal(44100 * 20, 44100);
    const std::vector<float> whole = OnePass(44100, in, true);
    const std::vector<float> pieces = Chunked(44100, cut, in, true, true);
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_NE(std::memcmp(pieces.data(), whole.data(), whole.size() * sizeof(float)), 0);
}

TEST(ChunkedConversion, RatesAndQualitiesWithNoKnownCutConvertInOnePiece)
{
    ConversionCut cut;
    EXPECT_FALSE(FindConversionCut(12345, kQuality, cut));
    EXPECT_FALSE(FindConversionCut(96000, kQuality, cut));
    EXPECT_FALSE(FindConversionCut(44100, SOXR_VHQ, cut));
}

} // namespace
