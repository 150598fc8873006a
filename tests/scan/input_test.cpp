// The input stage on its threads against the same input read on one thread: whichever thread
// mixes a block (the decoder while the converter is behind, the converter while it waits), every
// sample comes out once, in order, exactly as without threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/scan/sound_files.h"
#include "tools/scan/input/sound_input.h"

namespace {

std::vector<int16_t> ReadAll(const std::string& path, bool threads, std::string& said)
{
    SoundInput input([&said](InputLevel, const std::string& line) { said += line + "\n"; });
    std::string error;
    EXPECT_TRUE(input.Open(path, 0, error)) << error;
    if (!threads) {
        input.DecodeHere();
    }
    std::vector<int16_t> all;
    std::vector<int16_t> block;
    for (int calls = 0; input.Next(block); ++calls) {
        all.insert(all.end(), block.begin(), block.end());
        // A slow start lets the decoder run ahead and mix; after it, the converter catches up
        // and waits for the decoder, and mixes itself.
        if (threads && calls < 8) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(input.Failure(), "");
    EXPECT_EQ(input.EndedEarly(), "");
    return all;
}

using ScanInput = ScratchFolderTest;

TEST_F(ScanInput, ThreadsGiveEverySampleOfOneThreadInOrder)
{
    // 20 s at 44.1 kHz, a different tone in each channel so that mixing shows: many blocks
    // for the decoder to hand over.
    const std::filesystem::path wav = dir_ / "two.wav";
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) +
                      " synth 20 sine 440 sine 660:990 gain -3"));
    std::vector<std::filesystem::path> files = {wav, dir_ / "two.flac", dir_ / "two.ogg"};
    ASSERT_TRUE(Shell("sox " + Quoted(wav) + " " + Quoted(files[1])));
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + Quoted(wav) + " -c:a libvorbis " +
                      Quoted(files[2])));
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string saidThreads;
        std::string saidOne;
        const std::vector<int16_t> threaded = ReadAll(file.string(), true, saidThreads);
        const std::vector<int16_t> one = ReadAll(file.string(), false, saidOne);
        // 20 s at 48 kHz, give or take what an encoder adds at the ends.
        EXPECT_GE(one.size(), 20u * 48000u - 4800u);
        EXPECT_LE(one.size(), 20u * 48000u + 4800u);
        EXPECT_TRUE(threaded == one) << threaded.size() << " samples against " << one.size();
        EXPECT_EQ(saidThreads, saidOne);
    }
}

} // namespace
