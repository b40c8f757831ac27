#pragma once
// Loads a built VST3 bundle through JUCE's own VST3 host, as a DAW would.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace pwtest
{
struct Vst3Host
{
    juce::VST3PluginFormat format;

    // The one plug-in type the bundle offers (a test failure when it offers another count).
    juce::PluginDescription describe(const juce::File& bundle)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, bundle.getFullPathName());
        EXPECT_EQ(types.size(), 1) << bundle.getFullPathName();
        return types.isEmpty() ? juce::PluginDescription() : *types[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load(const juce::PluginDescription& d, double rate = 48000.0,
                                                    int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription(d, rate, block, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }
};
} // namespace pwtest
