#pragma once
// The SOURCE tab's tests: a processor whose session holds a server file tree given as
// XML (no server needed), companions registered on the session's companion listener
// over loopback, the tab made headless, and short descriptions of what the lanes and
// the routing slots hold.
#include "FakeCompanion.h"
#include "MainProcessor.h"
#include "OverlayDialog.h"
#include "SourceComp.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tabtest
{
// One file entry of a server tree in the XML the server lists.
inline juce::String file(const juce::String& name, int channels, juce::int64 durationMs = 30000,
                         juce::int64 startSample = 0, int rate = 48000, juce::int64 size = 1000)
{
    return "<file name=\"" + name + "\" num_channels=\"" + juce::String(channels) + "\" duration_ms=\""
           + juce::String(durationMs) + "\" start_sample=\"" + juce::String(startSample) + "\" sample_rate=\""
           + juce::String(rate) + "\" size=\"" + juce::String(size) + "\" bit_depth=\"24\"/>";
}

inline std::shared_ptr<ClientAudio::msg_base> statusMessage(const juce::String& xml)
{
    auto m = std::make_shared<ClientAudio::msg_base>();
    m->set_id(ClientAudio::msg_base::AUDIO_FILE_STATUS);
    m->mutable_audio_file_status()->set_status(xml.toStdString());
    return m;
}

// The framework's wrapper type while it exists (the standalone program reads 6).
class WrapperTypeScope
{
public:
    explicit WrapperTypeScope(juce::AudioProcessor::WrapperType type)
        : previous(juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }
    ~WrapperTypeScope() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }

private:
    juce::AudioProcessor::WrapperType previous;
};

class TabRig
{
public:
    TabRig()
    {
        processor.prepareToPlay(48000.0, 512);
        if (auto* mgr = session().getAudioSourceMgr())
        {
            mgr->setListenPort(0);
            mgr->startListening();
        }
    }

    ~TabRig()
    {
        tabPtr.reset();
        companions.clear();
    }

    Session& session() { return processor.getSession(); }
    CFSMgr& files() { return *session().getCFSMgr(); }
    AudioSourceMgr& sources() { return *session().getAudioSourceMgr(); }

    // Replaces the server's tree with these entries below the root.
    void seed(const juce::String& entries) { files().handleMessage(statusMessage("<root>" + entries + "</root>")); }

    SourceComp& tab()
    {
        if (tabPtr == nullptr)
        {
            tabPtr = std::make_unique<SourceComp>(session());
            tabPtr->setSize(1280, 849);
        }
        return *tabPtr;
    }
    void closeTab() { tabPtr.reset(); }

    // A companion that registers under name with the channels; its registered name.
    juce::String addCompanion(const juce::String& name, int channels, double rate = 48000.0)
    {
        // Counted before the registration goes out: it may be taken in at once.
        const int before = (int) sources().getSources().size();
        auto c = std::make_unique<pwtest::FakeCompanionClient>();
        EXPECT_TRUE(c->connect(sources().getListeningPort()));
        EXPECT_TRUE(c->sendRegister(name, channels, rate));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return (int) sources().getSources().size() > before; }, 10000));
        EXPECT_TRUE(c->waitForRegistration(1, 5000));
        const auto given = c->registeredName();
        companions.push_back(std::move(c));
        return given;
    }

    void dropCompanion(size_t index)
    {
        const auto before = sources().getSources().size();
        companions[index]->disconnect();
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return sources().getSources().size() < before; }, 10000));
    }

    // What the lanes show: "i=file/channel" for files, "i=name" (with "?" when missing)
    // for live sources, blank-separated; empty lanes are left out.
    juce::String lanes()
    {
        juce::StringArray out;
        for (int i = 0; i < SourceComp::numLanes; ++i)
        {
            const auto& l = *tab().laneComps[(size_t) i];
            if (l.filePath.isNotEmpty())
                out.add(juce::String(i) + "=" + l.filePath + "/" + juce::String(l.fileChannel));
            else if (l.sourceName.isNotEmpty())
                out.add(juce::String(i) + "=" + l.sourceName + (l.sourceOffline ? "?" : ""));
        }
        return out.joinIntoString(" ");
    }

    // The routing slots in use: "i:daw<index>" or "i:<name>#<channel>".
    juce::String routes()
    {
        juce::StringArray out;
        const auto r = sources().getRoutes();
        for (int i = 0; i < SourceComp::numLanes; ++i)
        {
            const auto& s = r[(size_t) i];
            if (s.type == RouteSlot::dawInput)
                out.add(juce::String(i) + ":daw" + juce::String(s.dawIdx));
            else if (s.type == RouteSlot::twSource)
                out.add(juce::String(i) + ":" + s.twName + "#" + juce::String(s.twChanIdx));
        }
        return out.joinIntoString(" ");
    }

    // The unanswered dialog over the tab, if any.
    OverlayDialog* dialog()
    {
        for (auto* d : openOverlayDialogs)
            if (d != nullptr && ! d->isAnswered())
                return d;
        return nullptr;
    }

    // Waits for the unanswered dialog with this title.
    OverlayDialog* waitForDialog(const juce::String& title, int timeoutMs = 5000)
    {
        OverlayDialog* found = nullptr;
        pwtest::runLoopUntil([&] {
            found = dialog();
            return found != nullptr && found->getTitleLabel().getText() == title;
        }, timeoutMs);
        return found != nullptr && found->getTitleLabel().getText() == title ? found : nullptr;
    }

    MainProcessor processor;
    std::vector<std::unique_ptr<pwtest::FakeCompanionClient>> companions;

private:
    std::unique_ptr<SourceComp> tabPtr;
};
} // namespace tabtest
