// Both built bundles in one host process, as a DAW with a Patchwell track and a
// Tapwell track has them: each loads, processes on its own and unloads, in either
// order, while the other stays loaded.
#include "TestEnv.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
struct Env
{
    // No companion listener is open in this program; keep Tapwell off the real port.
    Env() { setenv("PATCHWELL_COMPANION_PORT", "1", 1); }
} env;

std::unique_ptr<juce::AudioPluginInstance> load(juce::VST3PluginFormat& format, const char* bundle,
                                                const juce::String& expectedName)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, juce::File(bundle).getFullPathName());
    EXPECT_EQ(types.size(), 1) << bundle;
    if (types.isEmpty())
        return nullptr;
    EXPECT_EQ(types[0]->name, expectedName);
    juce::String error;
    auto p = format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
    EXPECT_NE(p, nullptr) << error;
    if (p != nullptr)
    {
        p->enableAllBuses();
        p->prepareToPlay(48000.0, 256);
    }
    return p;
}

// Runs blocks of a sine through p; returns the largest output sample, or -1 when the
// output holds a non-finite value.
float run(juce::AudioPluginInstance& p, int blocks)
{
    juce::AudioBuffer<float> buffer(juce::jmax(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 256);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, 0.5f * std::sin(0.01f * (float) (b * 256 + i)));
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float v = buffer.getSample(ch, i);
                if (! std::isfinite(v))
                    return -1.0f;
                peak = juce::jmax(peak, std::abs(v));
            }
    }
    return peak;
}
} // namespace

TEST(Bundles, PatchwellAndTapwellShareOneHostProcess)
{
    juce::VST3PluginFormat format;
    for (const bool patchwellFirst : { true, false })
    {
        SCOPED_TRACE(patchwellFirst ? "Patchwell unloaded first" : "Tapwell unloaded first");
        auto main = load(format, PW_VST3_BUNDLE, "Patchwell");
        auto tap = load(format, TAPWELL_VST3_BUNDLE, "Tapwell");
        ASSERT_NE(main, nullptr);
        ASSERT_NE(tap, nullptr);

        // Tapwell passes its track through; Patchwell, not connected, plays its input
        // one latency later, so its first blocks may be silent but never garbage.
        for (int round = 0; round < 3; ++round)
        {
            EXPECT_NEAR(run(*tap, 10), 0.5f, 0.01f);
            EXPECT_GE(run(*main, 10), 0.0f);
        }

        if (patchwellFirst)
            main.reset();
        else
            tap.reset();
        pwtest::runLoopFor(50);

        // The one left behind carries on.
        if (tap != nullptr)
            EXPECT_NEAR(run(*tap, 10), 0.5f, 0.01f);
        if (main != nullptr)
            EXPECT_GE(run(*main, 10), 0.0f);
    }
}

// What the bundles' factories tell a host about their maker: the vendor, and a web
// address and e-mail under the reserved example domain (nothing that could reach a
// real site or mailbox).
TEST(Bundles, FactoriesNameTheMakerUnderTheExampleDomain)
{
    for (const auto& [bundle, name] : { std::pair<const char*, const char*> { PW_VST3_BUNDLE, "Patchwell" },
                                        std::pair<const char*, const char*> { TAPWELL_VST3_BUNDLE, "Tapwell" } })
    {
        SCOPED_TRACE(name);
        const auto library = juce::File(bundle).getChildFile("Contents/x86_64-linux").getChildFile(juce::String(name) + ".so");
        void* module = ::dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        using EntryProc = bool (*)(void*);
        using ExitProc = bool (*)();
        using FactoryProc = Steinberg::IPluginFactory* (*)();
        auto entry = reinterpret_cast<EntryProc>(::dlsym(module, "ModuleEntry"));
        auto exit = reinterpret_cast<ExitProc>(::dlsym(module, "ModuleExit"));
        auto getFactory = reinterpret_cast<FactoryProc>(::dlsym(module, "GetPluginFactory"));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(getFactory, nullptr);
        ASSERT_TRUE(entry(module));
        auto* factory = getFactory();
        ASSERT_NE(factory, nullptr);
        Steinberg::PFactoryInfo info;
        EXPECT_EQ(factory->getFactoryInfo(&info), Steinberg::kResultOk);
        EXPECT_STREQ(info.vendor, "Velmora");
        EXPECT_STREQ(info.url, "https://www.velmora.example");
        EXPECT_STREQ(info.email, "support@velmora.example");
        factory->release();
        if (exit != nullptr)
            exit();
        ::dlclose(module);
    }
}
