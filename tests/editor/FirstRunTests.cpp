// What a new user meets first: the referral survey with its follow-ups, the update
// dialog (available, critical, required, skipped; which address "Download" opens) and
// the guided tour walking through the tabs that are built.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "ShopEnvironment.h"
#include "EquipTab.h"
#include "FirstRunDialogs.h"
#include "MainEditor.h"
#include "WebShopConfig.h"
#include "WindowTestSupport.h"

#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
using edtest::openDialog;

int openCount()
{
    int n = 0;
    for (auto* d : openOverlayDialogs)
        n += d->isAnswered() ? 0 : 1;
    return n;
}


// Chooses the option with that caption and clicks a button of a choice dialog.
void choose(OverlayDialog& dialog, const juce::String& option, int button)
{
    for (int i = 0; i < dialog.getNumOptions(); ++i)
        if (dialog.getOption(i)->getButtonText() == option)
            dialog.getOption(i)->setToggleState(true, juce::sendNotificationSync);
    dialog.getButton(button)->triggerClick();
}

juce::StringArray buttonsOf(OverlayDialog& dialog)
{
    juce::StringArray captions;
    for (int i = 0; i < dialog.getNumButtons(); ++i)
        captions.add(dialog.getButton(i)->getButtonText());
    return captions;
}

UpdateInfo update(const char* version, int number, bool critical, juce::StringArray notes = {},
                  const char* url = "https://shop.example.com/p.exe")
{
    UpdateInfo info;
    info.version = version;
    info.versionNumber = number;
    info.critical = critical;
    info.notes = notes;
    info.downloadUrl = url;
    return info;
}

using pwtest::ShopEnvironment;

juce::var versionFile(const char* version, int number, bool critical, const juce::String& url,
                      juce::StringArray notes = {})
{
    auto* win = new juce::DynamicObject();
    win->setProperty("url", url);
    auto* downloads = new juce::DynamicObject();
    downloads->setProperty("win", juce::var(win));
    auto* file = new juce::DynamicObject();
    file->setProperty("version", version);
    file->setProperty("version_number", number);
    file->setProperty("critical", critical);
    juce::Array<juce::var> lines;
    for (const auto& n : notes)
        lines.add(n);
    file->setProperty("notes", lines);
    file->setProperty("downloads", juce::var(downloads));
    return juce::var(file);
}
} // namespace

//==============================================================================
TEST(UpdateNotice, ButtonsTextsAndTheAddressDownloadOpens)
{
    const juce::String shop = "https://shop.example.com/";
    const juce::String tail = "\n\nDownload saves the installer through your browser. Quit your DAW before you run it.";
    struct Case
    {
        const char* what;
        UpdateInfo info;
        bool required;
        const char* title;
        juce::StringArray buttons;
        juce::String message;
        juce::String page;
    };
    const Case cases[] = {
        { "available", update("8.3.14", 525070, false, { "Faster connect", "New panels" }), false, "Update Available",
          { "Download", "Skip This Version", "Later" },
          juce::String("Velmora 8.3.14 is available. You have 8.3.13.\n\nWhat's new:\n") + juce::String(L"\u2022")
              + " Faster connect\n" + juce::String(L"\u2022") + " New panels" + tail,
          "https://shop.example.com/p.exe" },
        { "critical", update("8.4.0", 525312, true), false, "Update Available", { "Download", "Later" },
          "Velmora 8.4.0 is available. You have 8.3.13." + tail, "https://shop.example.com/p.exe" },
        { "required, newer known", update("8.4.0", 525312, false, { "Fix" }), true, "Update Required",
          { "Download", "Close" },
          "This version of Velmora (8.3.13) is no longer supported by the server. Please install the latest version "
          "to connect.\n\nWhat's new:\n" + juce::String(L"\u2022") + " Fix" + tail,
          "https://shop.example.com/p.exe" },
        { "required, nothing newer", UpdateInfo(), true, "Update Required", { "Download", "Close" },
          "This version of Velmora (8.3.13) is no longer supported by the server. Please install the latest version "
          "to connect." + tail, UpdateNotice::downloadsPage },
        { "the running version", update("8.3.13", 525069, false, { "Old" }), false, "Update Available",
          { "Download", "Skip This Version", "Later" }, "Velmora 8.3.13 is available. You have 8.3.13." + tail,
          UpdateNotice::downloadsPage },
        // Addresses of the version file: only https on the shop's own host opens as given.
        { "another host", update("8.3.14", 525070, false, {}, "https://evil.example.net/p.exe"), false,
          "Update Available", { "Download", "Skip This Version", "Later" }, {}, UpdateNotice::downloadsPage },
        { "plain http", update("8.3.14", 525070, false, {}, "http://shop.example.com/p.exe"), false,
          "Update Available", { "Download", "Skip This Version", "Later" }, {}, UpdateNotice::downloadsPage },
        { "a look-alike host", update("8.3.14", 525070, false, {}, "https://shop.example.com.evil.net/p.exe"), false,
          "Update Available", { "Download", "Skip This Version", "Later" }, {}, UpdateNotice::downloadsPage },
        { "user info before the host", update("8.3.14", 525070, false, {}, "https://shop.example.com@evil.net/p"),
          false, "Update Available", { "Download", "Skip This Version", "Later" }, {}, UpdateNotice::downloadsPage },
        { "host in other case", update("8.3.14", 525070, false, {}, "https://SHOP.example.com/dl/p.exe"), false,
          "Update Available", { "Download", "Skip This Version", "Later" }, {}, "https://SHOP.example.com/dl/p.exe" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto content = UpdateNotice::make(c.info, c.required, shop);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.buttons, c.buttons);
        if (c.message.isNotEmpty())
            EXPECT_EQ(content.message, c.message);
        EXPECT_EQ(content.downloadPage, c.page);
        EXPECT_EQ(content.skipOffered, c.buttons.contains("Skip This Version"));
    }
}

