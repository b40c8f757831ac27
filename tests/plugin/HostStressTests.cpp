// The built VST3 under a demanding host: instances made, used and destroyed while
// several threads run them, parameters set from other threads while blocks run, block sizes 0, 1, odd
// and 8192, sample-rate changes, state moved between instances while both process,
// the editor opened and closed repeatedly in a window (run under a virtual display),
// and sixteen instances of each plug-in made one after another while others process,
// as a DAW session opens them. Run under AddressSanitizer and ThreadSanitizer in CI.
#include "TapwellPlugin.h"
#include "TestEnv.h"
#include "Vst3Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace
{
juce::File bundle()
{
    return juce::File(PW_VST3_BUNDLE);
}

const juce::PluginDescription& description()
{
    static pwtest::Vst3Host host;
    static const auto d = host.describe(bundle());
    return d;
}

// JUCE's format marshals instance creation to the message thread, which this pumps
// while other threads wait for it.
std::unique_ptr<juce::AudioPluginInstance> load(double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto p = format.createInstanceFromDescription(description(), rate, block, error);
    EXPECT_NE(p, nullptr) << error;
    return p;
}

// Runs blocks of the given sizes in turn and checks that every output sample is finite.
bool processBlocks(juce::AudioPluginInstance& p, const std::vector<int>& sizes, int rounds, juce::int64& position)
{
    juce::AudioBuffer<float> buffer(2, 8192);
    juce::MidiBuffer midi;
    for (int r = 0; r < rounds; ++r)
        for (int n : sizes)
        {
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    view.setSample(ch, i, 0.5f * std::sin(0.01f * (float) (position + i)));
            p.processBlock(view, midi);
            position += n;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (!std::isfinite(view.getSample(ch, i)) || std::abs(view.getSample(ch, i)) > 1.0f)
                        return false;
        }
    return true;
}

// Runs fn on count threads and pumps the message loop until all have finished.
void onThreads(int count, const std::function<void(int)>& fn, int timeoutMs = 240000)
{
    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            fn(t);
            ++finished;
        });
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return finished.load() == count; }, timeoutMs));
    for (auto& th : threads)
        th.join();
}

// A bare virtual display has no window manager, so some window-manager atoms do not
// exist; the framework installs its X error handler only inside a full application.
int ignoreXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error %d ignored (request %d)\n", (int) e->error_code, (int) e->request_code);
    return 0;
}

const std::vector<int> awkwardSizes { 0, 1, 37, 512, 8192, 0, 255, 1, 4099 };
} // namespace

TEST(HostStress, InstancesMadeUsedAndDestroyedOnSeveralThreads)
{
    ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
    description();
    std::atomic<int> made { 0 }, badBlocks { 0 };
    onThreads(4, [&](int t) {
        for (int round = 0; round < 3; ++round)
        {
            const double rate = (t + round) % 2 == 0 ? 48000.0 : 44100.0;
            auto p = load(rate, 8192);
            if (p == nullptr)
                continue;
            ++made;
            p->prepareToPlay(rate, 8192);
            juce::int64 position = 0;
            if (!processBlocks(*p, awkwardSizes, 2, position))
                ++badBlocks;
            p->releaseResources();
            // JUCE's host made the instance on the message thread and must destroy it
            // there: its parameter dispatcher is a message-thread timer, which a
            // destruction on this thread races with (a use-after-free inside the host).
            auto gone = std::make_shared<std::promise<void>>();
            auto destroyed = gone->get_future();
            juce::MessageManager::callAsync([instance = p.release(), gone] {
                delete instance;
                gone->set_value();
            });
            destroyed.wait();
        }
    });
    EXPECT_EQ(made.load(), 12);
    EXPECT_EQ(badBlocks.load(), 0);
}

