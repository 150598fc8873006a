#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "core/detector.h"
#include "core/tool_state.h"

namespace {

int32_t SineSample(double amplitude, double hz, uint32_t p)
{
    const double v = std::round(amplitude * std::sin(2.0 * std::numbers::pi * hz * p / 48000.0));
    return static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
}

std::vector<int32_t> Sine(double amplitude, double hz, uint32_t count, uint32_t first = 0)
{
    std::vector<int32_t> out(count);
    for (uint32_t k = 0; k < count; ++k) {
        out[k] = SineSample(amplitude, hz, first + k);
    }
    return out;
}

class Detector : public ::testing::Test {
  protected:
    void SetUp() override
    {
        InitToolState();
        ResetDetector();
        own_ = DetectorState{};
    }

    // Feeds the samples at the next positions to the meter's detector and collects what gets
    // published. A detector of the test's own, given the same settings, runs beside it and
    // must publish the same at the same samples.
    std::vector<Publication> Feed(const std::vector<int32_t>& samples)
    {
        std::vector<Publication> out;
        for (int32_t s : samples) {
            ProcessSample(next_, s);
            Publication p{};
            const bool published = StepDetector(own_, toolState.settings, next_, s, p);
            EXPECT_EQ(published, toolState.result.newResult != 0) << "at " << next_;
            if (toolState.result.newResult != 0) {
                toolState.result.newResult = 0;
                EXPECT_EQ(p.position, next_);
                EXPECT_EQ(p.frequencyHz, toolState.result.frequencyHz);
                EXPECT_EQ(p.levelDb, toolState.result.levelDb);
                out.push_back(p);
            }
            ++next_;
        }
        return out;
    }

