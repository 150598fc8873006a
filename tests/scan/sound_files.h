/*
 * Builds sound files on disk for tests. WriteSound assembles a 44-byte RIFF/WAVE header and
 * little-endian samples in memory and writes them. For FLAC or AIFF it then converts that WAV with
 * sox through Shell, quoting the paths with Quoted. ScratchFolderTest gives each test a fresh
 * temporary directory; its Path() names files inside it, and TearDown deletes the lot. The
 * SoundFormat constants pair a container with a sample width and an integer-or-float flag, which
 * WriteSound checks against the sample type T.
 */
#pragma once

// Sound files for the tests: WAV written here, FLAC and AIFF made from it with sox, and any
// other format with the command-line encoders.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

enum class Container { Wav, Flac, Aiff };

struct SoundFormat {
    Container container;
    int bits;
    bool floating;
    bool operator==(const SoundFormat&) const = default;
};

constexpr SoundFormat kWav16{Container::Wav, 16, false};
constexpr SoundFormat kWav24{Container::Wav, 24, false};
constexpr SoundFormat kWav32{Container::Wav, 32, false};
constexpr SoundFormat kWavFloat{Container::Wav, 32, true};
constexpr SoundFormat kWavDouble{Container::Wav, 64, true};
constexpr SoundFormat kFlac16{Container::Flac, 16, false};
constexpr SoundFormat kFlac24{Container::Flac, 24, false};
constexpr SoundFormat kAiff16{Container::Aiff, 16, false};

// Runs a shell command (an encoder), quietly; true when it succeeded.
inline bool Shell(const std::string& command)
{
    // Input comes from /dev/null so that an encoder cannot wait on the terminal; std::system gives
    // 0 only when the command exited with status 0.
    const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    return status == 0;
}

inline std::string Quoted(const std::filesystem::path& path)
{
    std::string out = "'";
    for (const char c : path.string()) {
        // Each single quote inside the path becomes '\'' (close, escaped quote, reopen), e.g.
        // it's.wav gives 'it'\''s.wav'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A folder of its own for each test, removed after it also when an assertion ends it early.
class ScratchFolderTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
        char name[] = "/tmp/tovalisk-scan-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const
    {
        return (dir_ / name).string();
    }

    std::filesystem::path dir_;
};

// Writes `interleaved` samples: int16_t for 16 bits, int32_t at full scale 2^31 for 24 and 32
// bits (24 keeps the top three bytes), float or double for floats.
template <typename T>
void WriteSound(const std::filesystem::path& path, SoundFormat format, int rate, int channels,
                const std::vector<T>& interleaved)
{
    // For FLAC and AIFF the WAV is written beside the target with ".source.wav" appended; it is
    // sox's input and is deleted afterwards.
    const std::filesystem::path wav =
        format.container == Container::Wav ? path : std::filesystem::path(path.string() + ".source.wav");
    const auto bytesPer = static_cast<uint32_t>(format.bits / 8);
    const auto dataBytes = static_cast<uint32_t>(interleaved.size()) * bytesPer;
    std::string out;
    // Appends the low `bytes` bytes of v, least significant first; e.g. put(16, 4) appends 10 00
    // 00 00.
    const auto put = [&out](uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            out += static_cast<char>((v >> (8 * k)) & 0xFF);
        }
    };
    out += "RIFF";
    // The RIFF size counts everything after this field; e.g. 1000 int16 samples give dataBytes
    // 2000 and a field of 2036.
    put(4 + 8 + 16 + 8 + dataBytes, 4);
    out += "WAVEfmt ";
    put(16, 4);
    // Format tag 3 is IEEE float and 1 is integer PCM.
    put(format.floating ? 3 : 1, 2);
    put(static_cast<uint64_t>(channels), 2);
    put(static_cast<uint64_t>(rate), 4);
    // Byte rate, then block align; e.g. 48000 Hz stereo at 24 bits gives 288000 and 6.
    put(static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * bytesPer, 4);
    put(static_cast<uint64_t>(channels) * bytesPer, 2);
    put(static_cast<uint64_t>(format.bits), 2);
    out += "data";
    put(dataBytes, 4);
    for (const T v : interleaved) {
        if constexpr (std::is_same_v<T, float>) {
            // A failed ASSERT returns from WriteSound at once, so a mismatched format writes no
            // file.
            ASSERT_EQ(format.bits, 32);
            uint32_t word = 0;
            std::memcpy(&word, &v, 4);
            put(word, 4);
        } else if constexpr (std::is_same_v<T, double>) {
            ASSERT_EQ(format.bits, 64);
            uint64_t word = 0;
            std::memcpy(&word, &v, 8);
            put(word, 8);
        } else if constexpr (std::is_same_v<T, int16_t>) {
            ASSERT_EQ(format.bits, 16);
            put(static_cast<uint16_t>(v), 2);
        } else {
            ASSERT_GE(format.bits, 24);
            // Keeps the top bits/8 bytes; e.g. 0x12345678 at 24 bits becomes 0x123456, written as
            // 56 34 12.
            put(static_cast<uint32_t>(v) >> (32 - format.bits), format.bits / 8);
        }
    }
    {
        // The inner scope closes the stream before sox reads the file.
        std::ofstream file(wav, std::ios::binary);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        ASSERT_TRUE(file.good()) << wav;
    }
    if (format.container != Container::Wav) {
        // The -t option sets the output type, whatever the target's extension.
        ASSERT_TRUE(Shell("sox " + Quoted(wav) + " -t " +
                          (format.container == Container::Flac ? "flac " : "aiff ") + Quoted(path)))
            << path;
        std::filesystem::remove(wav);
    }
}
