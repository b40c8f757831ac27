/*
 * Builds the editor window, wires it to the Session and keeps the two in step until the destructor
 * undoes the wiring. State arrives by two paths: refreshStatus polls the Session on a shared tick,
 * and actionListenerCallback reacts to text messages such as "server connected". User input goes
 * the other way through buttonClicked and keyPressed, where the play button's toggle drives the
 * standalone transport. Several refresh steps and messages write the one status line, so their
 * order decides which text stays. The flags for open dialogs and the bounce lock make a repeated
 * refresh act on changes instead of showing or locking things again.
 */
#include "MainEditor.h"
#include "ImageBlit.h"

#include "EditorImages.h"
#include "LinkLauncher.h"
#include "MainProcessor.h"
#include "PanelEngine.h"
#include "RestingTooltipWindow.h"
#include "Session.h"

namespace
{
const juce::Colour lightGrey(0xFFD3D3D3);
const juce::Colour lightGreen(0xFF90EE90);
const juce::Colour frontTabText(0xFFAFF2AF);
const juce::Colour pausedBlue(0xFF5EAFFF);

const juce::StringArray& tabNames()
{
    static const juce::StringArray names { "CONNECTION", "SOURCE", "EQUIPMENT", "BOUNCE", "SCHEDULE", "PREFERENCES" };
    return names;
}

void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

juce::String twoDecimals(float v)
{
    return juce::String(v, 2);
}

// Opens a clicked link; when no browser could be opened the editor says so over itself
// (while it exists).
std::function<bool(const juce::String&)> editorLinkOpener(juce::Component* editor)
{
    // The returned function can outlive the editor, so it holds a pointer that turns null on
    // deletion instead of a raw one.
    juce::Component::SafePointer<juce::Component> safe(editor);
    return [safe](const juce::String& url) {
        if (auto* e = safe.getComponent())
            return LinkLauncher::openOrTell(*e, url);
        // With the editor gone there is nothing to show a message over, so the link is just tried.
        return LinkLauncher::openWebLink(url);
    };
}
} // namespace

//==============================================================================
void MyShapeButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // The frame goes first so that the shape is painted over it.
    g.setColour(lightGrey);
    g.drawRect(getLocalBounds(), 1);
    juce::ShapeButton::paintButton(g, highlighted, down);
}

//==============================================================================
juce::Colour MainEditor::creditColourFor(float credits)
{
    // Both limits are exclusive: a balance of exactly 20 is amber and exactly 5 is light red.
    if (credits > 20.0f)
        return juce::Colours::white;
    if (credits > 5.0f)
        return juce::Colour(amber);
    return juce::Colour(lightRed);
}

juce::String MainEditor::resetCountdownText(juce::int64 resetSeconds, juce::int64 nowSeconds)
{
    // A reset time already past counts as zero and reads "00:00". With resetSeconds 1000 and
    // nowSeconds 875 the remaining 125 seconds read "02:05".
    const auto remaining = juce::jmax((juce::int64) 0, resetSeconds - nowSeconds);
    // 3599 seconds still shows, as "59:59"; from 3600 on the text is empty, so the minutes never
    // need a third digit.
    if (remaining > 3599)
        return {};
    return juce::String::formatted("Server briefly offline: %02d:%02d", (int) (remaining / 60), (int) (remaining % 60));
}