//==============================================================================
struct FirstRunFixture : ::testing::Test
{
    void SetUp() override
    {
        session().getAudioSourceMgr()->setListenPort(0);
        auto& settings = session().getUserSettings();
        settings.setValue("showReferralSurvey", "yes");
        settings.setValue("referralSource", juce::String());
        settings.setValue("showWizard", "yes");
        settings.setValue("updateSkipVersion", juce::String());
    }

    void TearDown() override
    {
        edtest::dismissDialogs();
        editor.reset();
        processor.reset();
    }

    Session& session() { return processor->getSession(); }
    UserSettings& settings() { return session().getUserSettings(); }

    void openEditor() { editor = std::make_unique<MainEditor>(*processor, session()); }

    // The account the next log-in uses, and the fake audio server it dials directly.
    void logInAs(const juce::String& email, const juce::String& password, int serverPort)
    {
        settings().setValue("email", email);
        settings().setValue("password", pwtest::FakeWebShop::loginForm(password));
        settings().setValue("setServerAddr", "yes");
        settings().setValue("serverAddr", "127.0.0.1");
        settings().setValue("serverPort", serverPort);
    }

    // Connects through the fake peers (started, the shop named by the environment) and puts the demo rack's stereo compressor into the
    // rack, so every step of the tour has its control; the tour stays closed.
    void connectWithAUnit(pwtest::FakeAudioServer& server, pwtest::FakeWebShop& shop)
    {
        shop.addAccount("jo@example.com", "secret", pwtest::FakeWebShop::accountReply());
        settings().setValue("showReferralSurvey", "no");
        settings().setValue("showWizard", "no");
        logInAs("jo@example.com", "secret", server.port());
        if (editor == nullptr)
            openEditor();
        // The grant sets the connection state before the session's last steps and its
        // "server connected", which selects EQUIPMENT: a tour opened before that would
        // lose its tab to it.
        struct Heard : juce::ActionListener
        {
            void actionListenerCallback(const juce::String& message) override { connected = connected || message == "server connected"; }
            bool connected = false;
        } heard;
        session().addActionListener(&heard);
        session().startLogIn();
        const bool connected = pwtest::runLoopUntil(
            [&] { return heard.connected && editor->getTabs().getCurrentTabName() == "EQUIPMENT"; }, 20000);
        session().removeActionListener(&heard);
        ASSERT_TRUE(connected) << session().getStatusText();
        auto& tour = editor->getTour();
        EXPECT_FALSE(tour.isAvailable(8));
        EXPECT_FALSE(tour.isAvailable(9));

        auto& rack = editor->getEquipTab();
        rack.handleMenuResult(RackModel::equipBase + 1, 0); // the stereo compressor of the demo rack
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rack.getNumSlots() == 1; }));
        EXPECT_TRUE(tour.isAvailable(8));
        EXPECT_TRUE(tour.isAvailable(9));
    }

    void disconnect()
    {
        session().disconnect();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return !session().isConnected(); }));
    }

    // The survey appears after the constructor has returned.
    OverlayDialog* survey()
    {
        EXPECT_TRUE(pwtest::runLoopUntil([] { return openDialog("Welcome to Velmora!") != nullptr; }));
        return openDialog("Welcome to Velmora!");
    }

    std::unique_ptr<MainProcessor> processor = std::make_unique<MainProcessor>();
    std::unique_ptr<MainEditor> editor;
};

