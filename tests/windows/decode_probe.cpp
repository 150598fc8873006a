// Decodes sound files with libavformat/libavcodec and converts them to 48 kHz with libsoxr, the
// way tovalisk-scan reads files, and prints one line per file: the decoder, the input's rate,
// channels and frame count, a checksum of the decoded samples, and the count and checksum of the
// converted ones. With --dump DIR it also writes the samples, raw 32-bit floats, to
// DIR/NAME.decoded (interleaved) and DIR/NAME.converted (mono, 48 kHz), for a comparison that
// allows for rounding. The first line names the libraries' licences.
// Exit code 1 when a file cannot be decoded or a dump written (the reason on stderr), 2 on bad
// usage.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <soxr.h>
}

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The rate every file is converted to; a double because soxr_create and the output sizing in
// convert both take it as one.
constexpr double kOutRate = 48000;

// FNV-1a over the samples' bytes: any difference in any bit shows.
struct Checksum {
    std::uint64_t hash = 14695981039346656037ULL;
    // Hashes the floats' bytes in memory order, one byte at a time, so the result depends on the
    // order of the samples as well as on their values, and two runs match only if every sample is
    // bit for bit the same.
    void Add(const float* samples, std::size_t count)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
        for (std::size_t i = 0; i < count * sizeof(float); ++i) {
            hash = (hash ^ bytes[i]) * 1099511628211ULL;
        }
    }
};

// Returns sample `index` of `channel` as a float. Planar formats keep one plane per channel, while
// packed ones interleave them in plane 0: for stereo packed, channel 1 of sample 3 is element 3 *
// 2 + 1 = 7. Integer formats are scaled to about -1..1, e.g. S16 -32768 gives -1.0 and U8 128
// gives 0.0.
float Sample(const AVFrame& frame, AVSampleFormat format, int channel, int index, int channels)
{
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int plane = planar ? channel : 0;
    const int at = planar ? index : index * channels + channel;
    const std::uint8_t* data = frame.extended_data[plane];
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        return (static_cast<float>(data[at]) - 128.0F) / 128.0F;
    case AV_SAMPLE_FMT_S16:
        return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[at]) / 32768.0F;
    case AV_SAMPLE_FMT_S32:
        return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[at]) / 2147483648.0F;
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(data)[at];
    case AV_SAMPLE_FMT_DBL:
        return static_cast<float>(reinterpret_cast<const double*>(data)[at]);
    default:
        return 0.0F;
    }
}

std::string Error(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Raw samples of one file, when asked for; a write that fails is an error.
class Dump {
public:
    // An empty dir turns the dump off: Add and Close then do nothing and Close reports success.
    Dump(const std::string& dir, const std::string& name)
    {
        if (dir.empty()) return;
        path_ = dir + "/" + name;
        file_.open(path_, std::ios::binary);
    }
    void Add(const float* samples, std::size_t count)
    {
        if (path_.empty()) return;
        file_.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(count * sizeof(float)));
    }
    // The stream's fail state is sticky, so testing it after close catches a failed open, any
    // failed write and a failed close alike.
    bool Close()
    {
        if (path_.empty()) return true;
        file_.close();
        if (!file_) std::fprintf(stderr, "%s: cannot write\n", path_.c_str());
        return static_cast<bool>(file_);
    }

private:
    std::string path_;
    std::ofstream file_;
};