//==============================================================================
MainEditor::MainEditor(MainProcessor& processor, Session& s)
    : juce::AudioProcessorEditor(processor), connectionTab(s), sourceComp(s), equipTab(s), bounceComp(s),
      scheduleTab(s), preferencesTab(s), linkOpener(editorLinkOpener(this)), tour(s, tabs),
      stopButton("stop", lightGrey, lightGrey, lightGrey.darker(0.4f)),
      playButton("play", lightGrey, lightGrey, lightGrey), session(s)
{
    session.addActionListener(this);
    session.setEditorComponent(this);
    // The clear request runs as the rack's own menu command, so both ways of clearing share one
    // path in the EQUIPMENT tab.
    bounceComp.onClearRack = [this] { equipTab.handleMenuResult(RackModel::clearAllCommand, 0); };
    // The panels' web buttons open their pages through the https-only launcher.
    PanelEngine::setLinkOpener(editorLinkOpener(this));
    if (auto* files = session.getCFSMgr())
        files->addActionListener(this);
    // The presenter captures this editor, so the destructor has to take it back from the Session.
    session.setQuestionPresenter([this](const juce::String& title, const juce::String& message,
                                        const juce::String& confirm, const juce::String& cancel,
                                        std::function<void()> onConfirm) {
        // The callback keeps its own copy of onConfirm, as the answer may come after this function
        // has returned. Cancelling calls nothing.
        OverlayDialog::showQuestion(this, title, message, confirm, cancel,
                                    [onConfirm](bool confirmed) {
                                        if (confirmed && onConfirm)
                                            onConfirm();
                                    },
                                    400, 160);
    });

    standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    if (!standalone)
    {
        // Plug-in builds only. Listening starts when both ports are still zero, so reopening the
        // editor while a port is set does not start it again.
        if (auto* sources = session.getAudioSourceMgr())
            if (sources->getListeningPort() == 0 && sources->getPort() == 0)
                sources->startListening();
    }

    countdownShown = false;
    applyUiSize();

    {
        juce::Path square;
        square.addRectangle(0.0f, 0.0f, 10.0f, 10.0f);
        stopButton.setShape(square, true, true, false);
        stopButton.setBorderSize(juce::BorderSize<int>(6));
        stopButton.setAlwaysOnTop(true);
        stopButton.addListener(this);
        addChildComponent(stopButton);
        stopButton.setVisible(standalone && session.isConnected());
    }
    {
        juce::Path triangle;
        triangle.addTriangle(5.0f, 5.0f, 5.0f, 15.0f, 15.0f, 10.0f);
        playButton.setShape(triangle, true, true, false);
        // The "on" colours show the toggle state: the triangle is green while playback is switched
        // on and grey otherwise.
        playButton.setOnColours(lightGreen, lightGreen, lightGreen);
        playButton.shouldUseOnColours(true);
        playButton.setBorderSize(juce::BorderSize<int>(5));
        playButton.setClickingTogglesState(true);
        playButton.setAlwaysOnTop(true);
        playButton.addListener(this);
        addChildComponent(playButton);
        playButton.setVisible(standalone && session.isConnected());
    }

    // The look-and-feel is a member and is destroyed before the Component base of this editor, so
    // the destructor must unset each of these pointers.
    setLookAndFeel(&lookAndFeel.get());
    connectionTab.setLookAndFeel(&lookAndFeel.get());
    equipTab.setLookAndFeel(&lookAndFeel.get());

    versionLabel.setText("v8.3.13", juce::dontSendNotification);
    versionLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    versionLabel.setFont(juce::Font(14.0f));
    versionLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(versionLabel);

    updateButton.setColour(juce::TextButton::textColourOffId, juce::Colour(amber));
    updateButton.setTooltip("A new version of Velmora is available");
    updateButton.onClick = [this] { showUpdateDialog(false); };
    updateButton.setAlwaysOnTop(true);
    addChildComponent(updateButton);

    statusLabel.setColour(juce::Label::textColourId, juce::Colour(amber));
    statusLabel.setFont(juce::Font(14.0f));
    statusLabel.setJustificationType(juce::Justification::centred);
    statusLabel.setComponentID(WizardComp::statusLineId); // the tour's box leaves it uncovered
    addAndMakeVisible(statusLabel);

    pausedLabel.setText("Live stream paused...", juce::dontSendNotification);
    pausedLabel.setColour(juce::Label::textColourId, pausedBlue);
    pausedLabel.setFont(juce::Font(14.0f));
    pausedLabel.setJustificationType(juce::Justification::centred);
    addChildComponent(pausedLabel);

    tourButton.addListener(this);
    tourButton.setAlwaysOnTop(true);
    addAndMakeVisible(tourButton);

    for (auto* l : { &creditsLabel, &costLabel })
    {
        l->setBorderSize(juce::BorderSize<int>(2));
        l->setJustificationType(juce::Justification::centred);
        l->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        l->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
        l->setColour(juce::Label::textColourId, juce::Colours::white);
        l->setFont(juce::Font(14.0f));
        addAndMakeVisible(*l);
    }
    // These are also the texts of the disconnected state. shownCredits and shownCost are still
    // empty, so the first connected refresh replaces both.
    creditsLabel.setText("Credits:  0.00", juce::dontSendNotification);
    costLabel.setText("Cost:  0.00", juce::dontSendNotification);

    updateTooltipWindow();

    setSize(1330, 900);

    const auto transparent = juce::Colours::transparentBlack;
    // The last argument is false because the pages are members of this editor; the tab component
    // must not delete them. The names have to match tabOrder, as the saved tab number is looked up
    // by name.
    tabs.addTab("CONNECTION", transparent, &connectionTab, false);
    tabs.addTab("SOURCE", transparent, &sourceComp, false);
    tabs.addTab("EQUIPMENT", transparent, &equipTab, false);
    tabs.addTab("BOUNCE", transparent, &bounceComp, false);
    tabs.addTab("SCHEDULE", transparent, &scheduleTab, false);
    tabs.addTab("PREFERENCES", transparent, &preferencesTab, false);
    tabs.setOutline(0);
    tabs.setColour(juce::TabbedComponent::outlineColourId, transparent);
    tabs.setTabBarDepth(33);
    auto& bar = tabs.getTabbedButtonBar();
    bar.setColour(juce::TabbedButtonBar::tabTextColourId, juce::Colours::white.withAlpha((juce::uint8) 0x99));
    bar.setColour(juce::TabbedButtonBar::frontTextColourId, frontTabText);
    bar.setColour(juce::TabbedButtonBar::tabOutlineColourId, transparent);
    bar.setColour(juce::TabbedButtonBar::frontOutlineColourId, transparent);

    // The saved number counts all six tabs; one that is not built here opens CONNECTION.
    const int saved = findTab(tabNameOf(session.getEditorState().getIntAttribute("tab", 0)));
    // A saved 2 gives "EQUIPMENT" and opens that tab; a saved 9 gives an empty name, which no tab
    // has, so CONNECTION opens. selectTab also writes the outcome back, so opening while
    // disconnected stores 0.
    selectTab(session.isConnected() && saved >= 0 ? saved : findTab("CONNECTION"));

    const int schedule = findTab("SCHEDULE");
    // The bar owns its buttons, so this pointer is good only until clearTabs; the destructor
    // removes the listener before that.
    scheduleTabButton = schedule >= 0 ? bar.getTabButton(schedule) : nullptr;
    if (scheduleTabButton != nullptr)
        scheduleTabButton->addListener(this);
    if (!session.isConnected())
        enableTabs({ "CONNECTION", "PREFERENCES" });
    else if (isBouncing())
        enableTabs({ "EQUIPMENT", "BOUNCE" });

    addAndMakeVisible(tabs);
    tour.setAlwaysOnTop(true);
    addChildComponent(tour);

    startSurveyOrTour();
    if (session.takeUpdateRequired())
        showUpdateDialog(true);

    session.getUserSettings().addActionListener(this);
    // False even when a bounce is already running: the first refresh then sees a change, takes the
    // lock branch and disables the tour, stop and play buttons too.
    bounceLock = false;
    // The ticks start last, since their callbacks use the tabs, labels and listeners set up above.
    refreshTick.start();
    meterTick.start();
}

