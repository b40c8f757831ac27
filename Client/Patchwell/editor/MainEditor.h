#pragma once
// MainEditor: the editor window of MainProcessor, in the plug-in builds and in the
// standalone program. It owns the tabs, the standalone transport buttons, the credit,
// cost, version and status labels, the update and tour buttons, and one multi-timer:
//   id 0  1500 ms, (re)started by each refresh that sees a buffer underflow; when it
//         fires while connected it empties the status line and stops;
//   id 1   250 ms, the editor's own refresh, then the tabs' refreshes;
//   id 2    30 ms, the meters of the tabs that have them.
// Ids 1 and 2 run on the shared frames of SharedTick (id 1 every eighth, 240 ms), so
// that they wake the message thread together with the panels' and strips' ticks; on a
// window those frames come from its vertical blank, with the repaints they ask for.
// It turns the Session's flags and queued texts into status texts, enabled and
// disabled tabs and in-window notices (OverlayDialog). Message thread only.
#include "BounceComp.h"
#include "ConnectionTab.h"
#include "EquipTab.h"
#include "MyLookAndFeel.h"
#include "OverlayDialog.h"
#include "PreferencesTab.h"
#include "ScheduleComp.h"
#include "SourceComp.h"
#include "WizardComp.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

class MainProcessor;
class Session;

