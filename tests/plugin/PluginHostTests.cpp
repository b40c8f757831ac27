// The VST3 build as a host sees it: identity, buses, blocks, saved state.
#include "TestEnv.h"
#include "Vst3Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
juce::File bundle()
{
    return juce::File(PW_VST3_BUNDLE);
}

// The host with this bundle: describe() and load() as a DAW does them.
struct Host : pwtest::Vst3Host
{
    juce::PluginDescription describe() { return Vst3Host::describe(bundle()); }
};

float process(juce::AudioPluginInstance& p, int numBlocks, int blockSize)
{
    juce::AudioBuffer<float> buffer(juce::jmax(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()),
                                    blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(ch, i, 0.5f * std::sin(0.01f * (float) (b * blockSize + i)));
        p.processBlock(buffer, midi);
        peak = juce::jmax(peak, buffer.getMagnitude(0, blockSize));
    }
    return peak;
}
} // namespace

TEST(PluginHost, BundleDescribesThePlugin)
{
    ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
    Host host;
    const auto d = host.describe();
    EXPECT_EQ(d.name, "Patchwell");
    EXPECT_EQ(d.manufacturerName, "Velmora");
    EXPECT_EQ(d.version, "8.3.13");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
    EXPECT_TRUE(d.category.contains("Fx")) << d.category;
    EXPECT_TRUE(d.category.contains("Mastering")) << d.category;
}

TEST(PluginHost, InstanceHasStereoBusesAndAllParameters)
{
    Host host;
    auto p = host.load(host.describe());
    ASSERT_NE(p, nullptr);

    EXPECT_EQ(p->getName(), "Patchwell");
    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_TRUE(p->hasEditor());

    // Every equipment parameter, plus the wrapper's own bypass.
    const auto& params = p->getParameters();
    EXPECT_GE(params.size(), 1896);
    bool bypassFound = false;
    for (auto* param : params)
        bypassFound = bypassFound || param->getName(32) == "Bypass";
    EXPECT_TRUE(bypassFound);
}

TEST(PluginHost, ProcessesSavesAndRestoresRepeatedly)
{
    Host host;
    const auto d = host.describe();

    juce::MemoryBlock saved;
    for (int round = 0; round < 5; ++round)
    {
        auto p = host.load(d, round % 2 == 0 ? 48000.0 : 44100.0, 256);
        ASSERT_NE(p, nullptr);
        p->prepareToPlay(round % 2 == 0 ? 48000.0 : 44100.0, 256);
        process(*p, 20, 256);

        if (saved.getSize() > 0)
            p->setStateInformation(saved.getData(), (int) saved.getSize());

        auto* param = p->getParameters()[20];
        if (round == 0)
            param->setValueNotifyingHost(0.625f);
        else
            EXPECT_NEAR(param->getValue(), 0.625f, 0.01f) << round;

        saved.reset();
        p->getStateInformation(saved);
        EXPECT_GT(saved.getSize(), 0u);

        process(*p, 5, 256);
        p->releaseResources();
    }
}

TEST(PluginHost, GarbageStateIsIgnored)
{
    Host host;
    auto p = host.load(host.describe());
    ASSERT_NE(p, nullptr);
    auto* param = p->getParameters()[20];
    param->setValueNotifyingHost(0.25f);
    const char junk[] = "not a saved state at all";
    p->setStateInformation(junk, (int) sizeof(junk));
    EXPECT_NEAR(param->getValue(), 0.25f, 0.01f);
}