MainEditor::~MainEditor()
{
    // Must come before clearTabs: with no current tab the name would be empty and the stored
    // number would fall back to 0.
    storeSelectedTab();
    // Stopping the ticks first keeps a refresh from running on a half-dismantled editor.
    refreshTick.stop();
    meterTick.stop();
    stopTimer(underflowTimer);
    session.getUserSettings().removeActionListener(this);
    playButton.removeListener(this);
    stopButton.removeListener(this);
    tourButton.removeListener(this);
    if (scheduleTabButton != nullptr)
        scheduleTabButton->removeListener(this);
    session.removeActionListener(this);
    session.setQuestionPresenter(nullptr);
    if (auto* files = session.getCFSMgr())
        files->removeActionListener(this);
    session.setEditorComponent(nullptr);
    equipTab.setLookAndFeel(nullptr);
    connectionTab.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
    tooltipWindow.reset();
    // From here on the weak references held by the dialogs' callbacks give null, so a dialog
    // closed later does not touch this editor.
    masterReference.clear();
    tabs.clearTabs();
}

//==============================================================================
int MainEditor::findTab(const juce::String& name) const
{
    const auto names = tabs.getTabNames();
    return names.indexOf(name);
}

void MainEditor::selectTab(int index)
{
    // An index out of range, such as the -1 of findTab, leaves the current tab in place; that tab
    // is then stored again.
    if (index >= 0 && index < tabs.getNumTabs())
        tabs.setCurrentTabIndex(index);
    storeSelectedTab();
}