TEST_F(FirstRunFixture, SurveyAnswersAreStoredAndTheTourFollows)
{
    struct Case
    {
        const char* option;     // of the survey; empty: "Skip"
        const char* followUp;   // of the follow-up; empty: none asked, "-": "Skip"
        const char* stored;
    };
    const Case cases[] = {
        { "Reddit", "", "reddit" },
        { "", "", "skipped" },
        { "YouTube", "The Velmora channel", "youtube_ours" },
        { "YouTube", "-", "youtube" },
        { "Magazine (print or online)", "Tape Op", "magazine_tapeop" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        SetUp();
        openEditor();
        EXPECT_FALSE(editor->getTour().isVisible()) << "the survey comes first";
        auto* first = survey();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getMessageLabel().getText(), "Where did you first hear about us?");
        EXPECT_EQ(first->getNumOptions(), 10);
        EXPECT_EQ(first->getPanelWidth(), 580);
        EXPECT_EQ(first->getPanelHeight(), 304);
        EXPECT_EQ(buttonsOf(*first), juce::StringArray({ "Next", "Skip" }));

        choose(*first, c.option, juce::String(c.option).isEmpty() ? 1 : 0);
        if (juce::String(c.followUp).isNotEmpty())
        {
            OverlayDialog* second = nullptr;
            ASSERT_TRUE(pwtest::runLoopUntil([&] {
                second = openDialog("Welcome to Velmora!");
                return second != nullptr && second != first;
            }));
            EXPECT_EQ(second->getNumOptions(), 3);
            EXPECT_EQ(second->getPanelHeight(), 248);
            EXPECT_EQ(buttonsOf(*second), juce::StringArray({ "Submit", "Skip" }));
            EXPECT_TRUE(settings().getValue("referralSource").isEmpty()) << "nothing stored before the follow-up";
            if (juce::String(c.followUp) == "-")
                second->getButton(1)->triggerClick();
            else
                choose(*second, c.followUp, 0);
        }
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return settings().getValue("referralSource") == c.stored; }))
            << settings().getValue("referralSource");
        EXPECT_EQ(settings().getValue("referralSourceSent"), "no");
        EXPECT_EQ(settings().getValue("showReferralSurvey"), "no");
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return editor->getTour().isVisible(); }));
        EXPECT_EQ(editor->getTour().getCurrentStep(), 0);
        edtest::dismissDialogs();
        editor.reset();
    }

    // Answered once: the next editor asks nothing and opens the tour (still wanted).
    openEditor();
    pwtest::runLoopFor(100);
    EXPECT_EQ(openDialog("Welcome to Velmora!"), nullptr);
    EXPECT_TRUE(editor->getTour().isVisible());
}

TEST_F(FirstRunFixture, DismissedSurveysStoreOnlyAChosenRow)
{
    // The survey dismissed (a disconnect closes dialogs): nothing stored, asked again.
    openEditor();
    ASSERT_NE(survey(), nullptr);
    editor->actionListenerCallback("server disconnected");
    pwtest::runLoopFor(50);
    EXPECT_TRUE(settings().getValue("referralSource").isEmpty());
    EXPECT_EQ(settings().getValue("showReferralSurvey"), "yes");
    EXPECT_FALSE(editor->getTour().isVisible());

    // The follow-up dismissed: the row's own key is kept, the tour does not start.
    editor.reset();
    openEditor();
    auto* first = survey();
    ASSERT_NE(first, nullptr);
    choose(*first, "Online course or video series", 0);
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        auto* d = openDialog("Welcome to Velmora!");
        return d != nullptr && d->getMessageLabel().getText() == "Which course or series?";
    }));
    editor.reset(); // the window goes: the follow-up is dismissed with it
    pwtest::runLoopFor(50);
    EXPECT_EQ(settings().getValue("referralSource"), "course");
    EXPECT_EQ(settings().getValue("showReferralSurvey"), "no");
    EXPECT_EQ(settings().getValue("showWizard"), "yes");
}

