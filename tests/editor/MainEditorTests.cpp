// The editor shell: credit colours and countdown texts of the refresh, the tab rules
// while offline, its layout and painted labels, and the dialogs it closes on a
// disconnect.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "MainEditor.h"
#include "PlayingHost.h"
#if PW_MAIN_EDITOR_WITH_PEERS
#include "ConnectedSession.h"
#endif

#include <memory>

namespace
{
struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        // The companion listener binds a free port instead of the product's one.
        processor->getSession().getAudioSourceMgr()->setListenPort(0);
        processor->getSession().getUserSettings().setValue("showTooltips", "yes");
    }

    std::unique_ptr<MainEditor> makeEditor()
    {
        return std::make_unique<MainEditor>(*processor, processor->getSession());
    }

    Session& session() { return processor->getSession(); }

    std::unique_ptr<MainProcessor> processor = std::make_unique<MainProcessor>();
};

// Processors made while it exists are the standalone program's, as its plug-in holder
// makes them.
struct StandaloneScope
{
    const juce::AudioProcessor::WrapperType previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    StandaloneScope()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    }
    ~StandaloneScope()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
    }
};
} // namespace

TEST(MainEditorRefresh, CreditColoursChangeAboveTwentyAndAboveFive)
{
    const juce::Colour white = juce::Colours::white, amber(MainEditor::amber), red(MainEditor::lightRed);
    const std::pair<float, juce::Colour> cases[] = {
        { 100.0f, white }, { 20.01f, white }, { 20.0f, amber }, { 5.01f, amber }, { 5.0f, red },
        { 0.0f, red },     { -3.0f, red },
    };
    for (const auto& [credits, colour] : cases)
        EXPECT_EQ(MainEditor::creditColourFor(credits), colour) << credits;
    EXPECT_EQ(red, juce::Colours::red.brighter(0.4f).brighter(0.4f));
}

TEST(MainEditorRefresh, ServerResetCountdownShowsTheLastHourOnly)
{
    const juce::int64 now = 1800000000;
    const std::pair<juce::int64, const char*> cases[] = {
        { now + 3600, "" },
        { now + 3599, "Server briefly offline: 59:59" },
        { now + 61, "Server briefly offline: 01:01" },
        { now, "Server briefly offline: 00:00" },
        { now - 500, "Server briefly offline: 00:00" }, // passed, until the server clears it
    };
    for (const auto& [reset, text] : cases)
        EXPECT_EQ(MainEditor::resetCountdownText(reset, now), text) << reset - now;
}

TEST_F(EditorFixture, OfflineEditorShowsConnectionWithZeroCredits)
{
    session().getEditorState().setAttribute("tab", 1); // saved while connected
    auto editor = makeEditor();
    EXPECT_EQ(editor->getWidth(), 1330);
    EXPECT_EQ(editor->getHeight(), 900);

    auto& tabs = editor->getTabs();
    EXPECT_EQ(tabs.getTabNames(),
              juce::StringArray({ "CONNECTION", "SOURCE", "EQUIPMENT", "BOUNCE", "SCHEDULE", "PREFERENCES" }));
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ(session().getEditorState().getIntAttribute("tab", -1), 0);
    const juce::StringArray offline { "CONNECTION", "PREFERENCES" };
    for (int i = 0; i < tabs.getNumTabs(); ++i) // offline: CONNECTION and PREFERENCES only
        EXPECT_EQ(tabs.getTabbedButtonBar().getTabButton(i)->isEnabled(), offline.contains(tabs.getTabNames()[i])) << i;

    editor->refreshStatus();
    EXPECT_EQ(editor->getCreditsLabel().getText(), "Credits:  0.00");
    EXPECT_EQ(editor->getCostLabel().getText(), "Cost:  0.00");
    EXPECT_EQ(editor->getVersionLabel().getText(), "v8.3.13");
    EXPECT_FALSE(editor->getStopButton().isVisible());
    EXPECT_FALSE(editor->getPlayButton().isVisible());
    EXPECT_FALSE(editor->getUpdateButton().isVisible());
    EXPECT_FALSE(editor->getPausedLabel().isVisible());

    // The space key is never taken by a plug-in build.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
}

TEST_F(EditorFixture, CompanionListenerStartsWithTheFirstEditorOnly)
{
    auto* sources = session().getAudioSourceMgr();
    ASSERT_EQ(sources->getListeningPort(), 0);
    auto first = makeEditor();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return sources->getListeningPort() != 0; }));
    const int port = sources->getListeningPort();
    first.reset();
    auto second = makeEditor(); // a listener that runs is left alone
    EXPECT_EQ(sources->getListeningPort(), port);
}