int MainEditor::tabNumberOf(const juce::String& name)
{
    return tabOrder().indexOf(name);
}

juce::String MainEditor::tabNameOf(int number)
{
    return tabOrder()[number]; // empty outside 0..5
}

const juce::StringArray& MainEditor::tabOrder()
{
    static const juce::StringArray names { "CONNECTION", "SOURCE", "EQUIPMENT", "BOUNCE", "SCHEDULE", "PREFERENCES" };
    return names;
}

void MainEditor::storeSelectedTab()
{
    // An unknown or empty name has number -1 and is stored as 0, which is CONNECTION.
    session.getEditorState().setAttribute("tab", juce::jmax(0, tabNumberOf(tabs.getCurrentTabName())));
}

void MainEditor::selectTabNamed(const juce::String& name)
{
    const int index = findTab(name);
    if (index >= 0)
        selectTab(index);
}

void MainEditor::enableTabs(const juce::StringArray& onlyThese)
{
    auto& bar = tabs.getTabbedButtonBar();
    // Disabling a button blocks clicks but does not leave its page, so callers that restrict the
    // tabs also select an allowed one. Names are compared with case.
    for (int i = 0; i < bar.getNumTabs(); ++i)
        if (auto* b = bar.getTabButton(i))
            b->setEnabled(onlyThese.isEmpty() || onlyThese.contains(b->getName()));
}

void MainEditor::updateTooltipWindow()
{
    // The old window goes first, so a setting other than "yes" leaves none and a repeated call
    // never leaves two.
    tooltipWindow.reset();
    if (session.getUserSettings().getValue("showTooltips") == "yes")
        tooltipWindow = std::make_unique<RestingTooltipWindow>(*this, 700);
}

bool MainEditor::isBouncing()
{
    auto* files = session.getCFSMgr();
    // Without a file manager the answer is false, which the refresh treats like an ended bounce.
    return files != nullptr && files->isBouncing();
}

void MainEditor::applySubscriberRule()
{
    const bool subscriber = session.getAccount().subscriber;
    scheduleTab.setSubscriber(subscriber);
    // This runs on each refresh, so enabling and dimming are done only when the page disagrees
    // with the account. It affects the page itself; whether its tab can be clicked is up to
    // enableTabs.
    if (subscriber && !scheduleTab.isEnabled())
    {
        scheduleTab.setEnabled(true);
        scheduleTab.setAlpha(1.0f);
    }
    else if (!subscriber && scheduleTab.isEnabled())
    {
        scheduleTab.setEnabled(false);
        scheduleTab.setAlpha(0.7f);
    }
}

void MainEditor::applyUiSize()
{
    // The factor belongs to the desktop, so it scales all JUCE windows of the process. Any other
    // value leaves the present factor alone and does not return it to 1.0.
    switch (session.getUserSettings().getIntValue("uiSize"))
    {
        case 1: juce::Desktop::getInstance().setGlobalScaleFactor(0.8f); break;
        case 2: juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); break;
        case 3: juce::Desktop::getInstance().setGlobalScaleFactor(1.2f); break;
        default: break;
    }
}

//==============================================================================
void MainEditor::timerCallback(int timerId)
{
    switch (timerId)
    {
        case underflowTimer:
            // While disconnected the timer would go on firing without effect; the "server
            // disconnected" message is what stops it then.
            if (session.isConnected())
            {
                statusLabel.setText({}, juce::dontSendNotification);
                stopTimer(underflowTimer);
            }
            break;
        case refreshTimer:
            refreshStatus();
            sourceComp.timerTick(1);
            equipTab.timerTick(1);
            connectionTab.refresh();
            bounceComp.timerTick(1);
            applySubscriberRule();
            break;
        case meterTimer:
            sourceComp.timerTick(2);
            equipTab.timerTick(2);
            break;
        default:
            break;
    }
}

