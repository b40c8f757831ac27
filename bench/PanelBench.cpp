// Panel benchmarks: the cost of parameterChanged on a host thread while the message
// thread flushes 100 controls, and opening each built panel cold (images decoded) and
// warm (from the image cache).
#include "BareProcessor.h"
#include "PanelFactory.h"
#include "PanelSession.h"
#include "PresetStore.h"
#include "AudioParameter.h"
#include "Equip.h"

#include "ClientAudioIntf.pb.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// A PanelSession with no connection behind it: control changes are only counted, messages are
// dropped, and names and settings come back empty, so no network work enters the timings.
struct Session : PanelSession
{
    Session() : state(processor, nullptr), parameters(state), presets(juce::File(), juce::File())
    {
        // The tree is set last because JUCE wants parameters added while the state is still
        // invalid; the members above have been constructed by now.
        state.state = juce::ValueTree("Patchwell");
    }
    juce::AudioProcessorValueTreeState& getValueTreeState() override { return state; }
    void sendControlChange(int, int, double) override { ++sent; }
    void sendMessage(std::shared_ptr<ClientAudio::msg_base>) override {}
    bool sendMidi(int, const void*, size_t) override { return true; }
    juce::StringArray getChannelNames() const override { return {}; }
    PresetStore& getPresetStore() override { return presets; }
    juce::String getSetting(const juce::String&) const override { return {}; }
    void logLine(const juce::String&) override {}
    // Declaration order matters: state refers to processor and parameters refers to state, so each
    // must be constructed before, and destroyed after, the one that uses it.
    pwtest::BareProcessor processor;
    juce::AudioProcessorValueTreeState state;
    AudioParameter parameters;
    PresetStore presets;
    int sent = 0;
};

std::shared_ptr<Equip> unit(const char* model, const char* shortName)
{
    ClientAudio::equip_info info;
    info.set_model(model);
    info.set_short_name(shortName);
    info.set_equip_id(1);
    info.set_num_meters(4);
    return std::make_shared<Equip>(info, false);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    Session s;

    // A ControlMgr over a list of 100 controls (the first 100 host parameters).
    ControlMgr::ParameterList hundred;
    for (auto* p : s.processor.getParameters())
        if (hundred.size() < 100)
            hundred.push_back(dynamic_cast<juce::RangedAudioParameter*>(p));
    ControlMgr mgr(s, unit("UA_1176", "UA_1176_1"), hundred);

    std::atomic<bool> stop { false };
    double worstNs = 0.0;
    std::thread audio([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Both threads only read the list; its length must reach 100 for this index to stay in
            // range.
            auto* p = hundred[(size_t) (i % 100)];
            const auto t0 = std::chrono::steady_clock::now();
            mgr.parameterChanged(p->paramID, 0.5f);
            const double ns = (double) std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
            worstNs = std::max(worstNs, ns);
        }
    });
    // 200 rounds of 100 changes make 20,000 notifications from this thread, and each round calls
    // the batch timer's callback directly, so no message loop has to run.
    for (int round = 0; round < 200; ++round)
    {
        for (auto* p : hundred)
            mgr.parameterChanged(p->paramID, 0.5f);
        mgr.timerCallback(ControlMgr::batchTimer);
    }
    stop = true;
    // worstNs is a plain double written by the audio thread alone; the join makes it visible here,
    // so the print must come after it.
    audio.join();
    std::printf("parameter_changed_worst_during_flush: %.0f ns\n", worstNs);

    for (const auto& t : panelfactory::typeTable())
    {
        if (t.create == nullptr)
            continue;
        const juce::String shortName = juce::String(t.typeId) + "_1";
        // Cold must run first: it leaves the decoded images in the cache for warm to find.
        for (const char* kind : { "cold", "warm" })
        {
            if (juce::String(kind) == "cold")
                juce::ImageCache::releaseUnusedImages();
            const auto t0 = std::chrono::steady_clock::now();
            auto panel = panelfactory::createSlotPanel(s, s.parameters, unit(t.typeId, shortName.toRawUTF8()));
            panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
            // Taken while the panel still exists, so the figure covers creation and sizing but not
            // destruction.
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::printf("panel_open_%s_%s: %.3f ms\n", t.typeId, kind, ms);
        }
    }
    return 0;
}
