#include "tools/scan/input/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "tools/scan/system/system.h"

namespace {

constexpr int kIoBuffer = 1 << 16;
// Bytes a read takes until the first packet is out. WAV's demuxer searches whatever its buffer
// holds at the first packet for compressed sound carried as 16-bit samples; a full buffer costs
// more than a short file's whole sound.
constexpr int kOpeningRead = 1 << 12;
// Bytes of packets that a stream's codec is recognised from, once the streams are known.
constexpr int64_t kProbeBytes = 1 << 9;
// The most bytes of packet index kept.
constexpr unsigned kIndexBytes = 1 << 12;
// Bytes of WAV per packet.
constexpr int64_t kWavPacket = 1 << 16;
// Enough for the chunks ahead of a WAV's or AIFF's sound.
constexpr size_t kHeadBytes = 1 << 16;
// Damage reported line by line up to here; the rest is counted.
constexpr int kDamageLines = 10;
// Errors in a row after which a decoder is taken to be stuck.
constexpr int kStuckErrors = 10000;

// The decoder working on this thread, which FFmpeg's log lines belong to.
thread_local Decoder* tWorking = nullptr;

class Working {
  public:
    explicit Working(Decoder* d) : previous_(tWorking)
    {
        tWorking = d;
    }
    ~Working()
    {
        tWorking = previous_;
    }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

  private:
    Decoder* previous_;
};

std::string Trimmed(std::string text)
{
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == ' ' || text.back() == '.' || text.back() == '\r')) {
        text.pop_back();
    }
    // FFmpeg's lines start with "[name @ 0x...] ": the address helps nobody.
    if (const size_t at = text.find(" @ 0x"); text.rfind('[', 0) == 0 && at != std::string::npos) {
        const size_t close = text.find("] ", at);
        if (close != std::string::npos) {
            text = text.substr(1, at - 1) + ": " + text.substr(close + 2);
        }
    }
    return text;
}

void LogLine(void* object, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING || (tWorking == nullptr && level > AV_LOG_FATAL)) {
        return; // quiet, as the tool is: only problems count
    }
    char line[1024];
    int prefix = 0;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    if (level <= AV_LOG_FATAL) {
        // FFmpeg ends the process right after these (a failed assertion): this line is the only
        // word of why, so it goes out now rather than to a report that will never come.
        std::fprintf(stderr, "%s: FFmpeg: %s\n",
                     tWorking != nullptr ? tWorking->Name().c_str() : "tovalisk-scan",
                     Trimmed(line).c_str());
        std::fflush(stderr);
        return;
    }
    tWorking->Log(level, line);
}

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string Seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// Raw samples (PCM in all its forms): they need no decoding worth the name, and their headers
// say all there is to know.
bool IsRawSamples(AVCodecID id)
{
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

uint32_t Le32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Be32(const unsigned char* p)
{
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

// The demuxer for the commonest files, told by their first bytes: FFmpeg's own probe runs every
// demuxer's test over the start of the file, which costs more than a short WAV's whole sound.
// The bytes are read through `io` and given back (a seek within its buffer, also on a pipe).
// Anything else is left to the probe.
const AVInputFormat* KnownFormat(AVIOContext* io)
{
    unsigned char head[12] = {};
    const int got = avio_read(io, head, sizeof head);
    if (avio_seek(io, 0, SEEK_SET) != 0 || got != static_cast<int>(sizeof head)) {
        return nullptr;
    }
    const auto is = [&](size_t at, const char* text) {
        return std::memcmp(head + at, text, std::strlen(text)) == 0;
    };
    // Looked up once: a lookup compares the name with every demuxer's.
    static const AVInputFormat* const wav = av_find_input_format("wav");
    static const AVInputFormat* const aiff = av_find_input_format("aiff");
    static const AVInputFormat* const flac = av_find_input_format("flac");
    if ((is(0, "RIFF") || is(0, "RIFX")) && is(8, "WAVE")) {
        return wav;
    }
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) {
        return aiff;
    }
    if (is(0, "fLaC")) {
        return flac;
    }
    return nullptr;
}

// avcodec_find_decoder, remembered: it asks every codec in turn, which over a collection of
// short files costs as much as decoding them.
const AVCodec* FindDecoder(AVCodecID id)
{
    static std::mutex guard;
    static std::vector<std::pair<AVCodecID, const AVCodec*>> found;
    const std::lock_guard<std::mutex> hold(guard);
    for (const auto& [known, codec] : found) {
        if (known == id) {
            return codec;
        }
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    found.emplace_back(id, codec);
    return codec;
}

} // namespace

int ReadBytes(void* opaque, uint8_t* to, int size)
{
    Decoder& d = *static_cast<Decoder*>(opaque);
    const int64_t at = d.bytesRead_.load(std::memory_order_relaxed);
    ssize_t got = 0;
    if (d.fromMemory_) {
        MemoryFile& m = d.memory_;
        if (d.opening_) {
            size = std::min(size, kOpeningRead);
        }
        got = m.offset >= m.size ? 0 : std::min<int64_t>(size, m.size - m.offset);
        if (got > 0) {
            std::memcpy(to, m.bytes + m.offset, static_cast<size_t>(got));
            m.offset += got;
        }
    } else {
        if (d.opening_) {
            size = std::min(size, kOpeningRead);
        }
        do {
            got = read(d.fd_, to, static_cast<unsigned>(size));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            d.readErrno_ = errno;
            return AVERROR(errno);
        }
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    if (at >= 0 && static_cast<size_t>(at) < kHeadBytes) {
        const size_t keep = std::min(kHeadBytes - static_cast<size_t>(at), static_cast<size_t>(got));
        if (d.head_.size() < static_cast<size_t>(at) + keep) {
            d.head_.resize(static_cast<size_t>(at) + keep);
        }
        std::memcpy(d.head_.data() + at, to, keep);
    }
    d.bytesRead_.store(at + got, std::memory_order_relaxed);
    return static_cast<int>(got);
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence)
{
    Decoder& d = *static_cast<Decoder*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        return d.size_ >= 0 ? d.size_ : AVERROR(ENOSYS);
    }
    int64_t to = 0;
    if (d.fromMemory_) {
        const int64_t base = whence == SEEK_CUR ? d.memory_.offset
                             : whence == SEEK_END ? d.memory_.size
                                                  : 0;
        if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) {
            return AVERROR(EINVAL);
        }
        to = d.memory_.offset = base + offset;
    } else {
        to = lseek(d.fd_, offset, whence);
        if (to < 0) {
            return AVERROR(errno);
        }
    }
    d.bytesRead_.store(to, std::memory_order_relaxed);
    return to;
}

