#pragma once
// The built Tapwell.vst3 loaded through the framework's VST3 host, as a DAW loads it,
// for tests that stream a companion into a Patchwell session. The test program names
// the bundle with TAPWELL_VST3_BUNDLE.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace pwtest
{
// A loopback port free a moment ago (for the companion link of one test).
inline int freeLocalPort()
{
    juce::StreamingSocket probe;
    if (! probe.createListener(0, "127.0.0.1"))
        return 0;
    const int port = probe.getBoundPort();
    probe.close();
    return port;
}

#ifdef TAPWELL_VST3_BUNDLE
inline std::unique_ptr<juce::AudioPluginInstance> loadTapwell(juce::VST3PluginFormat& format, double rate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, juce::File(TAPWELL_VST3_BUNDLE).getFullPathName());
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], rate, blockSize, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}
#endif

// A host keeps the plug-in's own state block base-64 encoded in its VST3 state.
inline void restoreTapwell(juce::AudioPluginInstance& p, const juce::String& name, bool mono)
{
    const juce::String block = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TapwellState name=\"" + name
                               + "\" userSetName=\"1\" isMono=\"" + (mono ? "1" : "0") + "\" trackName=\"\"/>\r\n";
    juce::XmlElement state("VST3PluginState");
    juce::MemoryBlock raw(block.toRawUTF8(), block.getNumBytesAsUTF8());
    state.createNewChildElement("IComponent")->addTextElement(raw.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(state, out);
    p.setStateInformation(out.getData(), (int) out.getSize());
}
} // namespace pwtest