    uint32_t next_ = 0;
    DetectorState own_{};
};

struct ToneCase {
    friend void PrintTo(const ToneCase& c, std::ostream* os)
    {
        *os << c.name;
    }
    const char* name;
    double hz;
    double amplitude;
    double expectedHz;
    uint32_t periods;
    uint32_t span;
    double levelDb;
};

class DetectorTone : public Detector, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(DetectorTone, PublishesWholePeriodsPerSpan)
{
    const ToneCase& c = GetParam();
    const auto pubs = Feed(Sine(c.amplitude, c.hz, 48000 * 2));
    ASSERT_FALSE(pubs.empty());
    for (const Publication& p : pubs) {
        EXPECT_DOUBLE_EQ(p.frequencyHz, c.expectedHz) << "at " << p.position;
        EXPECT_EQ(p.periods, c.periods);
        EXPECT_EQ(p.span, c.span);
        EXPECT_NEAR(p.levelDb, c.levelDb, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Figures, DetectorTone,
    ::testing::Values(ToneCase{"Hz440", 440, 16000, 440.0, 22, 2400, -6.228},
                      ToneCase{"Hz1000", 1000, 16000, 1000.0, 50, 2400, -6.2265},
                      ToneCase{"Hz50", 50, 16000, 50.0, 3, 2880, -6.2265},
                      ToneCase{"Hz440Amplitude4", 440, 4, 440.0, 22, 2400, -79.4275},
                      ToneCase{"Hz50Amplitude1000FlatCrest", 50, 1000, 50.0, 3, 2880, -30.3480},
                      ToneCase{"Hz18000ReadsTheSampledPattern", 18000, 16000, 6000.0, 300, 2400,
                               -6.2265}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detector, ResultsComeAtTheRateOfSpanPlusTwoPeriods)
{
    const auto pubs = Feed(Sine(16000, 440, 48000 * 3));
    ASSERT_GT(pubs.size(), 50u);
    for (size_t k = 1; k < pubs.size(); ++k) {
        const uint32_t gap = pubs[k].position - pubs[k - 1].position;
        EXPECT_TRUE(gap == 2618 || gap == 2619) << gap;
    }
    // About 18.3 results per second; 50 Hz gives 10 per second.
    EXPECT_NEAR(static_cast<double>(pubs.size()) / 3.0, 18.3, 0.4);
    SetUp();
    next_ = 0;
    EXPECT_NEAR(static_cast<double>(Feed(Sine(16000, 50, 48000 * 3)).size()) / 3.0, 10.0, 0.4);
}

TEST_F(Detector, FrequencyIsQuantisedByWholeSampleSpans)
{
    const auto pubs = Feed(Sine(16000, 441, 48000 * 2));
    ASSERT_FALSE(pubs.empty());
    bool sawShort = false;
    bool sawLong = false;
    for (const Publication& p : pubs) {
        ASSERT_EQ(p.periods, 23u);
        ASSERT_TRUE(p.span == 2503 || p.span == 2504) << p.span;
        EXPECT_NEAR(p.frequencyHz, p.span == 2503 ? 441.0707 : 440.8946, 0.00005);
        (p.span == 2503 ? sawShort : sawLong) = true;
    }
    EXPECT_TRUE(sawShort && sawLong);
}

TEST_F(Detector, FullScaleReadsZeroDecibelsWithoutOverflow)
{
    // Clipped so that the crests sit at 32767 and the troughs at -32768.
    const auto pubs = Feed(Sine(40000, 440, 48000));
    ASSERT_FALSE(pubs.empty());
    for (const Publication& p : pubs) {
        EXPECT_EQ(p.levelDb, 0.0);
        EXPECT_DOUBLE_EQ(p.frequencyHz, 440.0);
    }
}

TEST_F(Detector, TinyAmplitudesAreNeverPublished)
{
    for (double amplitude : {1.0, 2.0, 3.0}) {
        SetUp();
        next_ = 0;
        EXPECT_TRUE(Feed(Sine(amplitude, 440, 48000 * 2)).empty()) << amplitude;
    }
}

TEST_F(Detector, SilenceIsAcceptedAsPeaksButNeverCounted)
{
    const auto pubs = Feed(std::vector<int32_t>(48000 * 3, 0));
    EXPECT_TRUE(pubs.empty());
    EXPECT_EQ(detector.polarity, 1);
    EXPECT_EQ(detector.cycleCount, 0u);
    // Every sample is an accepted peak, so the last one moved lastExtremeAt and no start-over
    // was needed.
    EXPECT_EQ(detector.lastExtremeAt, next_ - 1);
}

TEST_F(Detector, ToneThenSilenceKeepsTheLastResultUntilTheStartOver)
{
    const auto tone = Feed(Sine(16000, 440, 48000));
    ASSERT_FALSE(tone.empty());
    const uint32_t lastAccepted = detector.lastExtremeAt;
    const double hz = toolState.result.frequencyHz;
    const double db = toolState.result.levelDb;

    // Nothing is accepted during silence until strictly more than validDuration has passed.
    std::vector<int32_t> silence(60000, 0);
    for (size_t k = 0; k < silence.size(); ++k) {
        ProcessSample(next_, 0);
        if (next_ - lastAccepted <= 48000) {
            ASSERT_EQ(detector.lastExtremeAt, lastAccepted) << next_;
        } else if (next_ - lastAccepted == 48001) {
            ASSERT_EQ(detector.lastExtremeAt, next_);
        }
        ++next_;
    }
    // From the start-over on, every zero is an accepted peak.
    EXPECT_EQ(detector.lastExtremeAt, next_ - 1);
    EXPECT_EQ(toolState.result.newResult, 0);
    EXPECT_EQ(toolState.result.frequencyHz, hz);
    EXPECT_EQ(toolState.result.levelDb, db);
}

TEST_F(Detector, OneSidedSignalsHaveNoCycles)
{
    std::vector<int32_t> positive = Sine(16000, 440, 48000 * 2);
    std::vector<int32_t> negative = positive;
    for (int32_t& s : positive) {
        s = std::abs(s);
    }
    for (int32_t& s : negative) {
        s = -std::abs(s) - 1;
    }
    EXPECT_TRUE(Feed(positive).empty());
    SetUp();
    next_ = 0;
    EXPECT_TRUE(Feed(negative).empty());
}

TEST_F(Detector, AmplitudeDropWaitsForTheStartOver)
{
    const uint32_t dropAt = 48000;
    std::vector<int32_t> samples = Sine(16000, 440, dropAt);
    const auto rest = Sine(8000, 440, 48000 * 2, dropAt);
    samples.insert(samples.end(), rest.begin(), rest.end());
    const auto pubs = Feed(samples);

    const Publication* lastBefore = nullptr;
    const Publication* firstAfter = nullptr;
    for (const Publication& p : pubs) {
        if (p.position <= dropAt) {
            lastBefore = &p;
        } else if (firstAfter == nullptr) {
            firstAfter = &p;
        }
    }
    ASSERT_NE(lastBefore, nullptr);
    ASSERT_NE(firstAfter, nullptr);
    // The start-over comes a second after the last accepted crest; a measurement follows.
    EXPECT_NEAR((firstAfter->position - lastBefore->position) / 48000.0, 1.09, 0.03);
    EXPECT_NEAR(firstAfter->levelDb, -12.25, 0.01);
    EXPECT_DOUBLE_EQ(firstAfter->frequencyHz, 440.0);
}

TEST_F(Detector, AmplitudeJumpCostsOneMeasurement)
{
    // At 1000 Hz a measurement and its two lead-in periods take exactly 2496 samples.
    const uint32_t length = 48000;
    const auto steady = Feed(Sine(16000, 1000, length));
    const size_t before = steady.size();

    SetUp();
    next_ = 0;
    std::vector<int32_t> samples = Sine(10000, 1000, length / 2);
    const auto louder = Sine(16000, 1000, length / 2, length / 2);
    samples.insert(samples.end(), louder.begin(), louder.end());
    const auto jumped = Feed(samples);
    EXPECT_EQ(jumped.size(), before - 1);

    // With both triggers at 0 a jump never restarts the count.
    SetUp();
    next_ = 0;
    toolState.settings.plusTrigger = 0;
    toolState.settings.minusTrigger = 0;
    const size_t steadyAtZero = Feed(Sine(16000, 1000, length)).size();
    SetUp();
    next_ = 0;
    toolState.settings.plusTrigger = 0;
    toolState.settings.minusTrigger = 0;
    EXPECT_EQ(Feed(samples).size(), steadyAtZero);
}

struct SettingsCase {
    friend void PrintTo(const SettingsCase& c, std::ostream* os)
    {
        *os << c.name;
    }
    const char* name;
    uint32_t minDuration;
    uint32_t validDuration;
    int32_t trigger;
    std::vector<double> frequencies; // the values publications cycle through
};

class DetectorSettings : public Detector, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DetectorSettings, Hz440)
{
    const SettingsCase& c = GetParam();
    toolState.settings.minDuration = c.minDuration;
    toolState.settings.validDuration = c.validDuration;
    toolState.settings.plusTrigger = c.trigger;
    toolState.settings.minusTrigger = c.trigger;
    const auto pubs = Feed(Sine(16000, 440, 48000 * 2));
    if (c.frequencies.empty()) {
        EXPECT_TRUE(pubs.empty());
        return;
    }
    ASSERT_GT(pubs.size(), c.frequencies.size());
    for (const Publication& p : pubs) {
        bool known = false;
        for (double f : c.frequencies) {
            known = known || std::abs(p.frequencyHz - f) < 0.00005;
        }
        EXPECT_TRUE(known) << p.frequencyHz << " at " << p.position;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Figures, DetectorSettings,
    ::testing::Values(
        // Only one crest in each repeating 1200-sample pattern reaches the reference.
        SettingsCase{"TriggersAtOne", 2400, 48000, 65536, {40.0}},
        // A single period per measurement: 110 and 109 samples alternate.
        SettingsCase{"MinDurationZero", 0, 48000, 0xC000, {436.3636, 440.3670}},
        // Any sample that is not itself accepted starts the detector over.
        SettingsCase{"ValidDurationZero", 2400, 0, 0xC000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detector, MinDurationZeroPublishesEveryThreePeriods)
{
    toolState.settings.minDuration = 0;
    const auto pubs = Feed(Sine(16000, 440, 48000));
    ASSERT_GT(pubs.size(), 10u);
    int spans109 = 0;
    int spans110 = 0;
    for (size_t k = 1; k < pubs.size(); ++k) {
        EXPECT_EQ(pubs[k].periods, 1u);
        EXPECT_NEAR(pubs[k].position - pubs[k - 1].position, 3 * 48000.0 / 440, 2);
        spans109 += pubs[k].span == 109 ? 1 : 0;
        spans110 += pubs[k].span == 110 ? 1 : 0;
    }
    EXPECT_GT(spans109, 0);
    EXPECT_GT(spans110, 0);
    EXPECT_EQ(spans109 + spans110, static_cast<int>(pubs.size()) - 1);
}

TEST_F(Detector, ValidDurationZeroMeasuresSignalsWhereEverySampleIsAnExtreme)
{
    toolState.settings.validDuration = 0;
    // Square wave with flat tops and bottoms, 50 samples each: 480 Hz.
    std::vector<int32_t> square(48000);
    for (uint32_t p = 0; p < square.size(); ++p) {
        square[p] = (p / 50) % 2 == 0 ? 12000 : -12000;
    }
    auto pubs = Feed(square);
    ASSERT_FALSE(pubs.empty());
    for (const Publication& p : pubs) {
        EXPECT_DOUBLE_EQ(p.frequencyHz, 480.0);
    }

    // Alternating sign at every sample: the Nyquist frequency.
    SetUp();
    next_ = 0;
    toolState.settings.validDuration = 0;
    std::vector<int32_t> alternating(48000);
    for (uint32_t p = 0; p < alternating.size(); ++p) {
        alternating[p] = p % 2 == 0 ? 9000 : -9000;
    }
    pubs = Feed(alternating);
    ASSERT_FALSE(pubs.empty());
    EXPECT_DOUBLE_EQ(pubs.back().frequencyHz, 24000.0);
}

TEST_F(Detector, VerySlowTonesAreLostPastTheValidDuration)
{
    const auto measured = Feed(Sine(16000, 0.27, 48000 * 20));
    ASSERT_FALSE(measured.empty());
    EXPECT_NEAR(measured.front().frequencyHz, 0.27, 0.001);
    SetUp();
    next_ = 0;
    EXPECT_TRUE(Feed(Sine(16000, 0.26, 48000 * 20)).empty());
}

TEST_F(Detector, PublicationsFollowAPeakNeverATrough)
{
    for (double hz : {50.0, 440.0, 441.0, 1000.0, 18000.0}) {
        SetUp();
        next_ = 0;
        const auto samples = Sine(16000, hz, 48000);
        for (const Publication& p : Feed(samples)) {
            // The judged sample is the one before the publishing position: a non-negative
            // sample after which the signal does not rise.
            const int32_t judged = samples[p.position - 1];
            EXPECT_GE(judged, 0) << hz;
            EXPECT_LE(samples[p.position], judged) << hz;
        }
    }
}

TEST_F(Detector, SpansAcrossThePositionWrapAreExact)
{
    next_ = 0xFFFFFFFFu - 5000;
    const auto pubs = Feed(Sine(16000, 440, 48000));
    ASSERT_GT(pubs.size(), 10u);
    bool crossed = false;
    for (const Publication& p : pubs) {
        EXPECT_DOUBLE_EQ(p.frequencyHz, 440.0);
        EXPECT_EQ(p.span, 2400u);
        crossed = crossed || p.position < 48000;
    }
    EXPECT_TRUE(crossed);
}

TEST_F(Detector, LargestMinCountNeverPublishesAGarbageCount)
{
    // minCount + 1 must not wrap to 0 and let a measurement through with no periods.
    toolState.settings.minCount = 0xFFFFFFFFu;
    EXPECT_TRUE(Feed(Sine(16000, 440, 48000 * 2)).empty());
}

// A tone whose shape changes while it sounds: round(a(p) sin(2 pi f p / 48000)) + offset(p),
// with a(p) = from before `changeAt`, linear to `to` over `fade` samples, then `to`.
struct Change {
    double hz = 440;
    double from = 16000;
    double to = 16000;
    uint32_t changeAt = 48000;
    uint32_t fade = 0;
    double offset = 0;         // added from changeAt on
    double harmonic = 0;       // second harmonic, relative to `to`, from changeAt on
    double negativeScale = 1;  // the negative half scaled from changeAt on
    double sign = 1;
    double phase = 0;          // in periods
};

int32_t ChangeSample(const Change& c, uint32_t p)
{
    double a = c.from;
    if (p >= c.changeAt) {
        const double t = c.fade == 0 ? 1.0 : std::min(1.0, (p - c.changeAt) / double(c.fade));
        a = c.from + (c.to - c.from) * t;
    }
    const double w = 2.0 * std::numbers::pi * c.hz / 48000.0;
    double v = a * std::sin(w * p + 2.0 * std::numbers::pi * c.phase);
    if (p >= c.changeAt) {
        v += c.harmonic * c.to * std::sin(2.0 * (w * p + 2.0 * std::numbers::pi * c.phase));
        v = v < 0 ? v * c.negativeScale : v;
        v += c.offset;
    }
    return static_cast<int32_t>(std::clamp(std::round(c.sign * v), -32768.0, 32767.0));
}

struct Course {
    std::vector<Publication> pubs;
    std::vector<uint32_t> startOvers;
};

// Runs a detector of its own at the defaults over `count` samples of the change.
Course RunChange(const Change& c, uint32_t count)
{
    Course out;
    DetectorState d;
    const ::DetectorSettings s;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t before = d.lastExtremeAt;
        Publication p{};
        if (StepDetector(d, s, i, ChangeSample(c, i), p)) {
            out.pubs.push_back(p);
        }
        if (i - before > s.validDuration && d.lastExtremeAt == i && d.peakMax == 0 &&
            d.troughMin == 0 && d.cycleCount == 0) {
            out.startOvers.push_back(i);
        }
    }
    return out;
}

const Publication* FirstAfter(const Course& course, uint32_t position)
{
    for (const Publication& p : course.pubs) {
        if (p.position > position) {
            return &p;
        }
    }
    return nullptr;
}

struct ChangeCase {
    friend void PrintTo(const ChangeCase& c, std::ostream* os)
    {
        *os << c.name;
    }
    const char* name;
    Change change;
    uint32_t seconds;
    uint32_t lastBefore;    // the last publication before the start-over; 0: not checked
    uint32_t startOver;     // the first start-over after the change; 0: not checked
    uint32_t firstAfter;    // the first publication after it; 0: only its distance is checked
    double secondsToFirst;  // from the change to the first publication after it
    double levelDb;
    size_t fromFirst;       // publications from the first on, to the end; 0: not checked
};

class DetectorAfterAChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(DetectorAfterAChange, ResumesAfterAStartOver)
{
    const ChangeCase& c = GetParam();
    const Course course = RunChange(c.change, c.seconds * 48000);
    uint32_t startOver = 0;
    for (uint32_t at : course.startOvers) {
        if (at > c.change.changeAt) {
            startOver = at;
            break;
        }
    }
    ASSERT_NE(startOver, 0u) << "no start-over after the change";
    if (c.startOver != 0) {
        EXPECT_EQ(startOver, c.startOver);
    }
    const Publication* last = nullptr;
    for (const Publication& p : course.pubs) {
        last = p.position < startOver ? &p : last;
    }
    if (c.lastBefore != 0) {
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->position, c.lastBefore);
    }
    const Publication* first = FirstAfter(course, startOver);
    ASSERT_NE(first, nullptr) << "nothing published after the start-over";
    if (c.firstAfter != 0) {
        EXPECT_EQ(first->position, c.firstAfter);
    }
    EXPECT_NEAR((first->position - c.change.changeAt) / 48000.0, c.secondsToFirst, 0.001);
    EXPECT_DOUBLE_EQ(first->frequencyHz, 440.0);
    EXPECT_NEAR(first->levelDb, c.levelDb, 0.001);
    if (c.fromFirst != 0) {
        const auto index = static_cast<size_t>(first - course.pubs.data());
        EXPECT_EQ(course.pubs.size() - index, c.fromFirst);
    }
}

Change Drop(double from, double to, uint32_t at, uint32_t fade, double sign = 1)
{
    Change c;
    c.from = from;
    c.to = to;
    c.changeAt = at;
    c.fade = fade;
    c.sign = sign;
    return c;
}

Change OffsetStep(double amplitude, double offset, uint32_t at)
{
    Change c = Drop(amplitude, amplitude, at, 0);
    c.offset = offset;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Figures, DetectorAfterAChange,
    ::testing::Values(
        // Down by 3 dB within 5 ms: the troughs stay below the old reference's trigger.
        ChangeCase{"DropByAThird", Drop(22627, 16000, 144000, 240), 10, 144028, 192201, 194756,
                   (194756 - 144000) / 48000.0, -6.228, 109},
        ChangeCase{"DropByAThirdNegated", Drop(22627, 16000, 144000, 240, -1), 10, 0, 0, 194810,
                   (194810 - 144000) / 48000.0, -6.228, 0},
        ChangeCase{"OffsetStep", OffsetStep(16000, 4800, 48000), 8, 0, 0, 98646,
                   (98646 - 48000) / 48000.0, -6.228, 0},
        // Halved at once: both sides are rejected, as before.
        ChangeCase{"Halved", Drop(16000, 8000, 48000, 0), 3, 0, 0, 0, 1.055, -12.249, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No change of level or shape keeps the readings away for longer than a start-over and one
// measurement after it.
TEST(DetectorAfterAChangeSweep, NoGapLongerThanASecondAndAFifth)
{
    std::vector<Change> changes;
    for (double hz : {50.0, 131.0, 440.0, 1000.0, 2500.0, 4000.0}) {
        for (double ratio : {0.6, 0.67, 0.74}) {
            for (uint32_t fade : {0u, 240u, 960u}) {
                for (double phase : {0.0, 0.3, 0.55, 0.8}) {
                    for (double sign : {1.0, -1.0}) {
                        Change c = Drop(20000, 20000 * ratio, 24000, fade, sign);
                        c.hz = hz;
                        c.phase = phase;
                        changes.push_back(c);
                    }
                }
            }
        }
        for (double part : {0.3, 0.35, 0.4}) {
            for (double sign : {1.0, -1.0}) {
                Change offset = OffsetStep(16000, 16000 * part, 24000);
                offset.hz = hz;
                offset.sign = sign;
                changes.push_back(offset);
                Change harmonic = Drop(16000, 16000, 24000, 0, sign);
                harmonic.hz = hz;
                harmonic.harmonic = part;
                changes.push_back(harmonic);
                Change halfSide = Drop(16000, 16000, 24000, 0, sign);
                halfSide.hz = hz;
                halfSide.negativeScale = 1.0 - part;
                changes.push_back(halfSide);
            }
        }
    }
    ASSERT_GT(changes.size(), 400u);

    const uint32_t length = 24000 + 3 * 48000;
    const uint32_t longest = 48000 * 6 / 5;
    for (const Change& c : changes) {
        const Course course = RunChange(c, length);
        uint32_t last = c.changeAt;
        for (const Publication& p : course.pubs) {
            if (p.position > c.changeAt) {
                ASSERT_LE(p.position - last, longest)
                    << c.hz << " Hz, " << c.from << " -> " << c.to << " fade " << c.fade
                    << " offset " << c.offset << " harmonic " << c.harmonic << " negative "
                    << c.negativeScale << " sign " << c.sign << " phase " << c.phase;
                last = p.position;
            }
        }
        ASSERT_LE(length - last, longest)
            << c.hz << " Hz, " << c.from << " -> " << c.to << " fade " << c.fade << " offset "
            << c.offset << " harmonic " << c.harmonic << " negative " << c.negativeScale
            << " sign " << c.sign << " phase " << c.phase;
    }
}

// The block runner is the sample step with its state held in registers: over blocks of any
// size, with the defaults and with other settings, on a tone, a tone that drops, noise,
// silence and a slow sine whose rises outlast the time to a start-over, it must publish exactly
// what the step publishes and be in the same state after every block.
TEST(DetectorBlocks, PublishWhatTheStepPublishes)
{
    std::vector<int32_t> signal = Sine(16000, 440, 48000);
    const std::vector<int32_t> dropped = Sine(11000, 613.7, 60000, 48000);
    signal.insert(signal.end(), dropped.begin(), dropped.end());
    uint32_t seed = 12345;
    for (int k = 0; k < 30000; ++k) {
        seed = seed * 1664525u + 1013904223u;
        signal.push_back(static_cast<int32_t>(seed >> 16) - 32768);
    }
    signal.insert(signal.end(), 70000, 0);
    const std::vector<int32_t> low = Sine(30000, 97.0, 48000);
    signal.insert(signal.end(), low.begin(), low.end());
    // Rising and falling for thousands of samples at a time, so that start-overs fall inside
    // them; it ends partway up one.
    const std::vector<int32_t> slow = Sine(30000, 1.5, 69000);
    signal.insert(signal.end(), slow.begin(), slow.end());
    std::vector<int16_t> samples(signal.begin(), signal.end());

    ::DetectorSettings other;
    other.minCount = 3;
    other.minDuration = 0;
    other.plusTrigger = 0x8000;
    other.minusTrigger = 0xF000;
    other.validDuration = 3000;
    const uint32_t first = 0xFFFFFFFFu - 100000;
    for (const ::DetectorSettings& settings : {::DetectorSettings{}, other}) {
        for (const size_t block : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, samples.size()}) {
            DetectorState d;
            DetectorState stepped;
            std::vector<Publication> got;
            std::vector<Publication> expected;
            for (size_t at = 0; at < samples.size(); at += block) {
                const size_t count = std::min(block, samples.size() - at);
                RunDetector(d, settings, first + static_cast<uint32_t>(at), samples.data() + at,
                            count, [&](const Publication& p) { got.push_back(p); });
                for (size_t k = at; k < at + count; ++k) {
                    Publication p;
                    if (StepDetector(stepped, settings, first + static_cast<uint32_t>(k),
                                     samples[k], p)) {
                        expected.push_back(p);
                    }
                }
                // The state between blocks is the detector's value: it must be the step's.
                ASSERT_EQ(std::memcmp(&d, &stepped, sizeof d), 0)
                    << "blocks of " << block << ", after sample " << at + count;
            }
            ASSERT_GT(expected.size(), 20u);
            ASSERT_EQ(got.size(), expected.size()) << "blocks of " << block;
            for (size_t n = 0; n < got.size(); ++n) {
                EXPECT_EQ(got[n].position, expected[n].position) << "blocks of " << block;
                EXPECT_EQ(got[n].periods, expected[n].periods);
                EXPECT_EQ(got[n].span, expected[n].span);
                EXPECT_EQ(got[n].frequencyHz, expected[n].frequencyHz);
                EXPECT_EQ(got[n].levelDb, expected[n].levelDb);
            }
        }
    }
}

} // namespace