std::string BaseName(const char* path)
{
    // Only '/' separates; a path with none is returned whole.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool Probe(const char* path, const std::string& dump_dir)
{
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, path, nullptr, nullptr);
    if (rc < 0) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, Error(rc).c_str());
        return false;
    }
    // Holds the address of the local pointer, because avformat_close_input takes a pointer to it;
    // every later return closes the input.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> close_format(&format, avformat_close_input);
    if ((rc = avformat_find_stream_info(format, nullptr)) < 0) {
        std::fprintf(stderr, "%s: no stream information: %s\n", path, Error(rc).c_str());
        return false;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
        std::fprintf(stderr, "%s: no audio stream this build decodes: %s\n", path, Error(stream).c_str());
        return false;
    }
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> free_decoder(&decoder, avcodec_free_context);
    if ((rc = avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar)) < 0 ||
        (rc = avcodec_open2(decoder, codec, nullptr)) < 0) {
        std::fprintf(stderr, "%s: cannot open the %s decoder: %s\n", path, codec->name, Error(rc).c_str());
        return false;
    }
    const int channels = decoder->ch_layout.nb_channels;
    const double rate = decoder->sample_rate;
    soxr_error_t soxr_error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel in and out, because the mono mix is what gets converted.
    std::unique_ptr<soxr, void (*)(soxr_t)> resampler(
        soxr_create(rate, kOutRate, 1, &soxr_error, &io, &quality, nullptr), soxr_delete);
    if (!resampler) {
        std::fprintf(stderr, "%s: soxr: %s\n", path, soxr_error);
        return false;
    }

    const std::string name = BaseName(path);
    Checksum decoded;
    Checksum converted;
    Dump decoded_dump(dump_dir, name + ".decoded");
    Dump converted_dump(dump_dir, name + ".converted");
    std::uint64_t frames = 0;
    std::uint64_t out_frames = 0;
    std::vector<float> mono;
    std::vector<float> interleaved;
    std::vector<float> out;
    // Mono as the detector takes it (the mean of the channels), then converted.
    // Room for all the output of one block; what does not fit would wait in soxr's buffer.
    auto convert = [&](const float* in, std::size_t count) {
        // Sized for the whole block's expected output plus slack: 1024 frames at 44100 Hz give
        // 1024 * 48000 / 44100 = 1114, so 5210 floats.
        out.resize(static_cast<std::size_t>(static_cast<double>(count) * kOutRate / rate) + 4096);
        std::size_t done = 0;
        // A null input with a count of 0 tells soxr that the input has ended, and it then hands
        // out what it still holds.
        soxr_process(resampler.get(), in, count, nullptr, out.data(), out.size(), &done);
        converted.Add(out.data(), done);
        converted_dump.Add(out.data(), done);
        out_frames += done;
        return done;
    };
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::unique_ptr<AVPacket*, void (*)(AVPacket**)> free_packet(&packet, av_packet_free);
    std::unique_ptr<AVFrame*, void (*)(AVFrame**)> free_frame(&frame, av_frame_free);
    // Set once reading reaches the end; after that no packet is read and the loop only takes the
    // frames the decoder still has.
    bool flushing = false;
    while (true) {
        if (!flushing) {
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                flushing = true;
                // A null packet puts the decoder into draining, so that the frames it holds back
                // come out.
                rc = avcodec_send_packet(decoder, nullptr);
            } else if (rc < 0) {
                std::fprintf(stderr, "%s: read: %s\n", path, Error(rc).c_str());
                return false;
            } else {
                // Packets of other streams are dropped; rc keeps av_read_frame's non-negative
                // result, so the error check below passes for them.
                if (packet->stream_index == stream) rc = avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
            }
            // EAGAIN only means the decoder wants its frames taken first, so it is not treated as
            // an error.
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                std::fprintf(stderr, "%s: decode: %s\n", path, Error(rc).c_str());
                return false;
            }
        }
        // Each frame is written out both interleaved, for the decoded checksum, and as the mean of
        // its channels: samples 0.5 and -0.25 give 0.125.
        while ((rc = avcodec_receive_frame(decoder, frame)) == 0) {
            const auto fmt = static_cast<AVSampleFormat>(frame->format);
            const auto count = static_cast<std::size_t>(frame->nb_samples);
            const auto width = static_cast<std::size_t>(channels);
            interleaved.resize(count * width);
            mono.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                float sum = 0.0F;
                for (std::size_t c = 0; c < width; ++c) {
                    const float v = Sample(*frame, fmt, static_cast<int>(c), static_cast<int>(i), channels);
                    interleaved[i * width + c] = v;
                    sum += v;
                }
                mono[i] = sum / static_cast<float>(channels);
            }
            decoded.Add(interleaved.data(), interleaved.size());
            decoded_dump.Add(interleaved.data(), interleaved.size());
            convert(mono.data(), mono.size());
            frames += count;
            av_frame_unref(frame);
        }
        // EOF from receive comes only after the drain packet has been sent and every frame taken;
        // EAGAIN means the decoder needs the next packet.
        if (rc == AVERROR_EOF) break;
        if (rc != AVERROR(EAGAIN)) {
            std::fprintf(stderr, "%s: decode: %s\n", path, Error(rc).c_str());
            return false;
        }
    }
    // Keeps asking until a call returns nothing, since one call may not hold the whole tail.
    while (convert(nullptr, 0) > 0) {
    } // the converter's tail
    // %016 pads each checksum to 16 hex digits, so lines can be compared as text.
    std::printf("%s: %s %g Hz %d ch %" PRIu64 " frames decoded %016" PRIx64 " converted %" PRIu64
                " %016" PRIx64 "\n",
                name.c_str(), codec->name, rate, channels, frames, decoded.hash, out_frames,
                converted.hash);
    // Both dumps are closed before the results are combined, so a failure of one does not leave
    // the other unclosed or unreported.
    const bool decoded_written = decoded_dump.Close();
    return converted_dump.Close() && decoded_written;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dump_dir;
    int first = 1;
    // --dump needs a directory after it; given alone it is taken as a file name.
    if (argc > 2 && std::strcmp(argv[1], "--dump") == 0) {
        dump_dir = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: decode_probe [--dump DIR] FILE...\n");
        return 2;
    }
    // Keeps libav's own messages down to errors, so that stdout and stderr carry mostly this
    // tool's lines.
    av_log_set_level(AV_LOG_ERROR);
    std::printf("licences: avformat %s, avcodec %s, avutil %s, swresample %s\n", avformat_license(),
                avcodec_license(), avutil_license(), swresample_license());
    bool ok = true;
    // Probe is called before the &&, so every file is tried even after one fails.
    for (int i = first; i < argc; ++i) ok = Probe(argv[i], dump_dir) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}
