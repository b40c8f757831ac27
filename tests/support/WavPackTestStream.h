#pragma once
// WavPack streams made with the library's own encoder, for tests of downloads.
#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pwtest
{
struct StreamSpec
{
    int channels = 2;
    int bits = 16;
    bool isFloat = false;
    int sampleRate = 48000;
    int frames = 10000;
    int blockSamples = 1500; // frames per WavPack frame
    bool lengthInStream = true; // false: the blocks say the length is unknown (a live stream)
};

inline int blockOut(void* id, void* data, int32_t bcount)
{
    static_cast<std::string*>(id)->append(static_cast<const char*>(data), (size_t) bcount);
    return 1;
}

// Interleaved samples that reach both ends of the range and change sign often: for
// integers right-justified values, for floats their bit patterns.
inline std::vector<int32_t> makeSamples(const StreamSpec& s, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> out((size_t) s.frames * (size_t) s.channels);
    const int32_t top = s.isFloat ? 0 : (int32_t) ((1LL << (s.bits - 1)) - 1);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const size_t frame = i / (size_t) s.channels;
        if (s.isFloat)
        {
            std::uniform_real_distribution<float> d(-1.0f, 1.0f);
            float f = frame % 97 == 0 ? 1.0f : frame % 89 == 0 ? -1.0f : d(rng);
            std::memcpy(&out[i], &f, sizeof(f));
        }
        else
        {
            std::uniform_int_distribution<int32_t> d(-top - 1, top);
            out[i] = frame % 97 == 0 ? top : frame % 89 == 0 ? -top - 1 : d(rng);
        }
    }
    return out;
}

inline std::string encode(const StreamSpec& s, const std::vector<int32_t>& samples)
{
    std::string bytes;
    WavpackConfig config {};
    config.bytes_per_sample = s.isFloat ? 4 : (s.bits + 7) / 8;
    config.bits_per_sample = s.bits;
    config.num_channels = s.channels;
    config.channel_mask = s.channels == 1 ? 0x4 : s.channels == 2 ? 0x3 : 0x33;
    config.sample_rate = s.sampleRate;
    config.block_samples = s.blockSamples;
    if (s.isFloat)
        config.float_norm_exp = 127;

    auto* wpc = WavpackOpenFileOutput(blockOut, &bytes, nullptr);
    const int total = (int) (samples.size() / (size_t) s.channels);
    EXPECT_TRUE(WavpackSetConfiguration64(wpc, &config, s.lengthInStream ? total : -1, nullptr));
    EXPECT_TRUE(WavpackPackInit(wpc));
    EXPECT_TRUE(WavpackPackSamples(wpc, const_cast<int32_t*>(samples.data()), (uint32_t) total));
    EXPECT_TRUE(WavpackFlushSamples(wpc));
    WavpackCloseFile(wpc);
    return bytes;
}

} // namespace pwtest
