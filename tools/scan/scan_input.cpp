/*
 * Reads a file, pipe, standard input or bytes in memory through libsndfile and hands out 48 kHz
 * mono 16-bit blocks. Open or OpenMemory must succeed first; both end in Prepare, which chooses
 * the stage and sizes the one read buffer it uses. Next then dispatches on that stage until the
 * input runs out, and Finish stops the threads and records any read error. In the Convert stage
 * two threads run: Decode reads mono floats into decoded_, ConvertAll runs them through soxr into
 * converted_, and NextConverted takes them from there and rounds them. EndedEarly and Failure are
 * meant to be read after Next has returned false.
 */
#include "tools/scan/scan_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/scan/scan_source.h"

namespace {

// The one output rate of every stage; 16-bit PCM already at this rate can skip both rounding and
// conversion.
constexpr int kRate = 48000;
// Interleaved values per read, whatever the channel count: keeps memory constant.
constexpr size_t kBlockValues = 65536;
// The most samples one call of Next hands out.
constexpr size_t kOutBlock = 65536;
// High quality is enough for a steady tone at 44.1 kHz to read exactly what it reads at 48 kHz,
// and costs a fraction of the detector's own time.
constexpr unsigned long kQuality = SOXR_HQ;
// The ratios the converter is asked for; beyond them a file is surely not sound.
constexpr double kMaxRatio = 256.0;

std::string Trimmed(std::string text)
{
    // Drops the trailing dots, spaces and newlines of libsndfile's messages, so that they fit
    // inside the parentheses of the messages built here.
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// ToSample16 for the converter's output, in float arithmetic that vectorises. Scaling by 32768
// is exact, and so is the fraction left after truncating, so rounding half away from zero comes
// out just as lround does. Finite input can still overflow inside the filter: NaN is silence.
void FloatsToSamples16(const float* from, size_t count, int16_t* to)
{
    for (size_t k = 0; k < count; ++k) {
        float x = from[k] * 32768.0f;
        // Written out rather than isnan and clamp, which keep the loop from vectorising.
        x = x != x ? 0.0f : x;
        // Clamping before the cast keeps the conversion to int32_t in range.
        x = x < -32768.0f ? -32768.0f : x > 32767.0f ? 32767.0f : x;
        int32_t whole = static_cast<int32_t>(x);
        const float fraction = x - static_cast<float>(whole);
        // Truncation goes toward zero, so the fraction keeps the sign of x: 2.5 gives 2 plus 1
        // makes 3, and -2.5 gives -2 minus 1 makes -3, which is half away from zero in both
        // directions.
        whole += static_cast<int32_t>(fraction >= 0.5f) - static_cast<int32_t>(fraction <= -0.5f);
        to[k] = static_cast<int16_t>(whole);
    }
}

} // namespace

int16_t ToSample16(double fullScale)
{
    if (std::isnan(fullScale)) {
        return 0;
    }
    // The clamps come before lround, so it only ever sees values whose result fits in 16 bits.
    if (fullScale >= 32767.0) {
        return 32767;
    }
    if (fullScale <= -32768.0) {
        return -32768;
    }
    return static_cast<int16_t>(std::lround(fullScale));
}

SoundInput::~SoundInput()
{
    // The threads use file_ and converter_, so they are joined before either is freed.
    StopThreads();
    if (converter_ != nullptr) {
        soxr_delete(converter_);
    }
    if (file_ != nullptr) {
        sf_close(file_);
    }
    // sf_open_fd was told not to close the descriptor, so it is closed here.
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SoundInput::Open(const std::string& path, uint32_t channel, std::string& error)
{
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    const std::string name = shown + ": ";
    if (standardInput) {
        // A duplicate numbered 3 or above; closing fd_ later leaves descriptor 0 itself open.
        fd_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        // Non-blocking only for the open itself, so that a FIFO cannot hang us before we know
        // what it is.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ < 0) {
        error = name + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        error = name + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = name + "is a directory";
        return false;
    }
    // Only regular files are rejected for size 0: a pipe or terminal reports 0 even when data will
    // come.
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        error = name + "is empty";
        return false;
    }
    if (!standardInput && S_ISFIFO(st.st_mode)) {
        // Read before its writer came, a FIFO would look empty: wait for the writer, as cat
        // does. The first end stays open meanwhile, so that an early writer finds a reader.
        const int waited = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (waited < 0) {
            error = name + std::strerror(errno);
            return false;
        }
        close(fd_);
        fd_ = waited;
    } else if (!standardInput) {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = name + std::strerror(errno);
            return false;
        }
    }
    // A pipe cannot seek, so a FLAC stream there is copied first and read from the copy.
    if (S_ISFIFO(st.st_mode) && PeekPipe(fd_, 4) == "fLaC") {
        std::string why;
        const int spooled = SpoolToTemporaryFile(fd_, why);
        if (spooled < 0) {
            error = name + why;
            return false;
        }
        close(fd_);
        fd_ = spooled;
    }