//==============================================================================
namespace
{
// Whether the arrow's tip points at a control from close by: in line with it and at
// most 120 pixels from it.
bool pointsAt(const WizardComp& tour, juce::Rectangle<int> control)
{
    const auto tip = tour.getPosition() + tour.arrowTip();
    switch (tour.getArrow())
    {
        case WizardComp::arrowUp:
        case WizardComp::arrowDown:
            return tip.x >= control.getX() && tip.x < control.getRight() && control.expanded(0, 120).contains(tip);
        case WizardComp::arrowLeft:
        case WizardComp::arrowRight:
            return tip.y >= control.getY() && tip.y < control.getBottom() && control.expanded(120, 0).contains(tip);
        default:
            return false;
    }
}

// Walks the shown tour with ">>" to its end, checking each step as it comes: its tab is
// selected, the box sits at the step's place with its text and counter, its control is
// there and shown in that tab, and its arrow faces it. Step 4 asks to connect:
// while offline the "server connected" message moves it on. Returns the steps walked.
std::vector<int> walkTour(MainEditor& editor, Session& session)
{
    auto& tour = editor.getTour();
    auto& tabs = editor.getTabs();
    int available = 0;
    for (int i = 0; i < WizardComp::numSteps; ++i)
        available += tour.isAvailable(i) ? 1 : 0;

    std::vector<int> walked;
    for (;;)
    {
        const int step = tour.getCurrentStep();
        walked.push_back(step);
        const auto& spec = WizardComp::tourSteps().at(step);
        SCOPED_TRACE(step);
        EXPECT_EQ(tabs.getCurrentTabName(), WizardComp::tabNameOf(spec));
        if (tour.getTarget(step) == nullptr)
            EXPECT_EQ(tour.getPosition(), juce::Point<int>(spec.x, spec.y));
        EXPECT_EQ(tour.getTextLabel().getText(), spec.text);
        EXPECT_EQ(tour.getCounterLabel().getText(),
                  "Step " + juce::String((int) walked.size()) + " of " + juce::String(available));
        if (spec.target.isNotEmpty())
        {
            auto* target = tour.getTarget(step);
            EXPECT_NE(target, nullptr) << spec.target;
            if (target != nullptr)
            {
                EXPECT_TRUE(tabs.getCurrentContentComponent()->isParentOf(target)) << spec.target;
                // The arrow's tip points at the control from close by, and the box
                // (with its shadow margin) leaves the control uncovered.
                const auto area = editor.getLocalArea(target, target->getLocalBounds());
                EXPECT_TRUE(pointsAt(tour, area))
                    << spec.target << ": tip " << (tour.getPosition() + tour.arrowTip()).toString() << ", control "
                    << area.toString();
                EXPECT_FALSE(tour.getBounds().intersects(area))
                    << spec.target << ": box " << tour.getBounds().toString() << ", control " << area.toString();
                if (tour.getArrow() == WizardComp::arrowUp)
                    EXPECT_LT(area.getY(), tour.getY()) << spec.target;
                if (tour.getArrow() == WizardComp::arrowLeft)
                    EXPECT_LT(area.getX(), tour.getX()) << spec.target;
            }
        }
        if (tour.getForwardButton().getButtonText() == "Done" || walked.size() > WizardComp::numSteps)
            break;
        if (step == 4 && !session.isConnected())
        {
            EXPECT_FALSE(tour.getForwardButton().isEnabled()) << "connect first";
            // Both hear the connection; the editor leaves the tab to the tour.
            tour.actionListenerCallback("server connected");
            editor.actionListenerCallback("server connected");
            continue;
        }
        tour.getForwardButton().triggerClick();
        pwtest::runLoopFor(10);
    }
    return walked;
}
} // namespace