void MainEditor::refreshStatus()
{
    // Read once, so all steps of this refresh agree on the connection. Later steps overwrite
    // earlier ones on the status line: an underflow text from step 2 gives way in the same refresh
    // to a reset countdown from step 11.
    const bool connected = session.isConnected();

    // 1. Credits and cost.
    if (connected)
    {
        // Written when they change: a refresh four times a second need not format them.
        const float credits = session.getCredits(), cost = session.getCostPerHour();
        // An empty optional differs from any number, so the first refresh after connecting writes
        // the label even for a balance of 0.
        if (shownCredits != credits)
        {
            shownCredits = credits;
            creditsLabel.setColour(juce::Label::textColourId, creditColourFor(credits));
            creditsLabel.setText("Credits:  " + twoDecimals(credits) + " cr", juce::dontSendNotification);
        }
        if (shownCost != cost)
        {
            shownCost = cost;
            costLabel.setText("Cost:  " + twoDecimals(cost) + " cr/hr", juce::dontSendNotification);
        }
        stopButton.setVisible(standalone);
        playButton.setVisible(standalone);
    }
    else
    {
        // Forgetting the values matters because the labels now show 0.00: after reconnecting with
        // an unchanged balance, the comparison would otherwise skip the write.
        shownCredits.reset();
        shownCost.reset();
        creditsLabel.setText("Credits:  0.00", juce::dontSendNotification);
        costLabel.setText("Cost:  0.00", juce::dontSendNotification);
    }

    // 2. Underflow.
    if (session.isUnderflow() || session.isClientUnderflow())
    {
        statusLabel.setText("Buffer underflow", juce::dontSendNotification);
        // Restarting pushes the end back: underflows seen at 0, 250 and 500 ms keep the text until
        // about 2000 ms.
        startTimer(underflowTimer, 1500);
    }

    // 3. Paused stream.
    pausedLabel.setVisible(session.isTransferBusy());

    // 4. Playback started with nothing routed into the rack. The audio thread flags every
    // start, so one that stopped again before this refresh is seen too.
    const bool bouncing = isBouncing();
    // Called outside the condition below, so it is taken on each refresh and not skipped while
    // disconnected or while the dialog is open.
    const bool playbackStarted = session.takePlaybackStarted();
    if (playbackStarted && connected && !session.hasSourcesOnActiveChannels() && !noSourcesOpen)
    {
        log("playback started with no audio sources for the rack");
        // Blocks a second copy of the dialog while this one is open; the closing callback clears
        // it.
        noSourcesOpen = true;
        juce::WeakReference<MainEditor> weak(this);
        OverlayDialog::showMessage(this, "No Audio Sources",
                                   "No sources are routed into the rack, so there is no audio to process. On the "
                                   "Source tab, drag DAW from the source track list onto channels 1/2, press the "
                                   "reset button, or load a file onto the channels the rack uses.",
                                   [weak] {
                                       if (auto* e = weak.get())
                                           e->noSourcesOpen = false;
                                   },
                                   200);
    }

    // 5. Bounce lock.
    if (bouncing && !bounceLock)
    {
        // Both branches run only on a change, so the buttons and tabs are not set again on each
        // refresh of a long bounce.
        bounceLock = true;
        for (auto* b : { (juce::Button*) &tourButton, (juce::Button*) &stopButton, (juce::Button*) &playButton })
            b->setEnabled(false);
        enableTabs({ "EQUIPMENT", "BOUNCE" });
        const auto current = tabs.getCurrentTabName();
        // A user on SOURCE is moved to BOUNCE and 3 is stored; one already on EQUIPMENT stays
        // there and 2 is stored.
        if (current != "EQUIPMENT" && current != "BOUNCE")
            selectTabNamed("BOUNCE");
        storeSelectedTab();
    }
    else if (!bouncing && bounceLock)
    {
        bounceLock = false;
        for (auto* b : { (juce::Button*) &tourButton, (juce::Button*) &stopButton, (juce::Button*) &playButton })
            b->setEnabled(true);
        // If the connection was lost during the bounce, the tabs keep the restriction set by the
        // disconnect message.
        if (connected)
            enableTabs({});
        statusLabel.setText({}, juce::dontSendNotification);
    }

    // 6. Splash notice: shown while the server's text stays, replaced when it changes.
    const auto splash = session.takeSplashText();
    if (noticeDialog != nullptr && splash != lastSplashText)
    {
        noticeDialog->dismiss();
        // Cleared by hand so the next test does not depend on when the dialog is deleted. When the
        // text goes from "A" to "B", A is dismissed and B shown in one refresh; from "A" to empty,
        // A is only dismissed.
        noticeDialog = nullptr;
    }
    if (noticeDialog == nullptr && splash.isNotEmpty())
        noticeDialog = OverlayDialog::show(this, "Notice", splash, {}, {}, nullptr, 400, 160);
    lastSplashText = splash;

    // 7. Queued notices, one at a time.
    if (!noticeShowing)
    {
        // A text is popped only when it can be shown at once; the others wait in the Session until
        // the open notice closes.
        const auto text = session.popNotice();
        if (text.isNotEmpty())
        {
            noticeShowing = true;
            juce::WeakReference<MainEditor> weak(this);
            OverlayDialog::showMessage(this, "Notice", text, [weak] {
                if (auto* e = weak.get())
                    e->noticeShowing = false;
            }, 160);
        }
    }

    // 8. Faster than real time.
    if (session.takeFtrtNotice())
    {
        log(juce::String("FTRT detected (") + (session.isOfflineByHost() ? "host offline flag" : "rate check")
            + "): the DAW is processing audio faster than real time, outputting silence");
        // The setting silences only the dialog; the log line above is written either way.
        if (session.getUserSettings().getValue("detectFTRT") == "yes")
            OverlayDialog::showMessage(this, "Faster Than Real Time",
                                       "Your DAW is processing audio faster than real time, for example during an "
                                       "offline export or bounce. Analog hardware only runs in real time, so the "
                                       "plugin is outputting silence. Instead, use the DAW real-time bounce or the "
                                       "Patchwell bounce.",
                                       nullptr, 200);
    }

    // 9. Update check, at most once in six hours.
    session.checkForUpdates(false);

    // 10. Update button.
    const auto info = session.getUpdateInfo();
    const bool newer = info.isNewerThan(runningVersion);
    const bool skipped = info.isSkipped(session.getUserSettings().getValue("updateSkipVersion"));
    updateButton.setVisible(newer && !skipped);
    if (newer && !skipped)
    {
        updateButton.setButtonText("Update to " + info.version);
        // The tests repeat on each refresh, so a critical update is held back, not dropped, while
        // a dialog, a bounce or running audio is in the way. It opens by itself once per editor,
        // and not at all for a skipped version.
        if (info.critical && !criticalUpdateShown && !updateDialogOpen && !noticeShowing && noticeDialog == nullptr
            && !bounceLock && !session.isAudioActive())
        {
            criticalUpdateShown = true;
            showUpdateDialog(false);
        }
    }

    // 11. Server reset countdown.
    const auto resetTime = session.getServerResetTime();
    if (resetTime != 0)
    {
        // Set even while disconnected or more than an hour ahead, when no text is written. It
        // makes the branch below empty the status line once, when the reset time returns to 0.
        countdownShown = true;
        if (connected)
        {
            const auto text = resetCountdownText(resetTime, juce::Time::currentTimeMillis() / 1000);
            if (text.isNotEmpty())
                statusLabel.setText(text, juce::dontSendNotification);
        }
    }
    else if (countdownShown)
    {
        countdownShown = false;
        statusLabel.setText({}, juce::dontSendNotification);
    }

    // 12. Countdown text, written only when it changed.
    const auto countdown = session.getCountdownText();
    // Comparing first also protects the other texts on this line: an unchanged, empty countdown
    // would otherwise wipe an underflow message at each refresh.
    if (countdown != lastCountdownText)
    {
        lastCountdownText = countdown;
        statusLabel.setText(countdown, juce::dontSendNotification);
    }

    // 13. The standalone program stops at the end of the files, as a click on stop would.
    // A loop that ends there wraps instead (the playhead touches the end as it wraps).
    const auto& strip = sourceComp.playhead;
    // Equal loop ends count as no loop. triggerClick only posts the click, so the transport
    // changes after this refresh has returned.
    if (standalone && session.standaloneTransport.load() && strip.playhead >= 1.0f && !(strip.loopEnd > strip.loopStart))
        stopButton.triggerClick();
}