    // SF_FALSE leaves fd_ ours to close. A null result is handled by Prepare, which reports why.
    file_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
    return Prepare(shown, channel, error);
}

bool SoundInput::OpenMemory(const std::string& name, const void* bytes, size_t size,
                            const SF_INFO* raw, uint32_t channel, std::string& error)
{
    if (size == 0) {
        error = name + ": is empty";
        return false;
    }
    // memory_ is a member because the virtual I/O keeps a pointer to it while reading.
    memory_.bytes = static_cast<const unsigned char*>(bytes);
    memory_.size = static_cast<sf_count_t>(size);
    memory_.offset = 0;
    if (raw != nullptr) {
        // For headerless data libsndfile takes format, rate and channels from info_, so they must
        // be set before the open.
        info_ = *raw;
    }
    SF_VIRTUAL_IO io = MemoryFileIo();
    file_ = sf_open_virtual(&io, SFM_READ, &info_, &memory_);
    return Prepare(name, channel, error);
}

bool SoundInput::Prepare(const std::string& path, uint32_t channel, std::string& error)
{
    const std::string name = path + ": ";
    if (file_ == nullptr) {
        // With no file, sf_error(nullptr) and sf_strerror(nullptr) report the failed open.
        const int code = sf_error(nullptr);
        const std::string why = Trimmed(sf_strerror(nullptr));
        if (code == SF_ERR_UNRECOGNISED_FORMAT) {
            error = name + "not a sound file in a format that can be read (" + why + ")";
        } else if (code == SF_ERR_MALFORMED_FILE) {
            error = name + "corrupt sound file (" + why + ")";
        } else if (code == SF_ERR_UNSUPPORTED_ENCODING) {
            error = name + "unsupported sound encoding (" + why + ")";
        } else {
            error = name + "cannot be read as sound (" + why + ")";
        }
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        error = name + "corrupt sound file (no channels or no sample rate)";
        return false;
    }
    const auto channels = static_cast<uint32_t>(info_.channels);
    // Channel 0 means a mix, so only values above the count are refused: a stereo file accepts 0,
    // 1 and 2.
    if (channel > channels) {
        error = "--channel: " + std::to_string(channel) + " is out of range ('" + path + "' has " +
                std::to_string(channels) + (channels == 1 ? " channel)" : " channels)");
        return false;
    }
    headerOverstates_ = HeaderOverstatesLength(file_);
    if (info_.frames == 0) {
        error = name + "contains no samples" +
                (headerOverstates_ ? " (the header declares more sound than the file holds)" : "");
        return false;
    }
    channel_ = channel;

    // The block is measured in values, not frames: six channels give 10922 frames, so memory stays
    // the same whatever the channel count.
    blockFrames_ = std::max<size_t>(kBlockValues / channels, 1);
    const bool pcm16 = (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    // A mix is never passed through, since averaging has to round; such files go to Round.
    if (info_.samplerate == kRate && pcm16 && (channels == 1 || channel != 0)) {
        stage_ = Stage::PassThrough;
        shorts_.resize(blockFrames_ * channels);
        return true;
    }
    if (info_.samplerate == kRate) {
        stage_ = Stage::Round;
        frames_.resize(blockFrames_ * channels);
        mono_.resize(blockFrames_);
        return true;
    }

    stage_ = Stage::Convert;
    // Example: 44100 Hz gives about 1.088. The limits of 1/256 and 256 allow rates from 187.5 Hz
    // to 12,288,000 Hz.
    ratio_ = static_cast<double>(kRate) / static_cast<double>(info_.samplerate);
    if (ratio_ > kMaxRatio || ratio_ < 1.0 / kMaxRatio) {
        error = name + "sample rate " + std::to_string(info_.samplerate) +
                " Hz cannot be converted to 48000 Hz";
        return false;
    }
    // Low rates make many samples of each frame: read fewer frames so that one block's
    // output stays about a block.
    if (ratio_ > 1.0) {
        // Example: 8000 Hz mono gives a ratio of 6, so 10922 frames are read per block and yield
        // about 65532 samples.
        blockFrames_ = std::max<size_t>(
            std::min(blockFrames_, static_cast<size_t>(static_cast<double>(kOutBlock) / ratio_)),
            1);
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(kQuality, 0);
    soxr_error_t why = nullptr;
    // One channel, because mixing or picking happens before conversion.
    converter_ = soxr_create(info_.samplerate, kRate, 1, &why, &io, &quality, nullptr);
    if (converter_ == nullptr || why != nullptr) {
        error = name + "cannot convert the sample rate (" + (why != nullptr ? why : "?") + ")";
        return false;
    }
    // Exactly one buffer is sized here, and ReadMonoFloat chooses its path by which of them is
    // non-empty. Doubles keep their own path so that values beyond float's range can be caught
    // before narrowing.
    if ((info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
        frames_.resize(blockFrames_ * channels);
        mono_.resize(blockFrames_);
    } else if (pcm16) {
        shorts_.resize(blockFrames_ * channels);
    } else {
        floatFrames_.resize(blockFrames_ * channels);
    }
    return true;
}

void SoundInput::StopThreads()
{
    // Both queues are stopped before the joins, and only started threads are joined, so calling
    // this again, or in stages without threads, does nothing more.
    converted_.Stop();
    decoded_.Stop();
    if (converterThread_.joinable()) {
        converterThread_.join();
    }
    if (decoder_.joinable()) {
        decoder_.join();
    }
}

void SoundInput::Decode()
{
    for (;;) {
        // Taking a spare block reuses memory handed back by ConvertAll through Recycle.
        std::vector<float> block = decoded_.Spare();
        block.resize(blockFrames_);
        const size_t count = ReadMonoFloat(block.data());
        if (count == 0) {
            // Closing the queue is how the converter thread learns the input has ended and asks
            // for the converter's tail.
            decoded_.Close();
            return;
        }
        block.resize(count);
        // Push returning false stops the loop, as it does once StopThreads has run.
        if (!decoded_.Push(std::move(block))) {
            return;
        }
    }
}

void SoundInput::Finish()
{
    // The threads must be done with the file and the converter before their state is read.
    StopThreads();
    // Set before the error is read, so every later call of Next returns false at once.
    finished_ = true;
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        readError_ = Trimmed(sf_strerror(file_));
    }
}

size_t SoundInput::ReadMono()
{
    const sf_count_t got =
        sf_readf_double(file_, frames_.data(), static_cast<sf_count_t>(blockFrames_));
    if (got <= 0) {
        return 0;
    }
    framesRead_ += got;
    const auto count = static_cast<size_t>(got);
    const auto channels = static_cast<size_t>(info_.channels);
    if (channels == 1) {
        std::copy(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count),
                  mono_.begin());
    } else if (channel_ != 0) {
        for (size_t f = 0; f < count; ++f) {
            // channel_ is 1-based here, so channel 2 of a stereo frame is index f * 2 + 1.
            mono_[f] = frames_[f * channels + channel_ - 1];
        }
    } else {
        for (size_t f = 0; f < count; ++f) {
            double sum = 0.0;
            for (size_t c = 0; c < channels; ++c) {
                sum += frames_[f * channels + c];
            }
            // Example: a stereo frame of 0.5 and 0.3 mixes to 0.4.
            mono_[f] = sum / static_cast<double>(channels);
        }
    }
    return count;
}

size_t SoundInput::ReadMonoFloat(float* out)
{
    // 16-bit PCM comes as it is stored, in large reads, and is mixed and scaled in one pass:
    // the same floats as libsndfile's own conversion (a scale by 2^-15 is exact), for less work
    // on the thread that sets the pace.
    if (!shorts_.empty()) {
        const sf_count_t got =
            sf_readf_short(file_, shorts_.data(), static_cast<sf_count_t>(blockFrames_));
        if (got <= 0) {
            return 0;
        }
        framesRead_ += got;
        const auto count = static_cast<size_t>(got);
        const auto channels = static_cast<size_t>(info_.channels);
        const int16_t* in = shorts_.data();
        constexpr float kScale = 1.0f / 32768.0f;
        if (channels == 1) {
            for (size_t f = 0; f < count; ++f) {
                out[f] = static_cast<float>(in[f]) * kScale;
            }
        } else if (channel_ != 0) {
            for (size_t f = 0; f < count; ++f) {
                out[f] = static_cast<float>(in[f * channels + channel_ - 1]) * kScale;
            }
        } else if (channels == 2) {
            for (size_t f = 0; f < count; ++f) {
                // The two shorts are added as int, so 32767 + 32767 cannot overflow before the
                // scale.
                out[f] = static_cast<float>(in[2 * f] + in[2 * f + 1]) * (0.5f * kScale);
            }
        } else {
            const auto divisor = static_cast<float>(channels);
            for (size_t f = 0; f < count; ++f) {
                // A 32-bit sum holds the total of any channel count libsndfile can report.
                int32_t sum = 0;
                for (size_t c = 0; c < channels; ++c) {
                    sum += in[f * channels + c];
                }
                out[f] = static_cast<float>(sum) / divisor * kScale;
            }
        }
        return count;
    }
    // The filter must only ever see finite values, or one bad sample poisons its neighbours.
    if (!floatFrames_.empty()) {
        const sf_count_t got =
            sf_readf_float(file_, floatFrames_.data(), static_cast<sf_count_t>(blockFrames_));
        if (got <= 0) {
            return 0;
        }
        framesRead_ += got;
        const auto count = static_cast<size_t>(got);
        const auto channels = static_cast<size_t>(info_.channels);
        const float* in = floatFrames_.data();
        if (channels == 1) {
            std::copy(in, in + count, out);
        } else if (channel_ != 0) {
            for (size_t f = 0; f < count; ++f) {
                out[f] = in[f * channels + channel_ - 1];
            }
        } else if (channels == 2) {
            for (size_t f = 0; f < count; ++f) {
                out[f] = (in[2 * f] + in[2 * f + 1]) * 0.5f;
            }
        } else {
            for (size_t f = 0; f < count; ++f) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c) {
                    sum += in[f * channels + c];
                }
                out[f] = sum / static_cast<float>(channels);
            }
        }
        for (size_t f = 0; f < count; ++f) {
            if (!std::isfinite(out[f])) {
                // +inf becomes 1.0, -inf becomes -1.0 and NaN becomes 0, so each bad value stays
                // in full scale.
                out[f] = std::isnan(out[f]) ? 0.0f : out[f] > 0 ? 1.0f : -1.0f;
            }
        }
        return count;
    }

    // Doubles are mixed as doubles: one beyond float's range counts as an infinity.
    const size_t count = ReadMono();
    for (size_t f = 0; f < count; ++f) {
        double v = mono_[f];
        if (std::isnan(v)) {
            v = 0.0;
        } else if (std::fabs(v) > static_cast<double>(FLT_MAX)) {
            v = v > 0 ? 1.0 : -1.0;
        }
        out[f] = static_cast<float>(v);
    }
    return count;
}

