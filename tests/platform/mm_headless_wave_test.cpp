// Wave input under conditions only the headless host can stage: formats we refuse, no device,
// refused buffers, a device that goes away and comes back, a position near the 2^32 wrap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/multimedia.h"
#include "platform/portable/hosts/headless/call_log.h"
#include "platform/portable/hosts/headless/headless_sound.h"
#include "tests/platform/mm_ring_probe.h"

namespace {

// The one format the headless host opens: PCM, mono, 48 kHz, 16 bits, so block align is 2 bytes
// and the byte rate 48000 × 2 = 96000; the tests derive their sample counts from it, 480 samples
// per 10 ms.
const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};

// Each test starts with no device, default inputs and an empty call log, and ResetSound after it
// closes anything a failed test left open, so no test sees another's state.
class HeadlessWaveIn : public ::testing::Test {
  protected:
    void SetUp() override
    {
        headless::ResetSound();
        headless::ClearCallLog();
    }
    void TearDown() override
    {
        headless::ResetSound();
    }
};

// Asks in samples; EXPECT rather than ASSERT because an ASSERT cannot return from a function that
// returns a value, so a failed call is reported and the test goes on with whatever the field
// holds.
DWORD Position(HWAVEIN wave)
{
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    EXPECT_EQ(waveInGetPosition(wave, &time, sizeof time), MMSYSERR_NOERROR);
    return time.u.sample;
}