Decoder::~Decoder()
{
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Decoder::Open(const std::string& path, std::string& error)
{
    const bool standardInput = path == "-";
    name_ = standardInput ? "standard input" : path;
    const std::string name = name_ + ": ";
    // Files are opened non-blocking where FIFOs are, so that one cannot hang us before we
    // know what it is.
    fd_ = standardInput ? scan_system::DuplicateStandardInput() : scan_system::OpenForReading(path);
    if (fd_ < 0) {
        error = name + (errno == EISDIR ? "is a directory" : std::strerror(errno));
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
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        error = name + "is empty";
        return false;
    }
#ifndef _WIN32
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
#endif
    if (S_ISREG(st.st_mode)) {
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        seekable_ = at >= 0;
        size_ = st.st_size;
        bytesRead_ = at;
    }
    return OpenSource(error);
}

bool Decoder::OpenMemory(const std::string& name, const void* bytes, size_t size, bool seekable,
                         std::string& error)
{
    name_ = name;
    if (size == 0) {
        error = name + ": is empty";
        return false;
    }
    fromMemory_ = true;
    memory_.bytes = static_cast<const unsigned char*>(bytes);
    memory_.size = static_cast<int64_t>(size);
    seekable_ = seekable;
    size_ = seekable ? memory_.size : -1;
    return OpenSource(error);
}

void Decoder::Log(int level, const char* line)
{
    std::string text = Trimmed(line);
    if (text.empty()) {
        return;
    }
    if (level <= AV_LOG_ERROR) {
        lastComplaint_ = std::move(text);
        return;
    }
    // Timestamps are not used here: what FFmpeg says about them concerns nobody.
    if (text.find("timestamps") != std::string::npos) {
        return;
    }
    // A last packet of raw samples or FLAC cut short is marked corrupt; where the header gave
    // the length, the shortfall is reported as an early end, and where it did not (a recorder
    // that crashed, a writer to a pipe) the sound simply ends there.
    if (exactLength_ && text.rfind("Packet corrupt", 0) == 0) {
        return;
    }
    if (codec_ != nullptr && ++warnings_ == 1) {
        firstWarning_ = std::move(text);
    }
}

bool Decoder::OpenSource(std::string& error)
{
    static std::once_flag logging;
    std::call_once(logging, [] { av_log_set_callback(LogLine); });
    Working working(this);
    const std::string name = name_ + ": ";

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    io_ = buffer == nullptr ? nullptr
                            : avio_alloc_context(buffer, kIoBuffer, 0, this, ReadBytes, nullptr,
                                                 seekable_ ? SeekBytes : nullptr);
    format_ = avformat_alloc_context();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (io_ == nullptr || format_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        if (io_ == nullptr) {
            av_free(buffer);
        }
        error = name + "out of memory";
        return false;
    }
    io_->seekable = seekable_ ? AVIO_SEEKABLE_NORMAL : 0;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Nothing is sought: the index that FFmpeg keeps of the packets read (up to 1 MiB by default,
    // 24 bytes a packet) would only grow with the length of the file.
    format_->max_index_size = kIndexBytes;
    // The file name only as a hint for formats that have nothing to recognise them by.
    const std::string url = fromMemory_ || fd_ == STDIN_FILENO || name_ == "standard input"
                                ? std::string{}
                                : name_;
    int code = avformat_open_input(&format_, url.c_str(), KnownFormat(io_), nullptr);
    if (code < 0) {
        // avformat_open_input frees the context on failure.
        if (readErrno_ != 0) {
            error = name + std::strerror(readErrno_);
        } else {
            error = name + "not a sound or video file FFmpeg can read (" +
                    (code == AVERROR_INVALIDDATA ? std::string("unknown format")
                     : lastComplaint_.empty()    ? ErrorText(code)
                                                 : lastComplaint_) +
                    ")";
        }
        return false;
    }
    // Only sound is wanted: pictures and subtitles need not be decoded to find the streams.
    for (unsigned k = 0; k < format_->nb_streams; ++k) {
        if (format_->streams[k]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            format_->streams[k]->discard = AVDISCARD_ALL;
        }
    }
    // Raw samples and FLAC say all there is to know in their headers; looking further (reading
    // and decoding packets ahead) costs more than a short file's whole sound.
    bool described = format_->nb_streams > 0;
    for (unsigned k = 0; k < format_->nb_streams; ++k) {
        const AVCodecParameters* p = format_->streams[k]->codecpar;
        const AVCodecID id = p->codec_id;
        described = described && p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 &&
                    p->ch_layout.nb_channels > 0 &&
                    (IsRawSamples(id) || id == AV_CODEC_ID_FLAC);
    }
    code = described ? 0 : avformat_find_stream_info(format_, nullptr);
    if (code < 0) {
        error = name + "cannot be read as sound (" +
                (readErrno_ != 0     ? std::strerror(readErrno_)
                 : lastComplaint_.empty() ? ErrorText(code)
                                          : lastComplaint_) +
                ")";
        return false;
    }
    // Raw samples are searched for other codecs carried in them (every demuxer's test run over
    // the bytes read, at every power of two of them up to probesize, 5 MB): once, over a small
    // first packet, is enough.
    format_->probesize = kProbeBytes;
    av_opt_set_int(format_, "max_size", kProbeBytes, AV_OPT_SEARCH_CHILDREN);
    const char* formatName =
        format_->iformat->long_name != nullptr ? format_->iformat->long_name : format_->iformat->name;
    int audioStreams = 0;
    int others = 0;
    for (unsigned k = 0; k < format_->nb_streams; ++k) {
        AVStream* s = format_->streams[k];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (audioStreams++ == 0) {
                stream_ = static_cast<int>(k);
            }
        } else {
            ++others;
        }
        if (static_cast<int>(k) != stream_) {
            s->discard = AVDISCARD_ALL;
        }
    }
    if (stream_ < 0) {
        error = name + "has no sound in it (FFmpeg reads it as " + formatName +
                (others > 0 ? ", with " + std::to_string(others) +
                                  (others == 1 ? " stream of another kind)" : " streams of other kinds)")
                            : ")");
        return false;
    }
    if (audioStreams > 1) {
        report_(InputLevel::Notice, name_ + ": " + std::to_string(audioStreams) +
                                        " sound streams; reading the first (stream " +
                                        std::to_string(stream_) + ")");
    }
    AVStream* stream = format_->streams[stream_];
    const AVCodec* codec = FindDecoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        error = name + "sound in a form FFmpeg cannot decode here (" +
                avcodec_get_name(stream->codecpar->codec_id) + ", in " + formatName + ")";
        return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr) {
        error = name + "out of memory";
        return false;
    }
    // One thread: the other core already mixes, converts and detects. FLAC's frame threads
    // (the only ones among the common sound decoders) cost more CPU than they gave back in time.
    codec_->thread_count = 1;
    if ((code = avcodec_parameters_to_context(codec_, stream->codecpar)) < 0 ||
        (code = avcodec_open2(codec_, codec, nullptr)) < 0) {
        error = name + "cannot decode its sound (" + codec->name + ": " +
                (lastComplaint_.empty() ? ErrorText(code) : lastComplaint_) + ")";
        return false;
    }
    lastComplaint_.clear();
    rate_ = codec_->sample_rate;
    channels_ = codec_->ch_layout.nb_channels;
    if (rate_ < 1 || channels_ < 1) {
        error = name + "corrupt sound file (no channels or no sample rate)";
        return false;
    }

    // Lossless sound carries its length exactly; a shortfall means a file cut short.
    const AVCodecID id = codec_->codec_id;
    exactLength_ = IsRawSamples(id) || id == AV_CODEC_ID_FLAC;
    if (exactLength_) {
        declaredFrames_ = HeaderFrames();
        if (declaredFrames_ < 0 && id == AV_CODEC_ID_FLAC && stream->duration > 0 &&
            stream->duration != AV_NOPTS_VALUE) {
            declaredFrames_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_});
        }
    }
    declaredSeconds_.store(ContainerSeconds(), std::memory_order_relaxed);
    return true;
}