TEST_F(FirstRunFixture, TourWalksTheStepsWhoseTabsAndControlsExist)
{
    settings().setValue("showReferralSurvey", "no");
    openEditor();
    auto& tour = editor->getTour();
    auto& tabs = editor->getTabs();
    ASSERT_TRUE(tour.isVisible()) << "showWizard is yes";
    EXPECT_EQ(tour.getBounds(), juce::Rectangle<int>(200, 140, 350, 180));
    EXPECT_TRUE(editor->getTourButton().isVisible());

    // Offline the rack has no slot, so the panel and link steps wait.
    EXPECT_EQ(walkTour(*editor, session()), std::vector<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13 }));
    EXPECT_FALSE(tour.getLink().isVisible());

    tour.getBackButton().triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_EQ(tour.getCurrentStep(), 12);
    EXPECT_EQ(tabs.getCurrentTabName(), "BOUNCE");
    tour.getBackButton().triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_EQ(tour.getCurrentStep(), 11);
    EXPECT_EQ(tabs.getCurrentTabName(), "SOURCE");
    EXPECT_EQ(tour.getForwardButton().getButtonText(), ">>");
    for (int i = 0; i < 5; ++i) // 10, 7, 6, 5, 4
    {
        tour.getBackButton().triggerClick();
        pwtest::runLoopFor(10);
    }
    EXPECT_EQ(tour.getCurrentStep(), 4);
    EXPECT_TRUE(tour.getLink().isVisible());
    EXPECT_EQ(tour.getLink().getButtonText(), "Video Tutorial");

    // Step 0 has no way back and the support link.
    for (int i = 0; i < 4; ++i)
    {
        tour.getBackButton().triggerClick();
        pwtest::runLoopFor(10);
    }
    EXPECT_EQ(tour.getCurrentStep(), 0);
    EXPECT_FALSE(tour.getBackButton().isEnabled());
    EXPECT_EQ(tour.getLink().getButtonText(), "Online Support");
    EXPECT_TRUE(tour.getLink().isVisible());

    // Closing stores "showWizard" = "no"; the Tour button opens it again at step 0, and
    // a hidden tour leaves the tabs to the editor (which shows EQUIPMENT on a connection;
    // a listening tour would show its step's CONNECTION).
    tour.getCloseButton().triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_FALSE(tour.isVisible());
    EXPECT_EQ(settings().getValue("showWizard"), "no");
    tabs.setCurrentTabIndex(editor->findTab("PREFERENCES"));
    session().sendActionMessage("server connected");
    pwtest::runLoopFor(50);
    EXPECT_EQ(tabs.getCurrentTabName(), "EQUIPMENT");

    editor->getTourButton().triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_TRUE(tour.isVisible());
    EXPECT_EQ(tour.getCurrentStep(), 0);
    EXPECT_EQ(tabs.getCurrentTabName(), "CONNECTION");
}

// Connected, with a unit in the rack: the slot's view and its link selector are there,
// so the panel and link steps join and the tour walks every tab that is built.
TEST_F(FirstRunFixture, TheRackStepsJoinOnceAUnitIsInserted)
{
    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(shop.start());
    ShopEnvironment environment(shop);
    connectWithAUnit(server, shop);
    if (HasFatalFailure())
        return;

    auto& tour = editor->getTour();
    editor->getTourButton().triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_EQ(walkTour(*editor, session()), std::vector<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }));
    tour.setVisible(false);
    disconnect();
    editor.reset();
}