bool SoundInput::Convert(const float* from, size_t count, std::vector<float>& out)
{
    // The expected output plus 4096 values of headroom; example: 1000 frames at ratio 1.088 ask
    // for 5184.
    out.resize(static_cast<size_t>(static_cast<double>(count) * ratio_) + 4096);
    size_t made = 0;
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
            failure_ = why;
            return false;
        }
        taken += used;
        made += more;
        const bool full = made == out.size();
        // When flushing, the loop ends only once a call gives nothing and did not fill the buffer,
        // since a full buffer may leave tail behind. Otherwise it ends once all input is taken.
        if (count == 0 ? more == 0 && !full : taken == count) {
            out.resize(made);
            return true;
        }
        // A call that neither took nor gave anything, with room to give, would otherwise loop
        // forever.
        if (used == 0 && more == 0 && !full) {
            failure_ = "the rate converter stopped taking samples";
            return false;
        }
    }
}

void SoundInput::ConvertAll()
{
    std::vector<float> in;
    for (;;) {
        // Pop returns false once the decoder has closed its queue; that turn flushes the converter
        // instead.
        const bool more = decoded_.Pop(in);
        std::vector<float> out = converted_.Spare();
        if (!(more ? Convert(in.data(), in.size(), out) : Convert(nullptr, 0, out))) {
            // Closing on failure lets NextConverted's Pop return false, so the stream ends and
            // failure_ can be read.
            converted_.Close();
            return;
        }
        decoded_.Recycle(std::move(in));
        in = {};
        // Blocks the converter returned empty are not queued, so NextConverted is never handed an
        // empty block.
        if (!out.empty() && !converted_.Push(std::move(out))) {
            return;
        }
        if (!more) {
            converted_.Close();
            return;
        }
    }
}