TEST_F(HeadlessWaveIn, OpensOnlyFortyEightKilohertzMonoSixteenBitPcm)
{
    struct Case {
        const char* what;
        WAVEFORMATEX format;
    };
    // The first four are consistent formats of another kind; the last two break only the
    // arithmetic between block align, byte rate and kFormat's fields.
    const Case refused[] = {
        {"44.1 kHz", {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0}},
        {"stereo", {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}},
        {"8-bit", {WAVE_FORMAT_PCM, 1, 48000, 48000, 1, 8, 0}},
        {"float", {3, 1, 48000, 192000, 4, 32, 0}},
        {"wrong block align", {WAVE_FORMAT_PCM, 1, 48000, 96000, 4, 16, 0}},
        {"wrong byte rate", {WAVE_FORMAT_PCM, 1, 48000, 48000, 2, 16, 0}},
    };
    for (const Case& c : refused) {
        // Something not null, to see that a refused open clears it.
        HWAVEIN wave = reinterpret_cast<HWAVEIN>(uintptr_t{0x40});
        EXPECT_EQ(waveInOpen(&wave, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT)
            << c.what;
        EXPECT_EQ(wave, nullptr) << c.what;
        // A refused format must not leave the device half open, or the next open would find it
        // taken.
        EXPECT_FALSE(headless::SoundIsOpen()) << c.what;
    }
    // cbSize means nothing for PCM.
    WAVEFORMATEX withExtra = kFormat;
    withExtra.cbSize = 22;
    HWAVEIN wave = nullptr;
    // Device number 0 opens as well as the mapper when one input is present.
    ASSERT_EQ(waveInOpen(&wave, 0, &withExtra, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(wave, nullptr);
    EXPECT_EQ(waveInClose(wave), MMSYSERR_NOERROR);
}

TEST_F(HeadlessWaveIn, OpenFailsWithoutAHandle)
{
    HWAVEIN wave = nullptr;
    const struct {
        const char* what;
        bool present;
        UINT device;
        MMRESULT expected;
    } cases[] = {
        {"no input device", false, WAVE_MAPPER, MMSYSERR_NODRIVER},
        {"no such device", true, 3, MMSYSERR_BADDEVICEID},
    };
    for (const auto& c : cases) {
        headless::SetInputDevicePresent(c.present);
        // Set again on each pass, because the pass before has already written null into it.
        wave = reinterpret_cast<HWAVEIN>(uintptr_t{0x40});
        EXPECT_EQ(waveInOpen(&wave, c.device, &kFormat, 0, 0, CALLBACK_NULL), c.expected) << c.what;
        EXPECT_EQ(wave, nullptr) << c.what;
    }
    // The null checks run with the device present, so only the bad pointer can be the cause.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&wave, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);

    // One device at a time.
    headless::SetInputDevicePresent(true);
    HWAVEIN first = nullptr;
    ASSERT_EQ(waveInOpen(&first, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // While one handle is open a second open is refused with MMSYSERR_ALLOCATED and still writes
    // null.
    EXPECT_EQ(waveInOpen(&wave, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(wave, nullptr);
    EXPECT_EQ(waveInClose(first), MMSYSERR_NOERROR);
    // A handle from before stays dead after the next open.
    HWAVEIN second = nullptr;
    ASSERT_EQ(waveInOpen(&second, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInStart(first), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(second), MMSYSERR_NOERROR);
}

// Three named inputs: listed in order, names cut to what the caps hold, each opened by its
// number under its whole name, and the numbers past them refused.
TEST_F(HeadlessWaveIn, ListsNamedInputsAndOpensTheOneAskedFor)
{
    // 47 bytes, so it is cut to the 31 bytes a caps name can hold besides its terminator.
    const std::string longName = "Interface with a name longer than the caps hold";
    headless::SetInputDevices({"USB Audio Interface", "Second microphone", longName});
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    const std::string listed[] = {"USB Audio Interface", "Second microphone",
                                  longName.substr(0, 31)};
    for (UINT id = 0; id < 3; id++) {
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), listed[id]);
        EXPECT_EQ(caps.wChannels, 1);
        EXPECT_NE(caps.dwFormats & static_cast<DWORD>(WAVE_FORMAT_48M16), 0u);

        HWAVEIN wave = nullptr;
        ASSERT_EQ(waveInOpen(&wave, id, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        // The host opens by the whole name even though the caps showed it cut.
        EXPECT_EQ(headless::OpenedInput(), id == 2 ? longName : listed[id]);
        ASSERT_EQ(waveInClose(wave), MMSYSERR_NOERROR);
    }
    HWAVEIN wave = nullptr;
    ASSERT_EQ(waveInOpen(&wave, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Opened through the mapper, no particular input is named.
    EXPECT_EQ(headless::OpenedInput(), "");
    ASSERT_EQ(waveInClose(wave), MMSYSERR_NOERROR);

    WAVEINCAPSA caps{};
    // 3 is the first number past the list, 1000 one far past it; neither may leave a device open.
    for (UINT bad : {3u, 1000u}) {
        EXPECT_EQ(waveInGetDevCapsA(bad, &caps, sizeof caps), MMSYSERR_BADDEVICEID) << bad;
        EXPECT_EQ(waveInOpen(&wave, bad, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID)
            << bad;
        EXPECT_EQ(wave, nullptr);
        EXPECT_FALSE(headless::SoundIsOpen());
    }
    EXPECT_EQ(waveInGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
    // A size one byte short of WAVEINCAPSA is refused like a null pointer.
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);

    headless::SetInputDevicePresent(false);
    // With no device present the count is 0 even though names are still set.
    EXPECT_EQ(waveInGetNumDevs(), 0u);
}

// The mapper names the host's default input by its number in the list; with no default the
// host can tell (or none listed), it names none.
TEST_F(HeadlessWaveIn, MapperNamesTheDefaultInputByItsNumber)
{
    // The mapper's number turned into a handle, since waveInMessage takes a handle.
    const HWAVEIN mapper = reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(WAVE_MAPPER));
    const auto preferred = [&](DWORD& id) {
        // Preset to 7 so the check sees whether the call wrote it: 0 on success, untouched on
        // failure.
        DWORD flags = 7;
        const MMRESULT result =
            waveInMessage(mapper, DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&id),
                          reinterpret_cast<DWORD_PTR>(&flags));
        EXPECT_EQ(flags, result == MMSYSERR_NOERROR ? 0u : 7u);
        return result;
    };
    headless::SetInputDevices({"USB Audio Interface", "Second microphone", "Line in"});
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    // Preset so that the 0 expected next is shown to be written by the call.
    DWORD id = 99;
    ASSERT_EQ(preferred(id), MMSYSERR_NOERROR);
    // Before any default is set the answer is number 0.
    EXPECT_EQ(id, 0u);

    headless::SetDefaultInput("Line in");
    // Listing again before each question, because a number names an input as last listed.
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    ASSERT_EQ(preferred(id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 2u);

    // A default that names no listed input gets no number at all.
    headless::SetDefaultInput("Gone");
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    EXPECT_EQ(preferred(id), MMSYSERR_NODRIVER);
    headless::SetInputDevicePresent(false);
    ASSERT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(preferred(id), MMSYSERR_NODRIVER);

    // The message with null out-pointers is a bad parameter; any other message, or a null handle
    // that is not the mapper, is not supported.
    EXPECT_EQ(waveInMessage(mapper, DRVM_MAPPER_PREFERRED_GET, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInMessage(mapper, DRVM_MAPPER_PREFERRED_GET + 1, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveInMessage(nullptr, DRVM_MAPPER_PREFERRED_GET, 0, 0), MMSYSERR_NOTSUPPORTED);
}

// Long names are cut at a whole character, so that a name shown stays valid UTF-8: each name
// below has a character of 2, 3 or 4 bytes across the 31st byte.
TEST_F(HeadlessWaveIn, CutsLongNamesBetweenCharacters)
{
    // 29 bytes of padding put the 31-byte cut at the 30th and 31st bytes of the names below.
    const std::string base(29, 'a');
    const struct {
        std::string name;
        std::string listed;
    } cases[] = {
        {base + "x\u00e9tail", base + "x"},        // é: bytes 31 and 32
        {base + "\u00e9tail", base + "\u00e9"},     // é: bytes 30 and 31, kept whole
        {base + "\u20ac\u20ac", base},              // €: bytes 30 to 32
        {base + "x\U0001F3B8", base + "x"},        // a 4-byte character from byte 31
        {base + "xy\u00e9", base + "xy"},          // starts past the cut
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        names.push_back(c.name);
    }
    headless::SetInputDevices(names);
    ASSERT_EQ(waveInGetNumDevs(), std::size(cases));
    for (UINT id = 0; id < std::size(cases); id++) {
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), cases[id].listed) << "input " << id;
    }
}

// The list changes after the caller looked: a number names what it was told until it lists
// again, and an input gone by then does not open.
TEST_F(HeadlessWaveIn, NumbersNameTheInputsAsLastListed)
{
    headless::SetInputDevices({"First", "Second", "Third"});
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    // The host's list shrinks, but the caller has not listed again since seeing three.
    headless::SetInputDevices({"Third"});

    WAVEINCAPSA caps{};
    // Number 2 still names the third input as the caller was last told.
    ASSERT_EQ(waveInGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), "Third");
    HWAVEIN wave = nullptr;
    // Number 1 named "Second", which is gone by now, so the open fails and writes null.
    EXPECT_EQ(waveInOpen(&wave, 1, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(wave, nullptr);
    ASSERT_EQ(waveInOpen(&wave, 2, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(headless::OpenedInput(), "Third");
    ASSERT_EQ(waveInClose(wave), MMSYSERR_NOERROR);

    // Listing again renumbers: one input, now number 0, and 2 is past the end.
    ASSERT_EQ(waveInGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), "Third");
}

TEST_F(HeadlessWaveIn, RefusedBufferIsNotQueuedAndTheNextOfferIsTaken)
{
    HWAVEIN wave = nullptr;
    ASSERT_EQ(waveInOpen(&wave, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // 4096 samples of 7 fill the 8192-byte buffer, so a 7 left in place shows nothing was recorded
    // into it.
    std::vector<int16_t> data(4096, 7);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = 8192;
    ASSERT_EQ(waveInPrepareHeader(wave, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(wave), MMSYSERR_NOERROR);
    headless::SetSignal([](uint64_t) { return int16_t{1000}; });

    // The next two offers of a buffer are refused.
    headless::RefuseBuffers(2);
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(waveInAddBuffer(wave, &header, sizeof header), MMSYSERR_NOERROR) << i;
        EXPECT_EQ(header.dwFlags & static_cast<DWORD>(WHDR_INQUEUE), 0u) << i;
        headless::Advance(10);
        // With no buffer queued, 10 ms pass without moving the position: it counts only samples
        // recorded into buffers.
        EXPECT_EQ(Position(wave), 0u) << i;
        EXPECT_EQ(data[0], 7) << i;
    }
    ASSERT_EQ(waveInAddBuffer(wave, &header, sizeof header), MMSYSERR_NOERROR);
    headless::Advance(10);
    // Accepted, the buffer takes 10 ms of sound, 480 samples of the constant signal.
    EXPECT_EQ(Position(wave), 480u);
    EXPECT_EQ(data[0], 1000);
    // Reset hands back the queued buffer before its header is unprepared.
    EXPECT_EQ(waveInReset(wave), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(wave, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(wave), MMSYSERR_NOERROR);
}

// A microphone unplugged and plugged back: the handle stays usable, nothing is recorded in
// between, and recording goes on into the same queued buffers.
TEST_F(HeadlessWaveIn, DeviceThatGoesAwayAndComesBackResumesIntoTheQueuedBuffers)
{
    HWAVEIN wave = nullptr;
    ASSERT_EQ(waveInOpen(&wave, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Two buffers of 4096 samples back to back in one vector, so their contents can be read as one
    // run; only the first is queued before starting.
    std::vector<int16_t> data(2 * 4096);
    WAVEHDR headers[2] = {};
    for (int k = 0; k < 2; k++) {
        headers[k].lpData = reinterpret_cast<LPSTR>(data.data() + k * 4096);
        headers[k].dwBufferLength = 8192;
        ASSERT_EQ(waveInPrepareHeader(wave, &headers[k], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInAddBuffer(wave, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(wave), MMSYSERR_NOERROR);
    headless::SupplySamples(Ramp(48000));

    headless::Advance(20);
    // 20 ms at 48 kHz is 960 samples.
    EXPECT_EQ(Position(wave), 960u);

    headless::SetInputDevicePresent(false);
    headless::Advance(50);
    // While the device is away the position stands still, even once a second buffer is queued.
    EXPECT_EQ(Position(wave), 960u);
    EXPECT_EQ(waveInAddBuffer(wave, &headers[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    headless::Advance(50);
    EXPECT_EQ(Position(wave), 960u);

    headless::SetInputDevicePresent(true);
    headless::Advance(60);
    // 60 ms after the return adds 2880 samples, 3840 in all, still short of the first buffer's
    // 4096.
    EXPECT_EQ(Position(wave), 960u + 2880);
    // Recording continues right where it stopped, with the sound heard after the return;
    // the 100 ms of sound while the device was away are gone.
    EXPECT_EQ(data[959], Ramp(1, 959)[0]);
    // Away for 50 + 50 ms, so the sample recorded next is the ramp's value 4800 samples further
    // on.
    EXPECT_EQ(data[960], Ramp(1, 960 + 4800)[0]);
    EXPECT_EQ(headers[0].dwFlags & static_cast<DWORD>(WHDR_DONE), 0u);
    headless::Advance(100);
    // 100 ms would be 4800 more samples, but the two queued buffers hold only 8192, so the
    // position stops there.
    EXPECT_EQ(Position(wave), 8192u);
    EXPECT_EQ(data[4095], Ramp(1, 4095 + 4800)[0]);
    // The run goes on from the first buffer into the second without a gap, with the same 4800
    // offset.
    EXPECT_EQ(data[4096], Ramp(1, 4096 + 4800)[0]);
    EXPECT_NE(headers[1].dwFlags & static_cast<DWORD>(WHDR_DONE), 0u);

    EXPECT_EQ(waveInReset(wave), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(wave), MMSYSERR_NOERROR);
}

TEST_F(HeadlessWaveIn, StartPositionMustBeAWholeRing)
{
    // Neither 4096 nor 0xFFFFFFFF is a whole number of rings and both are refused; 0xFFFFC000 is
    // 2^32 − 0x4000 and is taken.
    EXPECT_FALSE(headless::SetStartPosition(4096));
    EXPECT_FALSE(headless::SetStartPosition(0xFFFFFFFFu));
    ASSERT_TRUE(headless::SetStartPosition(0xFFFFC000u));
    RingProbe probe;
    ASSERT_EQ(ProbeOpen(probe), MMSYSERR_NOERROR);
    // A device opened afterwards begins at that position.
    EXPECT_EQ(Position(probe.wave), 0xFFFFC000u);
    ProbeClose(probe);
}

// A whole ring run across the 2^32 wrap of the position keeps every sample at its place.
TEST_F(HeadlessWaveIn, RingKeepsSamplesInPlaceAcrossThePositionWrap)
{
    // Unsigned wrap puts the start two rings before 2^32, so the position crosses zero during the
    // run.
    ASSERT_TRUE(headless::SetStartPosition(0u - 2 * RingProbe::kRing));
    // Each sample is the low 16 bits of its index, so the probe can check every sample against its
    // place.
    headless::SetSignal([](uint64_t i) { return static_cast<int16_t>(static_cast<uint16_t>(i)); });
    RingProbe probe;
    probe.ramp = true;
    ASSERT_EQ(ProbeOpen(probe), MMSYSERR_NOERROR);
    const UINT timer =
        timeSetEvent(10, 10, ProbeTimer, reinterpret_cast<DWORD_PTR>(&probe), TIME_PERIODIC);
    ASSERT_NE(timer, 0u);
    for (int i = 0; i < 200; i++) {
        headless::StepTimer();
    }
    ASSERT_EQ(timeKillEvent(timer), MMSYSERR_NOERROR);
    ProbeClose(probe);
    // 199 × 480 samples past the start, minus two rings, computed modulo 2^32: the position after
    // the wrap.
    EXPECT_EQ(probe.devicePosition, 199u * 480 - 2 * RingProbe::kRing);
    EXPECT_EQ(probe.breaks.load(), 0u) << "first break at " << probe.firstBreakAt.load();
    // The samples analysed trail the position by 4096.
    EXPECT_EQ(probe.analysed.load(), 199u * 480 - 4096);
    EXPECT_EQ(probe.refusals.load(), 0u);
}

// A tick that comes 150 ms late finds the device 150 ms further on, with nothing lost: the
// buffers handed over hold at least 8192 samples (170 ms) beyond the position.
TEST_F(HeadlessWaveIn, LateTickFindsEverySampleRecorded)
{
    headless::SetSignal([](uint64_t i) { return static_cast<int16_t>(static_cast<uint16_t>(i)); });
    RingProbe probe;
    probe.ramp = true;
    ASSERT_EQ(ProbeOpen(probe), MMSYSERR_NOERROR);
    const UINT timer =
        timeSetEvent(10, 10, ProbeTimer, reinterpret_cast<DWORD_PTR>(&probe), TIME_PERIODIC);
    ASSERT_NE(timer, 0u);
    for (int i = 0; i < 100; i++) {
        headless::StepTimer();
    }
    const uint32_t ticks = probe.ticks.load();
    const uint32_t before = probe.devicePosition;
    // Only one tick fires across the 150 ms, and the position has moved 150 × 48 = 7200 samples
    // meanwhile.
    headless::Advance(150);
    EXPECT_EQ(probe.ticks.load(), ticks + 1);
    EXPECT_EQ(probe.devicePosition, before + 7200);
    for (int i = 0; i < 50; i++) {
        headless::StepTimer();
    }
    ASSERT_EQ(timeKillEvent(timer), MMSYSERR_NOERROR);
    ProbeClose(probe);
    EXPECT_EQ(probe.breaks.load(), 0u) << "first break at " << probe.firstBreakAt.load();
    EXPECT_EQ(probe.refusals.load(), 0u);
}

TEST_F(HeadlessWaveIn, PositionAnswersInTheUnitAsked)
{
    HWAVEIN wave = nullptr;
    ASSERT_EQ(waveInOpen(&wave, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<int16_t> data(4096);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = 8192;
    ASSERT_EQ(waveInPrepareHeader(wave, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(wave, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(wave), MMSYSERR_NOERROR);
    // 30 ms at 48 kHz: 1440 samples, 2880 bytes at 2 bytes a sample.
    headless::Advance(30);

    const struct {
        UINT asked;
        UINT answered;
        DWORD value;
    } cases[] = {
        {TIME_SAMPLES, TIME_SAMPLES, 1440},
        {TIME_BYTES, TIME_BYTES, 2880},
        {TIME_MS, TIME_MS, 30},
        {0x0020, TIME_SAMPLES, 1440}, // a unit we do not keep: answered in samples
    };
    for (const auto& c : cases) {
        MMTIME time{};
        time.wType = c.asked;
        EXPECT_EQ(waveInGetPosition(wave, &time, sizeof time), MMSYSERR_NOERROR);
        // For the unit the host does not keep, wType is rewritten to say what the answer is in.
        EXPECT_EQ(time.wType, c.answered) << c.asked;
        EXPECT_EQ(time.u.sample, c.value) << c.asked;
    }
    MMTIME time{};
    // A size one byte short, or no MMTIME at all, is a bad parameter.
    EXPECT_EQ(waveInGetPosition(wave, &time, sizeof time - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetPosition(wave, nullptr, sizeof time), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInReset(wave), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(wave), MMSYSERR_NOERROR);
}

TEST_F(HeadlessWaveIn, EveryCallIsLoggedInOrder)
{
    RingProbe probe;
    ASSERT_EQ(ProbeOpen(probe), MMSYSERR_NOERROR);
    ProbeTick(probe);
    ProbeClose(probe);
    // The whole sequence must match exactly, so an extra, missing or reordered call in the probe's
    // open, tick or close fails here; the four prepares and unprepares are one per header.
    const std::vector<std::string> expected = {
        "waveInOpen",
        "waveInPrepareHeader",
        "waveInPrepareHeader",
        "waveInPrepareHeader",
        "waveInPrepareHeader",
        "waveInReset",
        "waveInGetPosition",
        "waveInStart",
        "waveInGetPosition",
        "waveInAddBuffer",
        "waveInStop",
        "waveInReset",
        "waveInUnprepareHeader",
        "waveInUnprepareHeader",
        "waveInUnprepareHeader",
        "waveInUnprepareHeader",
        "waveInClose",
    };
    EXPECT_EQ(headless::CallLog(), expected);
}

TEST_F(HeadlessWaveIn, ResetSoundClosesWhatATestLeftOpen)
{
    RingProbe probe;
    ASSERT_EQ(ProbeOpen(probe), MMSYSERR_NOERROR);
    ProbeTick(probe);
    ASSERT_TRUE(headless::SoundIsOpen());
    headless::ResetSound();
    EXPECT_FALSE(headless::SoundIsOpen());
    // The probe's handle is dead after the reset.
    EXPECT_EQ(waveInStart(probe.wave), MMSYSERR_INVALHANDLE);
    // The header handed over before is left alone: its memory may already be gone.
    EXPECT_NE(probe.headers[0].dwFlags & static_cast<DWORD>(WHDR_INQUEUE), 0u);
    // A fresh open works after the reset, so the reset leaves the host ready for the next test.
    RingProbe again;
    ASSERT_EQ(ProbeOpen(again), MMSYSERR_NOERROR);
    ProbeClose(again);
}

TEST_F(HeadlessWaveIn, UnsupportedOpenFlagsFailLoudlyInDebugBuilds)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The flag value that Windows defines as CALLBACK_FUNCTION, which the host does not serve.
    constexpr DWORD kCallbackFunction = 0x00030000;
    HWAVEIN wave = nullptr;
    MMRESULT result = MMSYSERR_NOERROR;
    // In a debug build the call must die with a message naming CALLBACK_NULL and runs only in the
    // death test's child, so result and wave here stay as set above; in a release build it runs
    // here and must fail with MMSYSERR_INVALFLAG.
    EXPECT_DEBUG_DEATH(result = waveInOpen(&wave, WAVE_MAPPER, &kFormat, 0, 0, kCallbackFunction),
                       "CALLBACK_NULL");
#ifdef NDEBUG
    EXPECT_EQ(result, MMSYSERR_INVALFLAG);
#else
    EXPECT_EQ(result, MMSYSERR_NOERROR);
#endif
    // In neither build does a handle come back.
    EXPECT_EQ(wave, nullptr);
}

} // namespace
