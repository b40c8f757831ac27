// The built Tapwell.vst3 as a host sees it: identity, buses, blocks, saved state.
#include "TestEnv.h"
#include "Vst3Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
// The global object below is constructed during static initialisation, before main, so the
// variable is set before a test loads the plug-in.
struct Env
{
    // No companion server listens here, so the instances never reach a real one.
    Env() { setenv("PATCHWELL_COMPANION_PORT", "1", 1); }
} env;

juce::File bundle()
{
    return juce::File(TAPWELL_VST3_BUNDLE);
}

// The host with this bundle: describe() and load() as a DAW does them.
struct Host : pwtest::Vst3Host
{
    juce::PluginDescription describe() { return Vst3Host::describe(bundle()); }
};
// A host keeps the plug-in's own block base-64 encoded in its own state format.
juce::MemoryBlock hostStateFor(const juce::String& pluginBlock)
{
    // This is the layout JUCE's VST3 hosting code uses: a VST3PluginState element whose IComponent
    // child holds the plug-in's bytes as text.
    juce::XmlElement state("VST3PluginState");
    juce::MemoryBlock raw(pluginBlock.toRawUTF8(), pluginBlock.getNumBytesAsUTF8());
    state.createNewChildElement("IComponent")->addTextElement(raw.toBase64Encoding());
    juce::MemoryBlock out;
    // copyXmlToBinary puts a header in front of the XML, and getXmlFromBinary in pluginBlockIn
    // expects that header, so the two must stay a pair.
    juce::AudioProcessor::copyXmlToBinary(state, out);
    return out;
}

// Reverses hostStateFor. A missing header, a missing IComponent child or undecodable text gives an
// empty string, which then fails the caller's check on the contents.
juce::String pluginBlockIn(const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock inner;
    if (component == nullptr || ! inner.fromBase64Encoding(component->getAllSubText()))
        return {};
    return inner.toString();
}
} // namespace

TEST(TapwellHost, BundleDescribesThePlugin)
{
    ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
    Host host;
    const auto d = host.describe();
    EXPECT_EQ(d.name, "Tapwell");
    EXPECT_EQ(d.manufacturerName, "Velmora");
    EXPECT_EQ(d.version, "1.0.2");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_TRUE(d.category.contains("Tools")) << d.category;
}

// The state passes through two instances: hand-written text goes into the first, what the first
// saves goes into the second, and the second's own save is compared. The second runs at another
// rate and block size.
TEST(TapwellHost, PassesAudioThroughAndRestoresItsState)
{
    Host host;
    const auto d = host.describe();
    auto p = host.load(d, 48000.0, 256);
    ASSERT_NE(p, nullptr);

    EXPECT_EQ(p->getName(), "Tapwell");
    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_TRUE(p->hasEditor());

    p->enableAllBuses();
    p->prepareToPlay(48000.0, 256);
    EXPECT_EQ(p->getTailLengthSeconds(), std::numeric_limits<double>::infinity())
        << "the host sees an infinite tail, not a figure that wraps in its sample count";
    // processBlock reads its input from and writes its output to the same buffer, so the buffer
    // needs the larger of the two channel counts.
    const int channels = juce::jmax(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    ASSERT_GT(channels, 0);
    juce::AudioBuffer<float> buffer(channels, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        // The sine runs on across blocks: block 1 starts at index 256, where block 0 ended. A
        // block repeated or delayed by the plug-in would therefore not match.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, 0.5f * std::sin(0.01f * (float) (b * 256 + i)));
        p->processBlock(buffer, midi);
        // Samples 0, 17 and so on up to 255 of the first channel are compared, 16 per block.
        for (int i = 0; i < 256; i += 17)
            ASSERT_FLOAT_EQ(buffer.getSample(0, i), 0.5f * std::sin(0.01f * (float) (b * 256 + i)));
    }

    const juce::String saved = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                               "<TapwellState name=\"Room Mic\" userSetName=\"1\" isMono=\"1\" trackName=\"\"/>\r\n";
    const auto block = hostStateFor(saved);
    p->setStateInformation(block.getData(), (int) block.getSize());
    juce::MemoryBlock state;
    p->getStateInformation(state);
    p->releaseResources();
    p.reset();

    auto q = host.load(d, 44100.0, 128);
    ASSERT_NE(q, nullptr);
    q->setStateInformation(state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    q->getStateInformation(again);
    const auto text = pluginBlockIn(again);
    // The compared text stops after isMono, so the trackName value is not checked here.
    EXPECT_TRUE(text.contains("<TapwellState name=\"Room Mic\" userSetName=\"1\" isMono=\"1\"")) << text;
}
