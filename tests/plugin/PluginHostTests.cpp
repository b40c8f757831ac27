// The VST3 build as a host sees it: identity, buses, blocks, saved state, and restores
// that race the plug-in's own message thread (run under a virtual display for the editor).
#include "TestEnv.h"
#include "Vst3Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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

// Runs fn on this thread; when it has not returned within ms the run fails and the
// process ends: a hang inside the plug-in cannot be unwound, and every later test would
// wait behind it.
void withinBound(const char* what, int ms, const std::function<void()>& fn)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> l(lock);
        if (!changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return done; }))
        {
            std::fprintf(stderr, "FAILED: %s did not end within %d ms (a hang)\n", what, ms);
            std::fflush(stderr);
            std::_Exit(1);
        }
    });
    fn();
    {
        const std::lock_guard<std::mutex> l(lock);
        done = true;
    }
    changed.notify_one();
    watchdog.join();
}

// A bare virtual display has no window manager, so some window-manager atoms do not
// exist; the framework installs its X error handler only inside a full application.
int ignoreXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error %d ignored (request %d)\n", (int) e->error_code, (int) e->request_code);
    return 0;
}

// The plug-in's view in a window of the host's, as a DAW shows it. Showing it attaches the
// view, and from then on the plug-in's message thread is this (the host's UI) thread;
// without a view the plug-in runs a message thread of its own.
struct EditorWindow
{
    explicit EditorWindow(juce::AudioPluginInstance& p) : editor(p.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(editor.get(), true);
        window.setTopLeftPosition(20, 20);
        window.addToDesktop();
        window.setVisible(true);
    }
    ~EditorWindow()
    {
        window.clearContentComponent();
        editor.reset();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window { "Patchwell", juce::Colours::black, 0, false };
};

// A saved component state as a read-only stream, as a host hands it to IComponent::setState.
// It offers no other interface, so the plug-in reads it to its end.
class StateStream : public Steinberg::IBStream
{
public:
    explicit StateStream(const juce::MemoryBlock& b) : block(b) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto n = (Steinberg::int32) juce::jlimit<Steinberg::int64>(0, numBytes, (Steinberg::int64) block.getSize() - at);
        std::memcpy(buffer, juce::addBytesToPointer(block.getData(), at), (size_t) n);
        at += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32, Steinberg::int32*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekCur ? at : mode == kIBSeekEnd ? (Steinberg::int64) block.getSize() : 0;
        at = juce::jlimit<Steinberg::int64>(0, (Steinberg::int64) block.getSize(), base + pos);
        if (result != nullptr)
            *result = at;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = at;
        return Steinberg::kResultTrue;
    }

private:
    const juce::MemoryBlock& block;
    Steinberg::int64 at = 0;
};

// The plug-in's own part of a state the framework's host saved (its "IComponent" entry).
juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* entry = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(entry->getAllSubText());
    return component;
}

// The plug-in's saved parameter values by identifier, from a state the host saved.
std::map<juce::String, double> parameterValuesOf(const juce::MemoryBlock& hostState)
{
    std::map<juce::String, double> values;
    const auto component = componentStateOf(hostState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize()))
        for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
            values[child->getStringAttribute("id")] = child->getDoubleAttribute("value");
    return values;
}

struct RestoreRace
{
    const char* name;
    bool editor;     // the plug-in's view is open, so its message thread is the test's
    bool background; // the restore runs on a thread of its own while the test's waits for it
};

class PluginHostRestore : public ::testing::TestWithParam<RestoreRace>
{
};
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