TEST(HostStress, ParametersFromOtherThreadsWhileBlocksRunThroughRateChanges)
{
    auto p = load(48000.0, 8192);
    ASSERT_NE(p, nullptr);
    std::atomic<bool> stop { false };
    std::atomic<int> badBlocks { 0 }, rounds { 0 };

    // The audio thread: every rate in turn, each with the awkward block sizes. The
    // host stops the audio thread around each rate change, as hosts do.
    std::thread audio([&] {
        const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 88200.0, 48000.0 };
        for (double rate : rates)
        {
            p->releaseResources();
            p->prepareToPlay(rate, 8192);
            juce::int64 position = 0;
            if (!processBlocks(*p, awkwardSizes, 4, position))
                ++badBlocks;
            ++rounds;
        }
        stop = true;
    });

    // Automation from two non-message threads and a state save from a third.
    const auto& params = p->getParameters();
    std::vector<std::thread> others;
    std::atomic<int> othersDone { 0 };
    for (int t = 0; t < 2; ++t)
        others.emplace_back([&, t] {
            std::mt19937 rng((unsigned) t + 1);
            while (!stop.load())
            {
                auto* param = params[(int) (rng() % (unsigned) params.size())];
                param->setValue((float) (rng() % 1000) / 999.0f);
                param->getValue();
                param->getCurrentValueAsText();
            }
            ++othersDone;
        });
    others.emplace_back([&] {
        while (!stop.load())
        {
            juce::MemoryBlock state;
            p->getStateInformation(state);
            EXPECT_GT(state.getSize(), 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ++othersDone;
    });

    EXPECT_TRUE(pwtest::runLoopUntil([&] { return stop.load(); }, 240000));
    audio.join();
    // The host's parameter text takes the message-thread lock: the loop keeps running
    // until the automation threads have seen the stop, or joining them would hang.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return othersDone.load() == (int) others.size(); }, 30000));
    for (auto& o : others)
        o.join();
    EXPECT_EQ(rounds.load(), 7);
    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_GT(p->getLatencySamples(), 0);
}

TEST(HostStress, StateMovesBetweenInstancesWhileBothProcess)
{
    auto a = load(48000.0, 512);
    auto b = load(44100.0, 512);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->prepareToPlay(48000.0, 512);
    b->prepareToPlay(44100.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<int> badBlocks { 0 };
    std::vector<std::thread> audio;
    for (auto* p : { a.get(), b.get() })
        audio.emplace_back([&, p] {
            juce::int64 position = 0;
            while (!stop.load())
                if (!processBlocks(*p, { 512, 1, 37 }, 1, position))
                    ++badBlocks;
        });

    auto* fromA = a->getParameters()[20];
    auto* intoB = b->getParameters()[20];
    for (int round = 0; round < 20; ++round)
    {
        const float value = (float) (round % 5) / 4.0f;
        fromA->setValueNotifyingHost(value);
        juce::MemoryBlock state;
        a->getStateInformation(state);
        b->setStateInformation(state.getData(), (int) state.getSize());
        EXPECT_NEAR(intoB->getValue(), value, 0.01f) << round;
        pwtest::runLoopFor(10);
    }
    stop = true;
    for (auto& t : audio)
        t.join();
    EXPECT_EQ(badBlocks.load(), 0);
}

TEST(HostStress, EditorOpensAndClosesRepeatedlyWhileBlocksRun)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    XSetErrorHandler(ignoreXError);

    auto p = load(48000.0, 512);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    std::atomic<bool> stop { false };
    std::atomic<int> badBlocks { 0 };
    std::thread audio([&] {
        juce::int64 position = 0;
        while (!stop.load())
            if (!processBlocks(*p, { 512 }, 1, position))
                ++badBlocks;
    });

    for (int round = 0; round < 15; ++round)
    {
        // The host's own window holds the plug-in's view, as a DAW's does.
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr) << round;
        {
            juce::DocumentWindow window("Patchwell", juce::Colours::black, 0, false);
            window.setUsingNativeTitleBar(true);
            window.setContentNonOwned(editor.get(), true);
            window.setTopLeftPosition(20, 20);
            window.addToDesktop();
            window.setVisible(true);
            pwtest::runLoopFor(round % 3 == 0 ? 300 : 40);
            p->getParameters()[20]->setValueNotifyingHost((float) (round % 2));
            pwtest::runLoopFor(20);
            window.clearContentComponent();
        }
        editor.reset();
        pwtest::runLoopFor(10);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(badBlocks.load(), 0);
}

#ifdef TAPWELL_VST3_BUNDLE
TEST(HostStress, SixteenOfEachPluginMadeOneAfterAnotherWhileOthersProcess)
{
    // A session with tracks of both plug-ins opened as a DAW opens it: on the host's
    // message thread, one instance after the other, Patchwell and Tapwell in turn, while
    // the two audio threads already process every instance made so far; then each is
    // taken off the audio threads and destroyed in turn while the others go on. The
    // companions reach for this test's own link port.
    const int port = pwtest::freeLocalPort();
    ASSERT_GT(port, 0);
    ::setenv("PATCHWELL_COMPANION_PORT", juce::String(port).toRawUTF8(), 1);
    description();

    constexpr int perPlugin = 16;
    constexpr int block = 256;
    juce::VST3PluginFormat tapwellFormat;
    std::mutex running;  // guards live (the test's own lock; plug-ins see none of it)
    std::vector<juce::AudioPluginInstance*> live;
    std::atomic<bool> stop { false };
    std::atomic<int> badBlocks { 0 }, blocksRun { 0 };

    std::vector<std::thread> audio;
    for (int t = 0; t < 2; ++t)
        audio.emplace_back([&, t] {
            juce::int64 position = 0;
            while (!stop.load())
            {
                {
                    const std::lock_guard<std::mutex> lock(running);
                    // Each thread runs its half of the instances, as a DAW's process
                    // threads share the tracks.
                    for (size_t i = (size_t) t; i < live.size(); i += 2)
                        if (!processBlocks(*live[i], { block }, 1, position))
                            ++badBlocks;
                }
                ++blocksRun;
                std::this_thread::yield();
            }
        });

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> made;
    for (int i = 0; i < perPlugin * 2; ++i)
    {
        const bool patchwell = i % 2 == 0;
        auto p = patchwell ? load(48000.0, block) : pwtest::loadTapwell(tapwellFormat, 48000.0, block);
        ASSERT_NE(p, nullptr) << (patchwell ? "Patchwell " : "Tapwell ") << i / 2;
        p->prepareToPlay(48000.0, block);
        {
            const std::lock_guard<std::mutex> lock(running);
            live.push_back(p.get());
        }
        made.push_back(std::move(p));
        pwtest::runLoopFor(5);
    }

    // Every instance took part in blocks before the first goes.
    const int blocksWithAll = blocksRun.load() + 4;
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return blocksRun.load() >= blocksWithAll; }, 30000));

    for (auto& p : made)
    {
        {
            const std::lock_guard<std::mutex> lock(running);
            live.erase(std::find(live.begin(), live.end(), p.get()));
        }
        p->releaseResources();
        p.reset();
        pwtest::runLoopFor(5);
    }

    stop = true;
    for (auto& t : audio)
        t.join();
    ::unsetenv("PATCHWELL_COMPANION_PORT");
    EXPECT_EQ(badBlocks.load(), 0);
}
#endif