//==============================================================================
void MainEditor::actionListenerCallback(const juce::String& message)
{
    if (message.startsWith("download write failed: "))
    {
        // Keeps what follows the prefix: "download write failed: /a/b.wav" gives "/a/b.wav".
        const auto path = message.fromFirstOccurrenceOf("download write failed: ", false, false);
        OverlayDialog::showMessage(this, "Download location not accessible",
                                   "Velmora could not save the download to:\n\n" + path
                                       + "\n\nMake sure the folder exists and the app is allowed to write there (on "
                                         "macOS you may need to grant file access for this location), then try the "
                                         "download again.",
                                   nullptr, 160);
    }
    else if (message == UserSettings::updatedMessage)
    {
        // The message does not say which setting changed, so both are applied again.
        updateTooltipWindow();
        applyUiSize();
    }
    else if (message == "server connected")
    {
        enableTabs({});
        // A shown tour keeps the tab of its step (connecting moves it on to EQUIPMENT).
        if (! tour.isVisible())
            selectTabNamed(standalone ? "SOURCE" : "EQUIPMENT");
        // Needed for the case of a visible tour, where no tab was selected above and so none was
        // stored.
        storeSelectedTab();
        // Called for its side effect as well: it drops the cached background, which the repaint
        // then draws afresh.
        resized();
        repaint();
    }
    else if (message == "server disconnected")
    {
        stopTimer(underflowTimer);
        stopButton.setVisible(false);
        playButton.setVisible(false);
        statusLabel.setText({}, juce::dontSendNotification);

        auto* top = getTopLevelComponent();
        const auto open = openOverlayDialogs; // dismissing changes the list
        for (auto* d : open)
        {
            // Dismissing one dialog may take others with it, so a pointer from the copy is looked
            // up in the live list before it is used.
            const bool stillOpen = std::find(openOverlayDialogs.begin(), openOverlayDialogs.end(), d)
                                   != openOverlayDialogs.end();
            // The list can also hold dialogs over other windows; those stay open.
            if (stillOpen && d->getHostComponent() == top)
                d->dismiss();
        }

        // After the loop, which would otherwise dismiss this dialog along with the rest.
        if (session.takeUpdateRequired())
            showUpdateDialog(true);
        selectTab(findTab("CONNECTION"));
        enableTabs({ "CONNECTION", "PREFERENCES" });
        resized();
        repaint();
    }
}