// The tour as a user walks it in the editor's window, clicking ">>" and the tabs: the box
// of a step shows only while its step's tab is in front (another tab hides it, its own
// brings it back at the same step and place), and it sits beside its control, inside the
// editor, leaving the control and the status line below the tabs uncovered.
TEST_F(FirstRunFixture, TourBoxesShowWithTheirTabBesideTheirControlsInAWindow)
{
    if (!wintest::hasDisplay())
        GTEST_SKIP() << "needs a display (the gui test runs it under xvfb-run)";
    wintest::installXErrorHandler();
    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(shop.start());
    ShopEnvironment environment(shop);
    connectWithAUnit(server, shop);
    if (HasFatalFailure())
        return;

    juce::DocumentWindow window("Patchwell", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    window.setContentNonOwned(editor.get(), true);
    window.addToDesktop();
    window.setVisible(true);
    wintest::pump(300);

    auto& tour = editor->getTour();
    auto& tabs = editor->getTabs();
    const auto clickTab = [&](const juce::String& name) {
        auto* button = tabs.getTabbedButtonBar().getTabButton(editor->findTab(name));
        return button != nullptr && wintest::click(*button);
    };
    const auto waitFor = [](const std::function<bool()>& state) { return pwtest::runLoopUntil(state, 5000); };

    ASSERT_TRUE(wintest::click(editor->getTourButton()));
    ASSERT_TRUE(waitFor([&] { return tour.isShowing(); }));
    std::vector<int> walked;
    for (;;)
    {
        const int step = tour.getCurrentStep();
        walked.push_back(step);
        const auto& spec = WizardComp::tourSteps().at(step);
        const auto tabName = WizardComp::tabNameOf(spec);
        SCOPED_TRACE("step " + juce::String(step) + " on " + tabName);
        ASSERT_EQ(tabs.getCurrentTabName(), tabName);
        ASSERT_TRUE(tour.isShowing());

        const auto box = tour.getBounds();
        EXPECT_TRUE(editor->getLocalBounds().contains(box)) << box.toString();
        const auto areaOf = [&](juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); };
        juce::Array<juce::Component*> uncovered { &editor->getStatusLabel() };
        if (tabName == "CONNECTION")
            uncovered.add(&editor->getConnectionTab().getStatusLine()); // where a refused log-in is told
        for (const auto& id : spec.others)
            uncovered.addArray(WizardComp::findAll(*tabs.getCurrentContentComponent(), id));
        if (auto* target = tour.getTarget(step))
        {
            uncovered.add(target);
            const auto area = areaOf(*target);
            EXPECT_TRUE(pointsAt(tour, area)) << "the arrow points at the control " << area.toString();
        }
        for (auto* c : uncovered)
            EXPECT_FALSE(box.intersects(areaOf(*c)))
                << "box " << box.toString() << " over " << c->getComponentID() << " " << areaOf(*c).toString();

        const juce::String other = tabName == "SOURCE" ? "PREFERENCES" : "SOURCE";
        ASSERT_TRUE(clickTab(other));
        EXPECT_TRUE(waitFor([&] { return tabs.getCurrentTabName() == other && !tour.isShowing(); }))
            << "the box stays over " << other;
        ASSERT_TRUE(clickTab(tabName));
        EXPECT_TRUE(waitFor([&] { return tour.isShowing(); })) << "the box comes back with its tab";
        EXPECT_EQ(tour.getCurrentStep(), step);
        EXPECT_EQ(tour.getBounds(), box);

        if (tour.getForwardButton().getButtonText() == "Done" || walked.size() > WizardComp::numSteps)
            break;
        ASSERT_TRUE(wintest::click(tour.getForwardButton()));
        ASSERT_TRUE(waitFor([&] { return tour.getCurrentStep() != step; }));
    }
    EXPECT_EQ(walked, std::vector<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }));

    // "Done" ends the tour, and no tab brings its box back.
    ASSERT_TRUE(wintest::click(tour.getForwardButton()));
    EXPECT_TRUE(waitFor([&] { return !tour.isVisible(); }));
    EXPECT_EQ(settings().getValue("showWizard"), "no");
    ASSERT_TRUE(clickTab("SCHEDULE"));
    wintest::pump(50);
    EXPECT_FALSE(tour.isVisible());

    window.clearContentComponent();
    disconnect();
    editor.reset();
}