namespace
{
// A state the host saved, with the plug-in's part edited (what the framework's wrapper
// appends behind the plug-in's own bytes stays as it was).
juce::MemoryBlock withComponentEdited(const juce::MemoryBlock& hostState, const std::function<void(juce::XmlElement&)>& edit)
{
    auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    const auto component = componentStateOf(hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    if (host == nullptr || xml == nullptr || host->getChildByName("IComponent") == nullptr)
        return {};
    edit(*xml);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary(*xml, edited);
    const auto ownBytes = 8 + (size_t) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(component.getData(), 4));
    edited.append(juce::addBytesToPointer(component.getData(), ownBytes), component.getSize() - ownBytes);
    auto* entry = host->getChildByName("IComponent");
    entry->deleteAllTextElements();
    entry->addTextElement(edited.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*host, out);
    return out;
}

// The rack element of the plug-in's part of a state the host saved (null without one).
std::unique_ptr<juce::XmlElement> savedRackOf(const juce::MemoryBlock& hostState)
{
    const auto component = componentStateOf(hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    auto* rack = xml != nullptr ? xml->getChildByName("rack") : nullptr;
    return rack != nullptr ? std::make_unique<juce::XmlElement>(*rack) : nullptr;
}
} // namespace

// A host restores a project whose rack holds two positions into an instance that never
// connects (the service away), then saves it: at once, once the plug-in's own message
// thread has taken the restore in, and after loading that save into another instance.
// Every save holds the positions with their settings, for the server's first
// configuration after the next load.
TEST(PluginHost, ARestoredRackIsSavedWithItsSettingsBeforeAnyGrant)
{
    Host host;
    auto p = host.load(host.describe());
    ASSERT_NE(p, nullptr);
    juce::MemoryBlock fresh;
    p->getStateInformation(fresh);
    const auto project = withComponentEdited(fresh, [](juce::XmlElement& state) {
        state.getChildByName("settings")->setAttribute("project", "two positions");
        auto* rack = state.getChildByName("rack");
        rack->setAttribute("server", "Velmora");
        for (const char* position : { R"(<position left="1" right="1" gain_left="5.9" gain_right="5.9" mix="0.5" in="0"/>)",
                                      R"(<position left="200" right="200"/>)" })
            rack->addChildElement(juce::parseXML(position).release());
    });
    ASSERT_GT(project.getSize(), 0u);

    const auto expectPositions = [](const juce::MemoryBlock& saved) {
        const auto rack = savedRackOf(saved);
        ASSERT_NE(rack, nullptr);
        ASSERT_EQ(rack->getNumChildElements(), 2) << rack->toString();
        const auto* first = rack->getChildElement(0);
        EXPECT_EQ(first->getIntAttribute("left"), 1);
        EXPECT_DOUBLE_EQ(first->getDoubleAttribute("gain_left"), 5.9);
        EXPECT_DOUBLE_EQ(first->getDoubleAttribute("mix"), 0.5);
        EXPECT_FALSE(first->getBoolAttribute("in", true));
        EXPECT_EQ(rack->getStringAttribute("server"), "Velmora");
    };
    const auto save = [](juce::AudioPluginInstance& instance) {
        juce::MemoryBlock saved;
        instance.getStateInformation(saved);
        return saved;
    };

    p->setStateInformation(project.getData(), (int) project.getSize());
    {
        SCOPED_TRACE("saved at once");
        expectPositions(save(*p));
    }
    juce::MemoryBlock taken;
    {
        SCOPED_TRACE("saved once the message thread took the restore in");
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            taken = save(*p);
            const auto component = componentStateOf(taken);
            const auto xml = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
            return xml != nullptr && xml->getChildByName("settings")->hasAttribute("project");
        }, 10000));
        expectPositions(taken);
    }
    {
        SCOPED_TRACE("loaded into another instance and saved");
        auto q = host.load(host.describe());
        ASSERT_NE(q, nullptr);
        q->setStateInformation(taken.getData(), (int) taken.getSize());
        expectPositions(save(*q));
    }
}

// The host sets every parameter and at once restores the saved state, round after round,
// without running its message loop, then destroys the instance. Meanwhile the plug-in's
// own message thread (without a view) flushes the changed parameter values into the live
// state tree; a restore that changes that tree on the host's thread corrupts the tree's
// listener list, and the destruction walks it (a crash or an endless loop). With the view
// open the test's thread is the plug-in's message thread: a restore on another thread
// while it waits must not wait for it in turn (a deadlock), and one on it is the control.
TEST_P(PluginHostRestore, InstanceGoesCleanlyAfterRoundsOfParametersAndRestores)
{
    const auto race = GetParam();
    if (race.editor && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    XSetErrorHandler(ignoreXError);

    Host host;
    auto p = host.load(host.describe());
    ASSERT_NE(p, nullptr);
    auto view = race.editor ? std::make_unique<EditorWindow>(*p) : nullptr;
    if (view != nullptr)
        ASSERT_NE(view->editor, nullptr);

    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);

    // The framework's host restores under its own message-thread lock, which a host that
    // waits on its UI thread for a restore on another would never get: that restore goes
    // to the plug-in's component directly, as such a host's does.
    const auto component = componentStateOf(saved);
    auto* plugin = static_cast<Steinberg::Vst::IComponent*>(p->getPlatformSpecificData());
    ASSERT_GT(component.getSize(), 0u);
    ASSERT_NE(plugin, nullptr);

    const auto& params = p->getParameters();
    auto* probe = params[20];
    const float savedValue = probe->getValue();
    for (int round = 0; round < 150; ++round)
    {
        const float value = round % 2 == 0 ? 0.75f : 0.25f;
        for (auto* param : params)
            param->setValueNotifyingHost(value);
        if (race.background)
        {
            withinBound("a restore on a background thread", 30000, [&] {
                std::thread([&] {
                    StateStream stream(component);
                    EXPECT_EQ(plugin->setState(&stream), Steinberg::kResultTrue);
                }).join();
            });
            continue; // the host hears of the restored values only through its own restore
        }
        p->setStateInformation(saved.getData(), (int) saved.getSize());
        ASSERT_NEAR(probe->getValue(), savedValue, 0.01f) << "round " << round;
    }

    // Every restore took every parameter back, whichever thread it came on.
    juce::MemoryBlock now;
    p->getStateInformation(now);
    const auto restored = parameterValuesOf(saved);
    EXPECT_GT(restored.size(), 1800u);
    EXPECT_TRUE(parameterValuesOf(now) == restored);

    view.reset();
    withinBound("the destruction of the instance", 30000, [&] { p.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Threads, PluginHostRestore,
                         ::testing::Values(RestoreRace { "NoEditor", false, false },
                                           RestoreRace { "EditorOpenRestoreInBackground", true, true },
                                           RestoreRace { "EditorOpenRestoreOnMessageThread", true, false }),
                         [](const ::testing::TestParamInfo<RestoreRace>& info) { return std::string(info.param.name); });