void MainEditor::buttonClicked(juce::Button* b)
{
    if (b == scheduleTabButton && scheduleTabButton != nullptr)
    {
        // The tab bar changes the page itself; this listener only adds saving the rack.
        equipTab.saveRackState();
    }
    else if (b == &tourButton)
    {
        tour.setVisible(true);
    }
    else if (b == &stopButton)
    {
        // A toggle state that does not change sends nothing, so stop has no effect when playback
        // is already off. Otherwise this arrives below as a click on the play button.
        playButton.setToggleState(false, juce::sendNotificationSync);
    }
    else if (b == &playButton)
    {
        session.reset(true);
        // The transport is flipped, not copied from the button's toggle state. The two agree only
        // as long as playback is started and stopped through this button, as stop and the space
        // key do.
        const bool start = !session.standaloneTransport.load();
        if (start && standalone)
        {
            // A new playback counts from its start position: the playhead leaves the end
            // of the files where the last one stopped, so the refresh does not stop this
            // one at once.
            session.setPlayTimeMs(0.0f);
            sourceComp.checkDawPlayhead();
        }
        session.standaloneTransport = start;
    }
}

bool MainEditor::keyPressed(const juce::KeyPress& key)
{
    // The bounce lock is tested here because a disabled button still accepts setToggleState.
    // Returning false in the other cases leaves the key to whoever is next in line.
    if (standalone && session.isConnected() && !bounceLock && key.getKeyCode() == juce::KeyPress::spaceKey
        && !key.getModifiers().isAnyModifierKeyDown())
    {
        playButton.setToggleState(!playButton.getToggleState(), juce::sendNotificationSync);
        return true;
    }
    return false;
}