TEST_F(EditorFixture, LayoutAndPaintedLabels)
{
    auto editor = makeEditor();
    struct Case
    {
        const char* name;
        juce::Component* c;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { "tabs", &editor->getTabs(), { 25, 18, 1280, 849 } },
        { "status", &editor->getStatusLabel(), { 415, 865, 500, 30 } },
        { "cost", &editor->getCostLabel(), { 1030, 867, 120, 25 } },
        { "credits", &editor->getCreditsLabel(), { 1170, 867, 120, 25 } },
        { "update", &editor->getUpdateButton(), { 885, 18, 130, 30 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.c->getBounds(), c.expected) << c.name;
    EXPECT_EQ(editor->getVersionLabel().getX(), 1230);
    EXPECT_EQ(editor->getTourButton().getX(), 40);
    EXPECT_EQ(editor->getStopButton().getX(), 300);
    EXPECT_EQ(editor->getPlayButton().getX(), 338);

    editor->refreshStatus();
    const auto image = edtest::snapshot(*editor);
    for (auto* label : { &editor->getCreditsLabel(), &editor->getCostLabel(), &editor->getVersionLabel() })
        EXPECT_GT(edtest::countPixels(image, label->getBounds(), edtest::near(juce::Colours::white, 60)), 20)
            << label->getText();
    // Tab texts: the front one in light green.
    const auto bar = editor->getTabs().getTabbedButtonBar().getBounds() + editor->getTabs().getPosition();
    EXPECT_GT(edtest::countPixels(image, bar, edtest::near(juce::Colour(0xFFAFF2AF), 30)), 20);
}

TEST_F(EditorFixture, DisconnectClosesOnlyTheDialogsOfItsOwnWindow)
{
    auto editor = makeEditor();
    juce::Component otherWindow;
    otherWindow.setSize(600, 400);

    int ownAnswers = 0, otherAnswers = 0;
    OverlayDialog::showMessage(editor.get(), "Own", "text", [&] { ++ownAnswers; }, 160);
    OverlayDialog::showMessage(&otherWindow, "Other", "text", [&] { ++otherAnswers; }, 160);

    editor->actionListenerCallback("server disconnected");
    EXPECT_EQ(ownAnswers, 1);
    EXPECT_EQ(otherAnswers, 0);
    EXPECT_EQ(editor->getTabs().getCurrentTabIndex(), 0);
    EXPECT_TRUE(editor->getStatusLabel().getText().isEmpty());

    for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
        d->dismiss();
    pwtest::runLoopFor(20);
    EXPECT_EQ(otherAnswers, 1);
}

TEST_F(EditorFixture, DestructionStoresTheTabAndClearsTheSettingsListener)
{
    {
        auto editor = makeEditor();
        editor->getTabs().setCurrentTabIndex(editor->findTab("PREFERENCES"));
    }
    EXPECT_EQ(session().getEditorState().getIntAttribute("tab", -1), 5); // the sixth tab, whichever are built
    // A settings broadcast after the editor is gone must not reach it.
    session().getUserSettings().setValue("showTooltips", "no");
    pwtest::runLoopFor(50);
}

TEST_F(EditorFixture, BounceLocksTourTransportAndTabsUntilItEnds)
{
    auto editor = makeEditor();
    auto* files = session().getCFSMgr();
    ASSERT_NE(files, nullptr);
    auto setBouncing = [&](bool on) {
        const juce::ScopedLock sl(files->getLock());
        files->bounceSeenRunning = on;
    };
    auto& bar = editor->getTabs().getTabbedButtonBar();

    setBouncing(true);
    editor->refreshStatus();
    EXPECT_FALSE(editor->getTourButton().isEnabled());
    EXPECT_FALSE(editor->getPlayButton().isEnabled());
    EXPECT_FALSE(editor->getStopButton().isEnabled());
    for (int i = 0; i < bar.getNumTabs(); ++i) // only EQUIPMENT and BOUNCE
    {
        const auto name = bar.getTabButton(i)->getName();
        EXPECT_EQ(bar.getTabButton(i)->isEnabled(), name == "EQUIPMENT" || name == "BOUNCE") << name;
    }
    EXPECT_TRUE(bar.getTabButton(0)->isVisible()); // disabled tabs stay visible

    editor->getStatusLabel().setText("Buffer underflow", juce::dontSendNotification);
    setBouncing(false);
    editor->refreshStatus();
    EXPECT_TRUE(editor->getTourButton().isEnabled());
    EXPECT_TRUE(editor->getPlayButton().isEnabled());
    EXPECT_TRUE(editor->getStatusLabel().getText().isEmpty());
    // Offline the tabs stay as they were until a connection enables them.
    EXPECT_FALSE(bar.getTabButton(0)->isEnabled());
    editor->actionListenerCallback("server connected");
    for (int i = 0; i < bar.getNumTabs(); ++i)
        EXPECT_TRUE(bar.getTabButton(i)->isEnabled()) << i;
}

// The audio thread flags every start of playback: one that stopped again before the
// editor's next refresh is still seen, once.
TEST_F(EditorFixture, APlaybackStartIsSeenEvenWhenItStoppedBeforeTheRefresh)
{
    processor->prepareToPlay(48000.0, 512);
    pwtest::TestPlayHead head;
    processor->setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto block = [&] {
        buffer.clear();
        processor->processBlock(buffer, midi);
        head.time += 512;
    };
    block();
    EXPECT_FALSE(session().takePlaybackStarted());
    head.playing = true;
    block();
    head.playing = false;
    block();
    EXPECT_TRUE(session().takePlaybackStarted());
    EXPECT_FALSE(session().takePlaybackStarted()) << "seen once";
    processor->setPlayHead(nullptr);
}

// The end of the files stops the standalone program's transport, unless a loop ends
// there: the playhead touches the end as the loop wraps.
TEST_F(EditorFixture, AtTheEndOfTheFilesOnlyALoopKeepsTheStandaloneTransportGoing)
{
    const StandaloneScope standalone;
    processor = std::make_unique<MainProcessor>();
    processor->getSession().getAudioSourceMgr()->setListenPort(0);
    auto editor = makeEditor();
    auto& strip = editor->getSourceComp().playhead;
    editor->getPlayButton().setToggleState(true, juce::dontSendNotification);
    session().standaloneTransport = true;
    strip.setPlayhead(1.0f);

    strip.loopStart = 0.5f;
    strip.loopEnd = 1.0f;
    editor->refreshStatus();
    pwtest::runLoopFor(50); // a queued click would run here
    EXPECT_TRUE(session().standaloneTransport.load());
    EXPECT_TRUE(editor->getPlayButton().getToggleState());

    strip.loopStart = strip.loopEnd = 0.0f;
    editor->refreshStatus();
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! session().standaloneTransport.load(); }, 20000));
    EXPECT_FALSE(editor->getPlayButton().getToggleState());
}