int64_t Decoder::HeaderFrames() const
{
    const unsigned char* h = head_.data();
    const size_t n = head_.size();
    if (n < 12) {
        return -1;
    }
    const bool wav = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(h, "FORM", 4) == 0 &&
                      (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
    if (!wav && !aiff) {
        return -1;
    }
    uint32_t blockAlign = 0;
    for (size_t at = 12; at + 8 <= n;) {
        const unsigned char* chunk = h + at;
        const uint32_t size = wav ? Le32(chunk + 4) : Be32(chunk + 4);
        if (wav && std::memcmp(chunk, "fmt ", 4) == 0 && at + 8 + 14 <= n) {
            blockAlign = uint32_t{chunk[20]} | uint32_t{chunk[21]} << 8;
        } else if (wav && std::memcmp(chunk, "data", 4) == 0) {
            // What writers to a pipe put when they do not know the length: 0, all ones, the
            // largest signed size, or sox's 0x7FFFF000 bytes cut to whole frames.
            const bool placeholder =
                size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFFFFFu ||
                (blockAlign != 0 && size == 0x7FFFF000u / blockAlign * blockAlign);
            if (placeholder || blockAlign == 0) {
                return -1;
            }
            return size / blockAlign;
        } else if (aiff && std::memcmp(chunk, "COMM", 4) == 0 && at + 8 + 6 <= n) {
            const uint32_t frames = Be32(chunk + 10);
            return frames == 0 ? int64_t{-1} : int64_t{frames};
        }
        at += 8 + static_cast<size_t>(size) + (size & 1u);
    }
    return -1;
}

bool Decoder::ReadPacket()
{
    for (;;) {
        const int code = av_read_frame(format_, packet_);
        if (opening_) {
            // WAV comes in packets of 4096 bytes, and the work per packet would cost more than
            // the samples in it. Larger ones only after the first, which is searched as above.
            av_opt_set_int(format_, "max_size", kWavPacket, AV_OPT_SEARCH_CHILDREN);
            opening_ = false;
        }
        if (code == AVERROR(EAGAIN)) {
            continue;
        }
        if (code < 0) {
            if (readErrno_ != 0) {
                readError_ = std::strerror(readErrno_);
            } else if (code != AVERROR_EOF) {
                readError_ = lastComplaint_.empty() ? ErrorText(code) : lastComplaint_;
            }
            return false;
        }
        if (packet_->stream_index == stream_) {
            // Some demuxers rewrite the length as they read (FLV's metadata); progress is asked
            // for on another thread, which must not read FFmpeg's fields meanwhile.
            declaredSeconds_.store(ContainerSeconds(), std::memory_order_relaxed);
            return true;
        }
        av_packet_unref(packet_);
    }
}

void Decoder::Damage(const std::string& what)
{
    // Damage in packets one after the other, with no sound between, is one damaged place.
    if (!pendingDamage_.empty()) {
        lastComplaint_.clear();
        return;
    }
    ++damaged_;
    pendingDamage_ = lastComplaint_.empty() ? what : lastComplaint_;
    pendingAt_ = static_cast<double>(FramesRead()) / rate_;
    lastComplaint_.clear();
}

// Damage is said once sound follows it; at the very end it is why the file ends early.
void Decoder::ReportDamage()
{
    if (pendingDamage_.empty()) {
        return;
    }
    if (damaged_ <= kDamageLines) {
        report_(InputLevel::Warning,
                name_ + ": damaged sound at " + Seconds(pendingAt_) + " (" + pendingDamage_ +
                    "); went on after it" +
                    (damaged_ == kDamageLines ? "; further damage is counted" : ""));
    }
    pendingDamage_.clear();
}

const AVFrame* Decoder::Next()
{
    if (ended_ || codec_ == nullptr) {
        return nullptr;
    }
    Working working(this);
    int errorsInARow = 0;
    for (;;) {
        int code = avcodec_receive_frame(codec_, frame_);
        if (code >= 0) {
            errorsInARow = 0;
            if (frame_->nb_samples <= 0) {
                continue;
            }
            ReportDamage();
            framesRead_.fetch_add(frame_->nb_samples, std::memory_order_relaxed);
            return frame_;
        }
        if (code == AVERROR_EOF || (code == AVERROR(EAGAIN) && draining_)) {
            break;
        }
        if (code != AVERROR(EAGAIN)) {
            Damage(ErrorText(code));
            if (++errorsInARow > kStuckErrors) {
                readError_ = "the decoder fails again and again";
                break;
            }
            continue;
        }
        // A complaint that came with no error still marks the packet as damaged.
        if (!lastComplaint_.empty()) {
            Damage(lastComplaint_);
        }
        if (!ReadPacket()) {
            draining_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        code = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (code < 0 && code != AVERROR(EAGAIN)) {
            Damage(ErrorText(code));
        }
    }
    ended_ = true;
    if (!lastComplaint_.empty()) {
        Damage(lastComplaint_);
    }
    if (!pendingDamage_.empty()) {
        --damaged_;
        if (readError_.empty()) {
            readError_ = "damaged at the end: " + pendingDamage_;
        }
        pendingDamage_.clear();
    }
    if (damaged_ > kDamageLines) {
        report_(InputLevel::Warning,
                name_ + ": " + std::to_string(damaged_) + " damaged places in all");
    }
    // Warnings are worth a word only when nothing worse was said.
    if (warnings_ > 0 && damaged_ == 0 && EndedEarly().empty()) {
        report_(InputLevel::Notice, name_ + ": FFmpeg warned " + std::to_string(warnings_) +
                                        (warnings_ == 1 ? " time" : " times") +
                                        " while decoding (first: " + firstWarning_ + ")");
    }
    return nullptr;
}

double Decoder::ContainerSeconds() const
{
    if (format_ == nullptr) {
        return -1.0;
    }
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        return static_cast<double>(format_->duration) / AV_TIME_BASE;
    }
    // Streams described by their headers alone are not looked into further, and the container's
    // length is then left to the stream's.
    if (stream_ >= 0) {
        const AVStream* s = format_->streams[stream_];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0) {
            return static_cast<double>(s->duration) * av_q2d(s->time_base);
        }
    }
    return -1.0;
}

double Decoder::Progress() const
{
    if (size_ <= 0) {
        return 0.0;
    }
    const double share =
        static_cast<double>(bytesRead_.load(std::memory_order_relaxed)) / static_cast<double>(size_);
    return share < 0.0 ? 0.0 : share > 1.0 ? 1.0 : share;
}

std::string Decoder::EndedEarly() const
{
    const int64_t read = FramesRead();
    if (declaredFrames_ > 0 && read < declaredFrames_) {
        return "the header declares more sound than the file holds: " +
               std::to_string(declaredFrames_) + " sample frames, " + std::to_string(read) +
               " could be read";
    }
    return readError_;
}