//==============================================================================
void MainEditor::paint(juce::Graphics& g)
{
    // Cached at one pixel per unit only: on a scaled display the drawing goes straight
    // to the screen, as a cached copy would be resampled.
    if (std::abs(g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) > 1.0e-4f || getWidth() <= 0
        || getHeight() <= 0)
    {
        paintBackground(g);
        return;
    }
    // An empty cache measures 0 by 0, so this also covers the first paint and the one after
    // resized.
    if (backgroundCache.getWidth() != getWidth() || backgroundCache.getHeight() != getHeight())
    {
        backgroundCache = juce::Image(juce::Image::ARGB, getWidth(), getHeight(), true, juce::SoftwareImageType());
        juce::Graphics cg(backgroundCache);
        paintBackground(cg);
    }
    imageblit::drawAt(g, backgroundCache, 0, 0);
}

void MainEditor::paintBackground(juce::Graphics& g)
{
    const auto background = EditorImages::get(EditorImages::background);
    // The picture fills a fixed 1330 by 900, the size set in the constructor; a plain dark fill
    // stands in when it cannot be drawn.
    if (!EditorImages::drawStretched(g, background, { 0.0f, 0.0f, 1330.0f, 900.0f }))
        g.fillAll(juce::Colour(0xFF2B2D31));

    // With the tabs at y 18 the logo spans 3 to 51 and ends level with the 33-high tab bar.
    const juce::Rectangle<float> logoArea(1030.0f, (float) tabs.getY() - 15.0f, 196.0f, 48.0f);
    if (!EditorImages::drawStretched(g, EditorImages::get(EditorImages::logo), logoArea))
    {
        g.setColour(juce::Colour(amber));
        g.setFont(juce::Font(28.0f));
        g.drawText("Patchwell", logoArea, juce::Justification::centredLeft, false);
    }

    g.setColour(juce::Colour(0x40808080));
    g.fillRect(25, getHeight() - 40, getWidth() - 50, 40);
}

void MainEditor::resized()
{
    backgroundCache = {};
    const int w = getWidth(), h = getHeight();
    tabs.setBounds(25, 18, w - 50, h - 51);

    // Centres the 25-high labels in the 40-high bottom bar: at height 900 the bar starts at 860
    // and the row at 867, just where the tabs end.
    const int rowY = h - 40 + (40 - 25) / 2;
    tourButton.setBounds(40, h - 40 + 5, 80, 30);
    // Runs from 140 to 300, right up to the stop button, so widening either needs the other moved.
    pausedLabel.setBounds(tourButton.getRight() + 20, rowY, 160, 25);
    stopButton.setBounds(300, h - 40 + 8, 28, 23);
    playButton.setBounds(stopButton.getRight() + 10, stopButton.getY(), 28, 23);
    statusLabel.setBounds((w - 500) / 2, h - 40 + 5, 500, 30);
    // Cost and credits hang from the right edge: at width 1330 they span 1030 to 1150 and 1170 to
    // 1290.
    costLabel.setBounds(w - 300, rowY, 120, 25);
    creditsLabel.setBounds(w - 160, rowY, 120, 25);
    updateButton.setBounds(885, 18, 130, 30);
    versionLabel.setBounds(w - 100, 18 + 8, 60, 18);
    tour.setSize(350, 180);
}

//==============================================================================
// The processor's editor factory (see MainProcessor::createEditor).
extern "C" juce::AudioProcessorEditor* pw_createMainEditor(MainProcessor& processor)
{
    // The caller takes ownership of the editor, as JUCE expects of createEditor.
    return new MainEditor(processor, processor.getSession());
}