bool SoundInput::Next(std::vector<int16_t>& out)
{
    // Cleared first, so that `out` is empty whenever false is returned.
    out.clear();
    if (finished_) {
        return false;
    }
    switch (stage_) {
    case Stage::PassThrough:
        return NextPassThrough(out);
    case Stage::Round:
        return NextRounded(out);
    case Stage::Convert:
        return NextConverted(out);
    }
    return false;
}

bool SoundInput::NextPassThrough(std::vector<int16_t>& out)
{
    const sf_count_t got =
        sf_readf_short(file_, shorts_.data(), static_cast<sf_count_t>(blockFrames_));
    if (got <= 0) {
        Finish();
        return false;
    }
    framesRead_ += got;
    const auto count = static_cast<size_t>(got);
    const auto channels = static_cast<size_t>(info_.channels);
    if (channels == 1) {
        out.assign(shorts_.begin(), shorts_.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
        out.resize(count);
        for (size_t f = 0; f < count; ++f) {
            // With more than one channel, Prepare only chose this stage when channel_ is 1 or
            // above, so the index never goes below 0.
            out[f] = shorts_[f * channels + channel_ - 1];
        }
    }
    return true;
}

bool SoundInput::NextRounded(std::vector<int16_t>& out)
{
    const size_t count = ReadMono();
    if (count == 0) {
        Finish();
        return false;
    }
    out.resize(count);
    for (size_t f = 0; f < count; ++f) {
        // Example: a full-scale 1.0 becomes 32768 and is clipped to 32767.
        out[f] = ToSample16(mono_[f] * 32768.0);
    }
    return true;
}

bool SoundInput::NextConverted(std::vector<int16_t>& out)
{
    // The threads start on the first call, so an input that is opened but never read starts none.
    if (!threadsStarted_) {
        threadsStarted_ = true;
        decoder_ = std::thread([this] { Decode(); });
        converterThread_ = std::thread([this] { ConvertAll(); });
    }
    // A while, not an if, so that it moves on to the next block whenever the current one is used
    // up.
    while (convertedUsed_ == convertedBlock_.size()) {
        converted_.Recycle(std::move(convertedBlock_));
        convertedBlock_ = {};
        convertedUsed_ = 0;
        if (!converted_.Pop(convertedBlock_)) {
            Finish();
            return false;
        }
    }
    // Hands out at most kOutBlock samples, even from a larger converted block.
    const size_t take = std::min(kOutBlock, convertedBlock_.size() - convertedUsed_);
    out.resize(take);
    FloatsToSamples16(convertedBlock_.data() + convertedUsed_, take, out.data());
    convertedUsed_ += take;
    return true;
}

const char* ConverterName()
{
    return soxr_version();
}

double SoundInput::DeclaredSeconds() const
{
    // libsndfile reports SF_COUNT_MAX when the length is unknown, as for a pipe. Example:
    // 2,646,000 frames at 44100 Hz is 60 s.
    if (info_.frames == SF_COUNT_MAX || info_.frames < 0) {
        return -1.0;
    }
    return static_cast<double>(info_.frames) / static_cast<double>(info_.samplerate);
}

double SoundInput::Progress() const
{
    if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX) {
        return 0.0;
    }
    const double share = static_cast<double>(framesRead_) / static_cast<double>(info_.frames);
    // Capped at 1 because more frames can be read than the header declared.
    return share > 1.0 ? 1.0 : share;
}

double SoundInput::SecondsRead() const
{
    // Counted in the file's own rate, before any conversion.
    return static_cast<double>(framesRead_) / static_cast<double>(info_.samplerate);
}

std::string SoundInput::EndedEarly() const
{
    // Checks are taken in order: a read error first, then a short count against the header, then
    // the header's overstatement found at open.
    if (!readError_.empty()) {
        return readError_;
    }
    if (info_.frames != SF_COUNT_MAX && framesRead_ < info_.frames) {
        return "the header declares " + std::to_string(info_.frames) + " sample frames, " +
               std::to_string(framesRead_.load()) + " could be read";
    }
    if (headerOverstates_) {
        return "the header declares more sound than the file holds";
    }
    return {};
}