// While the user is on another tab the tour waits with its box hidden: connecting still
// moves step 4 on (the editor, not the tour, picks the tab then), and ending the tour
// then keeps its box away from every tab.
TEST_F(FirstRunFixture, ATourWaitingForItsTabMovesOnAndEnds)
{
    settings().setValue("showReferralSurvey", "no");
    openEditor();
    auto& tour = editor->getTour();
    auto& tabs = editor->getTabs();
    const auto showTab = [&](const juce::String& name) { tabs.setCurrentTabIndex(editor->findTab(name)); };
    ASSERT_TRUE(tour.isVisible());
    for (int i = 0; i < 4; ++i)
    {
        tour.getForwardButton().triggerClick();
        pwtest::runLoopFor(10);
    }
    ASSERT_EQ(tour.getCurrentStep(), 4);

    showTab("PREFERENCES");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !tour.isVisible(); }));
    EXPECT_TRUE(tour.isOpen());
    EXPECT_EQ(settings().getValue("showWizard"), "yes") << "waiting is not closing";

    session().sendActionMessage("server connected");
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return tour.isVisible(); }));
    EXPECT_EQ(tour.getCurrentStep(), 5);
    EXPECT_EQ(tabs.getCurrentTabName(), "EQUIPMENT");

    showTab("SOURCE");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !tour.isVisible(); }));
    tour.setVisible(false);
    EXPECT_FALSE(tour.isOpen());
    EXPECT_EQ(settings().getValue("showWizard"), "no");
    showTab("EQUIPMENT");
    pwtest::runLoopFor(50);
    EXPECT_FALSE(tour.isVisible());
    EXPECT_EQ(tabs.getCurrentTabName(), "EQUIPMENT");
}

//==============================================================================
// The update dialog with the version file of a fake web shop.
struct UpdateFixture : FirstRunFixture
{
    void SetUp() override
    {
        FirstRunFixture::SetUp();
        ASSERT_TRUE(shop.start());
        environment = std::make_unique<ShopEnvironment>(shop.baseUrl());
        settings().setValue("showReferralSurvey", "no");
        settings().setValue("showWizard", "no");
    }

    void TearDown() override
    {
        FirstRunFixture::TearDown();
        environment.reset();
        shop.stop();
    }

    void announce(const juce::var& file)
    {
        shop.setVersionFile(file);
        const int number = file["version_number"];
        session().checkForUpdates(true);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return session().getUpdateInfo().versionNumber == number; }, 10000));
    }

    void watchLinks()
    {
        editor->setLinkOpener([this](const juce::String& url) {
            opened.add(url);
            return true;
        });
    }

    pwtest::FakeWebShop shop;
    std::unique_ptr<ShopEnvironment> environment;
    juce::StringArray opened;
};

TEST_F(UpdateFixture, TheButtonOpensTheDialogAndSkipHidesThatVersion)
{
    const auto ownHost = "https://127.0.0.1:" + juce::String(shop.port()) + "/installers/p-8.3.14.exe";
    announce(versionFile("8.3.14", 525070, false, ownHost, { "Faster connect" }));
    openEditor();
    watchLinks();
    editor->refreshStatus();
    ASSERT_TRUE(editor->getUpdateButton().isVisible());
    EXPECT_EQ(openDialog("Update Available"), nullptr) << "a normal update waits for the button";

    editor->getUpdateButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([] { return openDialog("Update Available") != nullptr; }));
    auto* dialog = openDialog("Update Available");
    EXPECT_EQ(dialog->getPanelWidth(), 460);
    EXPECT_TRUE(dialog->getMessageLabel().getText().contains("\n\nWhat's new:\n"));
    EXPECT_EQ(buttonsOf(*dialog), juce::StringArray({ "Download", "Skip This Version", "Later" }));
    EXPECT_TRUE(editor->isUpdateDialogOpen());

    editor->showUpdateDialog(false); // one at a time
    EXPECT_EQ(openCount(), 1);

    dialog->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !editor->isUpdateDialogOpen(); }));
    EXPECT_EQ(opened, juce::StringArray({ ownHost }));

    editor->getUpdateButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([] { return openDialog("Update Available") != nullptr; }));
    openDialog("Update Available")->getButton(1)->triggerClick(); // Skip This Version
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !editor->isUpdateDialogOpen(); }));
    EXPECT_EQ(settings().getValue("updateSkipVersion"), "8.3.14");
    editor->refreshStatus();
    EXPECT_FALSE(editor->getUpdateButton().isVisible());

    // Another version shows again; a hostile address opens the downloads page instead.
    announce(versionFile("8.3.15", 525071, false, "https://evil.example.net/p-8.3.15.exe"));
    editor->refreshStatus();
    ASSERT_TRUE(editor->getUpdateButton().isVisible());
    editor->getUpdateButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([] { return openDialog("Update Available") != nullptr; }));
    openDialog("Update Available")->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], UpdateNotice::downloadsPage);
}