#if PW_MAIN_EDITOR_WITH_PEERS
// The standalone program plays the files on its lanes once and stops at their end, as a
// click on stop would: the play button goes off and the transport stops.
TEST(StandaloneTransport, PlayingTheLanesStopsAtTheEndOfTheFiles)
{
    const StandaloneScope standalone;

    pwtest::ConnectedSession rig;
    auto& session = rig.session();
    session.getAudioSourceMgr()->setListenPort(0);
    session.getUserSettings().setValue("showReferralSurvey", "no");
    session.getUserSettings().setValue("showWizard", "no");
    pwtest::FakeFileStore::Audio halfSecond;
    halfSecond.channels = 1;
    halfSecond.bits = 24;
    halfSecond.sampleRate = 48000;
    halfSecond.words.assign(24000, 0);
    ASSERT_TRUE(rig.server.files().addFile("short.wav", halfSecond));
    ASSERT_TRUE(rig.connect());

    MainEditor editor(*rig.processor, session);
    auto& tab = editor.getSourceComp();
    tab.dropOnLane(0, "short.wav");
    ASSERT_EQ(500.0, tab.playhead.lengthMs);

    // The standalone's audio device: its own play head never plays, the transport does.
    pwtest::PlayingHost device(*rig.processor, 48000.0, 512, {});
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return editor.getPlayButton().isVisible(); }, 20000));
    editor.getPlayButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.standaloneTransport.load(); }, 20000));
    ASSERT_TRUE(editor.getPlayButton().getToggleState());

    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! session.standaloneTransport.load(); }, 30000))
        << "playhead " << tab.playhead.playhead << ", played " << session.getPlayTimeMs() << " ms";
    EXPECT_FALSE(editor.getPlayButton().getToggleState());
    EXPECT_EQ(1.0f, tab.playhead.playhead);

    // Played again, the files play from their start again before they stop.
    float lowest = 2.0f;
    editor.getPlayButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.standaloneTransport.load(); }, 20000));
    EXPECT_TRUE(pwtest::runLoopUntil([&] {
        lowest = std::min(lowest, tab.playhead.playhead);
        return ! session.standaloneTransport.load();
    }, 30000));
    EXPECT_LT(lowest, 0.5f);
}
#endif