// A shape button with a one-pixel light grey frame around its bounds.
class MyShapeButton : public juce::ShapeButton
{
public:
    using juce::ShapeButton::ShapeButton;
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class MainEditor : public juce::MultiTimer,
                   public juce::AudioProcessorEditor,
                   public juce::Button::Listener,
                   public juce::ActionListener
{
public:
    enum TimerId
    {
        underflowTimer = 0,
        refreshTimer = 1,
        meterTimer = 2
    };

    static constexpr int runningVersion = 525069; // 8.3.13
    static constexpr juce::uint32 amber = 0xFFFDC714;
    static constexpr juce::uint32 lightRed = 0xFFFF7C7C;

    MainEditor(MainProcessor& processor, Session& session);
    ~MainEditor() override;

    // The 250 ms refresh of the editor's own state (timer 1).
    void refreshStatus();
    // Applies "uiSize" to the desktop scale factor (1: 0.8, 2: 1.0, 3: 1.2).
    void applyUiSize();

    // The first-run survey, the update notice and the tour (MainEditorFirstRun.cpp).
    // startSurveyOrTour runs once at construction: the survey (asynchronously) while
    // "showReferralSurvey" is "yes", whose answers then start the tour, else the tour
    // when "showWizard" is "yes".
    void startSurveyOrTour();
    void showReferralSurvey();
    void showReferralFollowUp(int row);
    void showTourIfWanted();
    // "Update Required" (required) or "Update Available"; nothing while one is open.
    void showUpdateDialog(bool required);
    bool isUpdateDialogOpen() const noexcept { return updateDialogOpen; }
    // What opens the update's download page (the https-only link launcher; tests
    // replace it).
    void setLinkOpener(std::function<bool(const juce::String&)> opener) { linkOpener = std::move(opener); }

    // The credits label's colour for a balance: white above 20, amber above 5, else light red.
    static juce::Colour creditColourFor(float credits);
    // The countdown of a server reset at resetSeconds seen at nowSeconds (both since
    // 1970): "Server briefly offline: mm:ss" within the last hour, else empty.
    static juce::String resetCountdownText(juce::int64 resetSeconds, juce::int64 nowSeconds);

    void timerCallback(int timerId) override;
    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button*) override;
    bool keyPressed(const juce::KeyPress&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    // Children, for tests and screenshots.
    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    ConnectionTab& getConnectionTab() noexcept { return connectionTab; }
    SourceComp& getSourceComp() noexcept { return sourceComp; }
    EquipTab& getEquipTab() noexcept { return equipTab; }
    BounceComp& getBounceComp() noexcept { return bounceComp; }
    PreferencesTab& getPreferencesTab() noexcept { return preferencesTab; }
    ScheduleComp& getScheduleTab() noexcept { return scheduleTab; }
    WizardComp& getTour() noexcept { return tour; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::Label& getCreditsLabel() noexcept { return creditsLabel; }
    juce::Label& getCostLabel() noexcept { return costLabel; }
    juce::Label& getVersionLabel() noexcept { return versionLabel; }
    juce::Label& getPausedLabel() noexcept { return pausedLabel; }
    juce::TextButton& getUpdateButton() noexcept { return updateButton; }
    juce::TextButton& getTourButton() noexcept { return tourButton; }
    MyShapeButton& getStopButton() noexcept { return stopButton; }
    MyShapeButton& getPlayButton() noexcept { return playButton; }
    bool isNoticeShowing() const noexcept { return noticeShowing; }
    juce::Component* getSplashNotice() const noexcept { return noticeDialog.getComponent(); }
    bool isStandaloneBuild() const noexcept { return standalone; }

    // The tab index of a tab name, or -1 when that tab is not built.
    int findTab(const juce::String& name) const;

    // The saved "tab" numbers the six tabs in their order, whichever are built:
    // CONNECTION 0, SOURCE 1, EQUIPMENT 2, BOUNCE 3, SCHEDULE 4, PREFERENCES 5.
    static int tabNumberOf(const juce::String& name); // -1 for another name
    static juce::String tabNameOf(int number);        // empty outside 0..5

private:
    static const juce::StringArray& tabOrder();
    void storeSelectedTab(); // the selected tab's number as "tab"
    void selectTab(int index);
    void selectTabNamed(const juce::String& name);
    void enableTabs(const juce::StringArray& onlyThese); // empty: all
    void updateTooltipWindow();
    bool isBouncing();
    // The SCHEDULE tab follows the account's subscriber flag: enabled and opaque for a
    // subscriber, disabled and dimmed otherwise.
    void applySubscriberRule();

    bool standalone = false;
    bool countdownShown = false;
    bool bounceLock = false;
    SharedLookAndFeel lookAndFeel;
    ConnectionTab connectionTab;
    SourceComp sourceComp;
    EquipTab equipTab;
    BounceComp bounceComp;
    ScheduleComp scheduleTab;
    PreferencesTab preferencesTab;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::TabBarButton* scheduleTabButton = nullptr;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    // The background, the logo and the bottom bar drawn once per size: every repaint of
    // a meter above them copies its patch instead of scaling the picture again.
    juce::Image backgroundCache;
    void paintBackground(juce::Graphics&);
    juce::Component::SafePointer<OverlayDialog> noticeDialog;
    juce::String lastSplashText;
    bool noticeShowing = false;
    juce::TextButton updateButton;
    bool updateDialogOpen = false;
    bool criticalUpdateShown = false;
    std::function<bool(const juce::String&)> linkOpener;
    WizardComp tour;
    juce::TextButton tourButton { "Tour" };
    juce::Label creditsLabel, costLabel;
    MyShapeButton stopButton, playButton;
    juce::Label statusLabel;
    juce::Label versionLabel;
    juce::Label pausedLabel;
    juce::String lastCountdownText;
    // The credits and cost the labels show while connected; none while they show zero.
    std::optional<float> shownCredits, shownCost;
    bool noSourcesOpen = false;
    Session& session;
    // The refresh and the meter step (timerCallback with refreshTimer, meterTimer), on
    // the frames the panels and strips share.
    SharedTick refreshTick { 250, [this] { timerCallback(refreshTimer); } };
    SharedTick meterTick { 30, [this] { timerCallback(meterTimer); } };
    SharedTick::ScreenFrames screenFrames { *this };
    JUCE_DECLARE_WEAK_REFERENCEABLE(MainEditor)
};