TEST_F(UpdateFixture, ACriticalUpdateOpensByItselfOnce)
{
    announce(versionFile("8.4.0", 525312, true, "https://127.0.0.1/p.exe"));
    settings().setValue("updateSkipVersion", "8.4.0"); // never skipped
    openEditor();
    editor->refreshStatus();
    ASSERT_TRUE(editor->getUpdateButton().isVisible());
    auto* dialog = openDialog("Update Available");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(buttonsOf(*dialog), juce::StringArray({ "Download", "Later" }));
    dialog->getButton(1)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !editor->isUpdateDialogOpen(); }));
    for (int i = 0; i < 3; ++i)
        editor->refreshStatus();
    EXPECT_EQ(openDialog("Update Available"), nullptr) << "once per editor";
    EXPECT_EQ(settings().getValue("updateSkipVersion"), "8.4.0");
}

TEST_F(UpdateFixture, ARefusedVersionAsksForTheUpdateOnceAndChecksAgain)
{
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());
    server.setRefusal("invalid plugin version");
    shop.addAccount("jo@example.com", "secret", pwtest::FakeWebShop::accountReply());
    announce(versionFile("0.0.1", 1, false, "https://127.0.0.1/old.exe")); // nothing newer
    shop.clearRequests(); // the editor's own periodic check now waits six hours
    logInAs("jo@example.com", "secret", server.port());

    openEditor();
    watchLinks();
    session().startLogIn();
    // Refused: the disconnect shows "Update Required", and with nothing newer known a
    // new check of the version file starts.
    ASSERT_TRUE(pwtest::runLoopUntil([] { return openDialog("Update Required") != nullptr; }, 20000))
        << session().getStatusText();
    auto* dialog = openDialog("Update Required");
    EXPECT_EQ(buttonsOf(*dialog), juce::StringArray({ "Download", "Close" }));
    EXPECT_TRUE(dialog->getMessageLabel().getText().startsWith("This version of Velmora (8.3.13) is no longer"));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return !shop.requestsTo(pwtest::FakeWebShop::versionPath).empty(); }));
    dialog->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], UpdateNotice::downloadsPage);

    // Shown once: the next editor does not ask again for the same refusal.
    editor.reset();
    openEditor();
    pwtest::runLoopFor(100);
    EXPECT_EQ(openDialog("Update Required"), nullptr);
    server.stop();
}

// In the standalone program a connection shows the SOURCE tab, but a shown tour keeps
// the tab of its step: connecting at step 4 moves it to step 5 on EQUIPMENT.
TEST_F(FirstRunFixture, ConnectingDuringTheTourShowsTheStepsTab)
{
    processor.reset();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    processor = std::make_unique<MainProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    SetUp();
    settings().setValue("showReferralSurvey", "no");
    openEditor();
    auto& tour = editor->getTour();
    ASSERT_TRUE(tour.isVisible());
    for (int i = 0; i < 4; ++i)
    {
        tour.getForwardButton().triggerClick();
        pwtest::runLoopFor(10);
    }
    ASSERT_EQ(tour.getCurrentStep(), 4);

    // Both hear the connection, in either order.
    for (bool tourFirst : { true, false })
    {
        SCOPED_TRACE(tourFirst);
        if (tour.getCurrentStep() == 5)
        {
            tour.getBackButton().triggerClick();
            pwtest::runLoopFor(10);
        }
        ASSERT_EQ(tour.getCurrentStep(), 4);
        if (tourFirst)
            tour.actionListenerCallback("server connected");
        editor->actionListenerCallback("server connected");
        if (! tourFirst)
            tour.actionListenerCallback("server connected");
        EXPECT_EQ(tour.getCurrentStep(), 5);
        EXPECT_EQ(editor->getTabs().getCurrentTabName(), "EQUIPMENT");
    }

    // Without the tour the standalone program shows SOURCE.
    tour.getCloseButton().triggerClick();
    pwtest::runLoopFor(10);
    ASSERT_FALSE(tour.isVisible());
    editor->actionListenerCallback("server connected");
    EXPECT_EQ(editor->getTabs().getCurrentTabName(), "SOURCE");
}
