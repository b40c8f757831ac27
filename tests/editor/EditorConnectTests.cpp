// The editor against real peers on loopback: log-in through the web shop, connect to
// the audio server, queued and splash notices, disconnect; a refused log-in; an
// account request that cannot reach the web shop.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "ShopEnvironment.h"
#include "MainEditor.h"
#include "WebShopConfig.h"

#include <cstdlib>
#include <memory>

namespace
{
using pwtest::ShopEnvironment;

using edtest::hasServerOnPort;
using edtest::typeInto;

// Runs the editor's refresh for a while so the 250 ms rules see the new state.
bool refreshUntil(MainEditor& editor, const std::function<bool()>& pred, int timeoutMs = 15000)
{
    // The condition is tested right after both refreshes, so it sees labels and buttons that match
    // the session's present state. The result is false when the time runs out.
    return pwtest::runLoopUntil([&] {
        editor.refreshStatus();
        editor.getConnectionTab().refresh();
        return pred();
    }, timeoutMs);
}

ClientAudio::msg_base errorMessage(const juce::String& text)
{
    ClientAudio::msg_base m;
    // The id tells the receiver which part of the message is filled in, so it has to match the
    // part set on the next line.
    m.set_id(ClientAudio::msg_base::ERROR_MESSAGE);
    m.mutable_error_message()->set_error_message(text.toStdString());
    return m;
}

// Passing show as false with an empty text takes the notice down again.
ClientAudio::msg_base splashMessage(bool show, const juce::String& text)
{
    ClientAudio::msg_base m;
    m.set_id(ClientAudio::msg_base::SPLASH_SCREEN);
    m.mutable_splash_screen()->set_show(show);
    m.mutable_splash_screen()->set_msg(text.toStdString());
    return m;
}

OverlayDialog* findDialog(const juce::String& title)
{
    // Gives null when no dialog with this title is open; the tests use that to wait for one to
    // appear or go away.
    return edtest::openDialog(title);
}

// Runs a whole editor against a fake audio server and a fake web shop in the same process. The
// start-up order matters: server, shop, environment, processor, settings and then the editor.
// TearDown takes the editor and the processor down first, while the peers they talk to still
// exist.
struct ConnectFixture : ::testing::Test
{
    void SetUp() override
    {
        // The server starts first because its port is only known afterwards and has to go into the
        // shop's replies.
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(shop.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount("jo@example.com", "right horse", pwtest::FakeWebShop::accountReply());
        // Must exist before the processor, whose session fetches its server list from the web shop
        // at this address.
        environment = std::make_unique<ShopEnvironment>(shop.baseUrl());

        processor = std::make_unique<MainProcessor>();
        auto& session = processor->getSession();
        // Port 0 lets the system pick a free port, so a port already in use cannot make the tests
        // fail.
        session.getAudioSourceMgr()->setListenPort(0);
        // The list arrives in the background. Going on earlier could build the editor's buttons
        // from other entries and make index 0 the wrong server.
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return hasServerOnPort(session.getUserSettings(), server.port()); },
                                         15000));
        session.getUserSettings().setValue("server", 0);
        session.getUserSettings().setValue("setServerAddr", "no");
        // Log-in fields start out empty, so what a test types is the only log-in there is.
        session.getUserSettings().setValue("email", juce::String());
        session.getUserSettings().setValue("password", juce::String());
        // Past the first run: no survey or tour over the tabs these tests work with.
        session.getUserSettings().setValue("showReferralSurvey", "no");
        session.getUserSettings().setValue("showWizard", "no");
        // Built last, so that its tabs start from the list and the settings prepared above.
        editor = std::make_unique<MainEditor>(*processor, session);
    }

    // Types the log-in into the CONNECTION tab, clicks Connect and waits for the grant.
    ::testing::AssertionResult logInThroughTheTab(const juce::String& email, const juce::String& password)
    {
        auto& tab = editor->getConnectionTab();
        typeInto(tab.getEmailField(), email);
        typeInto(tab.getPasswordField(), password);
        tab.getConnectButton().triggerClick();
        // The state value 2 is the one the tests wait for as a completed log-in. The refresh
        // inside the wait keeps the editor's labels and buttons in step.
        if (refreshUntil(*editor, [&] { return processor->getSession().connectionState.load() == 2; }))
            return ::testing::AssertionSuccess();
        // The session's own status text goes into the failure, so the log says why the log-in did
        // not come through.
        return ::testing::AssertionFailure() << processor->getSession().getStatusText();
    }

    void TearDown() override
    {
        // Works on a copy of the list, because dismissing a dialog may change the list while the
        // loop is still walking over it.
        for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
            d->dismiss();
        // The editor holds references to the processor and its session, so it has to go first.
        editor.reset();
        processor.reset();
    }

    // Members are destroyed in reverse order, so the environment goes before the shop, and the
    // server goes last.
    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    std::unique_ptr<ShopEnvironment> environment;
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<MainEditor> editor;
};
} // namespace

// One long session in a fixed order: log in, follow the figures, notices and splash text, count
// down to a reset, disconnect and connect again. Later steps rely on what earlier ones left
// behind, such as the second notice that stays open and the status report the server keeps.
TEST_F(ConnectFixture, LogInConnectNoticesAndDisconnect)
{
    auto& tab = editor->getConnectionTab();
    auto& session = processor->getSession();
    // The only entry is the fake audio server which the shop handed out.
    ASSERT_EQ(tab.getNumServerButtons(), 1);

    typeInto(tab.getEmailField(), " Jo@Example.com");
    typeInto(tab.getPasswordField(), "right horse");
    EXPECT_EQ(tab.getPasswordField().getText(), "***********");

    tab.getConnectButton().triggerClick();
    // Connect is disabled while the log-in runs, so a second click cannot start another one.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !tab.getConnectButton().isEnabled(); }, 2000));

    // Waits for state and button together, because the session can be connected before the tab has
    // changed its button.
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        return session.connectionState.load() == 2 && tab.getConnectButton().isEnabled()
               && tab.getConnectButton().getButtonText() == "Disconnect";
    })) << session.getStatusText();
    // The server cannot be changed during a connection; the button is enabled again after the
    // disconnect below.
    EXPECT_FALSE(tab.getServerButton(0)->isEnabled());
    EXPECT_TRUE(tab.isTimerRunning());
    EXPECT_TRUE(refreshUntil(*editor, [&] { return tab.getStatusLine().getText() == "Connected"; }));
    EXPECT_EQ(tab.getStatusLine().findColour(juce::Label::textColourId), juce::Colour(ConnectionTab::neutralColour));
    EXPECT_TRUE(refreshUntil(*editor, [&] { return editor->getCreditsLabel().getText().endsWith(" cr"); }));
    EXPECT_TRUE(refreshUntil(*editor, [&] { return tab.getRoundTripLine().getText().startsWith("Round Trip: "); }));

    // New credits and cost from the server's status: both labels follow, the credits in
    // the colour of what is left.
    pwtest::FakeAudioServer::StatusReport low;
    low.credits = 3.5f;
    low.costPerHour = 12.25f;
    server.setStatusReport(low);
    // The report reaches the labels through the connection and a later refresh. Both texts are
    // waited for together, with two decimals: 3.5 becomes 3.50.
    EXPECT_TRUE(refreshUntil(*editor, [&] {
        return editor->getCreditsLabel().getText() == "Credits:  3.50 cr"
               && editor->getCostLabel().getText() == "Cost:  12.25 cr/hr";
    })) << editor->getCreditsLabel().getText() << " / " << editor->getCostLabel().getText();
    EXPECT_EQ(editor->getCreditsLabel().findColour(juce::Label::textColourId), MainEditor::creditColourFor(3.5f));

    // Two server texts: shown one at a time, in order.
    ASSERT_TRUE(server.send(errorMessage("first notice")));
    // Both texts are on their way before the first dialog is looked for, so the second one really
    // has to queue.
    ASSERT_TRUE(server.send(errorMessage("second notice")));
    ASSERT_TRUE(refreshUntil(*editor, [&] { return findDialog("Notice") != nullptr; }));
    auto* first = findDialog("Notice");
    EXPECT_EQ(first->getMessageLabel().getText(), "first notice");
    // Longer than the 250 ms rule, so a second dialog would have had its chance to open by now.
    pwtest::runLoopFor(300);
    editor->refreshStatus();
    int open = 0;
    // An answered dialog may stay in the list for a moment, so only those still waiting for an
    // answer count.
    for (auto* d : openOverlayDialogs)
        open += d->isAnswered() ? 0 : 1;
    EXPECT_EQ(open, 1); // the second waits
    first->getButton(0)->triggerClick();
    // The title is the same for both notices, so the message has to be compared to tell the new
    // one from the old.
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        auto* d = findDialog("Notice");
        return d != nullptr && d->getMessageLabel().getText() == "second notice";
    }));

    // The splash text: a notice without buttons while the text stays, replaced when
    // it changes, gone when it is emptied.
    ASSERT_TRUE(server.send(splashMessage(true, "maintenance at noon")));
    ASSERT_TRUE(refreshUntil(*editor, [&] { return editor->getSplashNotice() != nullptr; }));
    // The editor hands out a more general pointer; the cast is needed to reach the buttons and the
    // message.
    auto* splash = dynamic_cast<OverlayDialog*>(editor->getSplashNotice());
    ASSERT_NE(splash, nullptr);
    // Without buttons the user cannot answer it away; only the server's next message changes it.
    EXPECT_EQ(splash->getNumButtons(), 0);
    EXPECT_EQ(splash->getMessageLabel().getText(), "maintenance at noon");
    ASSERT_TRUE(server.send(splashMessage(true, "maintenance at one")));
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        // Fetched anew on each pass, as a changed text may come with a new dialog. The earlier
        // splash pointer must not be used from here on.
        auto* d = dynamic_cast<OverlayDialog*>(editor->getSplashNotice());
        return d != nullptr && d->getMessageLabel().getText() == "maintenance at one";
    }));
    ASSERT_TRUE(server.send(splashMessage(false, {})));
    ASSERT_TRUE(refreshUntil(*editor, [&] { return editor->getSplashNotice() == nullptr; }));

    // A server reset within the hour counts down on the status line.
    ClientAudio::msg_base reset;
    reset.set_id(ClientAudio::msg_base::SERVER_RESET);
    // The time is sent in whole seconds. 125 s ahead reads 02:05 at most, and the prefix "02:0"
    // still matches down to 02:00, which leaves about five seconds for delivery.
    reset.mutable_server_reset()->set_reset_time(juce::Time::currentTimeMillis() / 1000 + 125);
    ASSERT_TRUE(server.send(reset));
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        return editor->getStatusLabel().getText().startsWith("Server briefly offline: 02:0");
    })) << editor->getStatusLabel().getText();

    // Disconnect: the button comes back as "Connect", the open notice is closed.
    tab.getConnectButton().triggerClick();
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        return !session.isConnected() && tab.getConnectButton().isEnabled()
               && tab.getConnectButton().getButtonText() == "Connect";
    }));
    // This is the second notice, which nobody has answered. Ending the connection has to close it.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return findDialog("Notice") == nullptr; }));
    EXPECT_TRUE(refreshUntil(*editor, [&] { return tab.getStatusLine().getText() == "Not Connected"; }))
        << "a link the user ends is not reported as lost: " << tab.getStatusLine().getText();
    EXPECT_TRUE(tab.getServerButton(0)->isEnabled());
    EXPECT_FALSE(tab.isTimerRunning());
    // Empty graphs and an empty round trip line show that no figures of the ended connection are
    // left standing.
    EXPECT_EQ(tab.getUplinkGraph().getHistorySize(), 0u);
    EXPECT_TRUE(tab.getRoundTripLine().getText().isEmpty());
    editor->refreshStatus();
    // After the disconnect the figures are zero and carry no unit, which sets them apart from a
    // real balance of zero.
    EXPECT_EQ(editor->getCreditsLabel().getText(), "Credits:  0.00");
    EXPECT_EQ(editor->getCostLabel().getText(), "Cost:  0.00");

    // Connected again with the same figures: they are shown again, not left at zero.
    tab.getConnectButton().triggerClick();
    // The server still sends the 3.50 and 12.25 set earlier. A label that is updated only when the
    // value differs from the last one received would stay at zero here.
    EXPECT_TRUE(refreshUntil(*editor, [&] {
        return editor->getCreditsLabel().getText() == "Credits:  3.50 cr"
               && editor->getCostLabel().getText() == "Cost:  12.25 cr/hr";
    })) << editor->getCreditsLabel().getText() << " / " << editor->getCostLabel().getText();
}

// An editor opened while connected selects the saved tab by its number among all six;
// a tab that is not built (yet) opens CONNECTION, and closing stores the number again.
TEST_F(ConnectFixture, SavedTabNumberRoundTripsForEveryTab)
{
    ASSERT_TRUE(logInThroughTheTab("jo@example.com", "right horse"));
    // The state belongs to the session, so this reference stays valid while editors come and go.
    auto& state = processor->getSession().getEditorState();

    // The position in this list is the number that is saved, so the order matters.
    const juce::StringArray names { "CONNECTION", "SOURCE", "EQUIPMENT", "BOUNCE", "SCHEDULE", "PREFERENCES" };
    // Includes -1 and 6, which lie outside the list. names[number] is then an empty string, no tab
    // is found for it, and CONNECTION is expected.
    for (int number = -1; number <= 6; ++number)
    {
        SCOPED_TRACE(number);
        // Closing an editor stores its tab number. It has to be gone before the attribute is set,
        // or it would overwrite the value under test.
        editor.reset();
        state.setAttribute("tab", number);
        editor = std::make_unique<MainEditor>(*processor, processor->getSession());
        const auto name = names[number];
        // Asks the editor itself which tabs exist, so the test holds for built and unbuilt tabs
        // alike.
        const bool built = editor->findTab(name) >= 0;
        EXPECT_EQ(editor->getTabs().getCurrentTabName(), built ? name : juce::String("CONNECTION"));
        editor.reset();
        // A tab that was not built comes back as 0, the number of CONNECTION. The default of -1
        // would reveal that nothing had been stored.
        EXPECT_EQ(state.getIntAttribute("tab", -1), built ? number : 0);
    }
    editor = std::make_unique<MainEditor>(*processor, processor->getSession());
}

TEST_F(ConnectFixture, RefusedLogInShowsTheReasonInRedAndReenablesConnect)
{
    auto& tab = editor->getConnectionTab();
    typeInto(tab.getEmailField(), "jo@example.com");
    // The account exists, so it is the password alone that gets the log-in refused.
    typeInto(tab.getPasswordField(), "wrong horse");

    tab.getConnectButton().triggerClick();
    // Waits for a text that is none of the known progress texts and does not fix the wording. The
    // button has to be enabled too, since the text may change first.
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        const auto text = tab.getStatusLine().getText();
        return tab.getConnectButton().isEnabled() && text.isNotEmpty() && text != "Not Connected"
               && text != "Authorizing..." && text != "Connecting to audio server...";
    })) << tab.getStatusLine().getText();
    EXPECT_EQ(tab.getStatusLine().findColour(juce::Label::textColourId), juce::Colour(ConnectionTab::errorColour));
    EXPECT_FALSE(processor->getSession().isConnected());
    EXPECT_EQ(tab.getConnectButton().getButtonText(), "Connect");
}

//==============================================================================
TEST(AccountCreation, UnreachableWebShopEndsWithAnErrorAndCreateIsBlockedMeanwhile)
{
    // A port that nothing listens on.
    int closedPort = 0;
    {
        // Binding to port 0 yields a free port. The probe is closed at the end of the block, which
        // leaves a port number without a listener.
        juce::StreamingSocket probe;
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }
    // Set up before the processor is made, so that its requests go to the closed port from the
    // beginning.
    ShopEnvironment environment("http://127.0.0.1:" + juce::String(closedPort) + "/");

    SharedLookAndFeel lookAndFeel;
    MainProcessor processor;
    ConnectionTab tab(processor.getSession());
    tab.setBounds(0, 0, 1280, 816);
    auto& dialog = tab.getAccountDialog();

    tab.getCreateAccountButton().triggerClick();
    // The click is posted as a message; this short run of the loop delivers it.
    pwtest::runLoopFor(20);
    EXPECT_TRUE(dialog.isVisible());

    // No '@': a local error, no job.
    dialog.getEmailField().setText("nobody", juce::dontSendNotification);
    dialog.getCreateButton().triggerClick();
    pwtest::runLoopFor(20);
    // An address without '@' is turned down before any request is made.
    EXPECT_FALSE(dialog.isJobRunning());
    tab.refresh();
    EXPECT_EQ(dialog.getMessageLine().getText(), "Error - invalid email");
    EXPECT_EQ(dialog.getMessageLine().findColour(juce::Label::textColourId), juce::Colour(MyLookAndFeel::errorTextColour));

    dialog.getEmailField().setText("  New@Example.com ", juce::dontSendNotification);
    dialog.getCreateButton().triggerClick();
    // Either sign will do, because a refused connection on loopback can end the job so quickly
    // that it is never seen running.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return dialog.isJobRunning() || !dialog.getCreateButton().isEnabled(); },
                                     2000));
    EXPECT_FALSE(dialog.getCreateButton().isEnabled());

    // The tab is refreshed on each pass while waiting. The job's end and the enabled button are
    // needed together before the result is read.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        tab.refresh();
        return !dialog.isJobRunning() && dialog.getCreateButton().isEnabled();
    }, 20000));
    tab.refresh();
    EXPECT_EQ(dialog.getMessageLine().getText(), CreateAccountDialog::unreachableText);
    EXPECT_EQ(dialog.getMessageLine().findColour(juce::Label::textColourId), juce::Colour(MyLookAndFeel::errorTextColour));
    EXPECT_EQ(dialog.getEmailField().getText(), "  New@Example.com "); // kept as typed

    // Close empties the field and the line; reopening shows no old result.
    dialog.getCloseButton().triggerClick();
    pwtest::runLoopFor(20);
    EXPECT_FALSE(dialog.isVisible());
    // Opened again to show that neither the address nor the error from the last attempt comes
    // back.
    tab.getCreateAccountButton().triggerClick();
    pwtest::runLoopFor(20);
    tab.refresh();
    EXPECT_TRUE(dialog.getEmailField().getText().isEmpty());
    EXPECT_TRUE(dialog.getMessageLine().getText().isEmpty());
}

TEST_F(ConnectFixture, CreatedAccountFillsTheLogInFieldsAndAnExistingOneIsReported)
{
    auto& tab = editor->getConnectionTab();
    auto& dialog = tab.getAccountDialog();
    auto& settings = processor->getSession().getUserSettings();
    // A password of an earlier account, there to be cleared once the new account exists.
    typeInto(tab.getPasswordField(), "old secret");

    tab.getCreateAccountButton().triggerClick();
    dialog.getEmailField().setText(" Fresh@Example.com", juce::dontSendNotification);
    dialog.getCreateButton().triggerClick();
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return !dialog.getCreateButton().isEnabled(); }, 2000))
        << "Create stays disabled while its request runs";

    ASSERT_TRUE(refreshUntil(*editor, [&] {
        return dialog.getMessageLine().getText() == "Account successfully created.  Password email sent."
               && dialog.getCreateButton().isEnabled();
    })) << dialog.getMessageLine().getText();
    EXPECT_EQ(dialog.getMessageLine().findColour(juce::Label::textColourId), juce::Colour(0xFF90EE90));
    const auto requests = shop.requestsTo(pwtest::FakeWebShop::addPath);
    // Exactly one request for one click.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].field("email"), "fresh@example.com");
    // The log-in fields may be filled a little after the message appears, so they are waited for
    // and not read at once.
    EXPECT_TRUE(pwtest::runLoopUntil([&] {
        return tab.getEmailField().getText() == "fresh@example.com" && tab.getPasswordField().getText().isEmpty();
    }));
    EXPECT_TRUE(tab.getPasswordField().getText().isEmpty()) << tab.getPasswordField().getText();
    // The stored value has to go as well as the visible one, or the next log-in would pair the new
    // address with the old password.
    EXPECT_TRUE(settings.getValue("password").isEmpty()) << settings.getValue("password");

    // SetUp registered this address with the shop, so the shop turns the request down.
    dialog.getEmailField().setText("jo@example.com", juce::dontSendNotification);
    dialog.getCreateButton().triggerClick();
    ASSERT_TRUE(refreshUntil(*editor, [&] {
        return dialog.getMessageLine().getText() == "Error - account already exists.";
    })) << dialog.getMessageLine().getText();
    EXPECT_EQ(dialog.getMessageLine().findColour(juce::Label::textColourId), juce::Colour(MyLookAndFeel::errorTextColour));
}

TEST_F(ConnectFixture, PreferencesShowTheSubscriptionsAndTimeBankOfTheLogIn)
{
    auto reply = pwtest::FakeWebShop::accountReply();
    // Points into the reply itself, so the properties set below become part of it. The pointer is
    // valid only as long as reply lives.
    auto* object = reply.getDynamicObject();
    juce::Array<juce::var> subscriptions;
    {
        auto* s = new juce::DynamicObject();
        s->setProperty("name", "Rack Pass");
        s->setProperty("prod_id", 62000);
        // The tab shortens these options: "Subscription Level: Pro" is shown as "Level:  Pro" and
        // "Number Of Devices: 2" as "Devices:  2".
        s->setProperty("options", juce::Array<juce::var>({ "Subscription Level: Pro", "Number Of Devices: 2" }));
        subscriptions.add(juce::var(s));
        // An entry with nothing but a name: it must appear as a single line without level or
        // devices.
        auto* t = new juce::DynamicObject();
        t->setProperty("name", "Add-on");
        subscriptions.add(juce::var(t));
    }
    object->setProperty("subscriptions", subscriptions);
    juce::Array<juce::var> bank;
    // Times are in seconds. 4530 / 60 gives 75.5 minutes and 60 gives 1.0, while 500000 is shown
    // as "Unlimited" and not as a number of minutes.
    for (auto [product, seconds] : { std::pair<int, int> { 14195, 4530 }, { 1, 500000 }, { 7, 60 } })
    {
        auto* e = new juce::DynamicObject();
        e->setProperty("prod_id", product);
        e->setProperty("time", seconds);
        bank.add(juce::var(e));
    }
    object->setProperty("time_bank", bank);
    shop.addAccount("sub@example.com", "pw", reply);
    // Set before the log-in so that the grant for this connection already contains the chains that
    // give product 1 its name.
    server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                    pwtest::FakeAudioServer::demoServerName());

    ASSERT_TRUE(logInThroughTheTab("sub@example.com", "pw"));
    // The chains can arrive after the state has changed to 2. Without this wait, product 1 might
    // still lack its name.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !processor->getSession().getChainMap().empty(); }));

    // Shown again each time the tab becomes visible.
    auto& prefs = editor->getPreferencesTab();
    // Switching to the tab makes it visible, and that is when it fills in the account text and the
    // time bank.
    editor->getTabs().setCurrentTabIndex(editor->findTab("PREFERENCES"));
    ASSERT_TRUE(prefs.isVisible());
    EXPECT_EQ(prefs.getAccountText().getText(),
              "\nSubscription:  Rack Pass\n  Level:  Pro\n  Devices:  2\n\nSubscription:  Add-on\n");

    // Product 1 is the server's chain "Mix Bus"; 14195 is always the partner chain;
    // rows are sorted by name.
    const auto& rows = prefs.getTimeBankRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Lowmark Chain");
    EXPECT_EQ(rows[0].time, "75.5 min");
    EXPECT_EQ(rows[1].name, "Mix Bus");
    EXPECT_EQ(rows[1].time, "Unlimited");
    // Neither a chain of the server nor the partner chain, so the row falls back to the product
    // number.
    EXPECT_EQ(rows[2].name, "Product 7");
    EXPECT_EQ(rows[2].time, "1.0 min");

    // "Time Bank:" is drawn above the list now.
    const auto image = edtest::snapshot(prefs);
    EXPECT_GT(edtest::countPixels(image, { 750, 238, 380, 22 }, edtest::near(juce::Colours::white, 60)), 20);
}

namespace
{
// A host transport that the test can start and stop. Only the playing flag changes; the position
// stays at sample 0.
struct SwitchablePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing.load());
        info.setTimeInSamples(0);
        return info;
    }
    // Atomic, so that the flag can be changed while another thread asks for the position.
    std::atomic<bool> playing { false };
};
} // namespace

TEST_F(ConnectFixture, PlaybackWithoutSourcesShowsNoAudioSourcesOnceUntilAnswered)
{
    auto& tab = editor->getConnectionTab();
    auto& session = processor->getSession();
    typeInto(tab.getEmailField(), "jo@example.com");
    typeInto(tab.getPasswordField(), "right horse");
    tab.getConnectButton().triggerClick();
    ASSERT_TRUE(refreshUntil(*editor, [&] { return session.connectionState.load() == 2; }))
        << session.getStatusText();

    // Clears each route slot, because the notice is due only when the active channels have no
    // source at all. The check after the loop makes sure of that before playback begins.
    for (int i = 0; i < AudioSourceMgr::numSlots; ++i)
        session.getAudioSourceMgr()->setRoute(i, RouteSlot {});
    ASSERT_FALSE(session.hasSourcesOnActiveChannels());

    SwitchablePlayHead head;
    processor->setPlayHead(&head);
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Changes the play state and feeds blocks until the session has noticed, then refreshes the
    // editor. Each start and stop is thereby seen by the code that decides on the notice.
    auto play = [&](bool on) {
        head.playing = on;
        EXPECT_TRUE(pwtest::runLoopUntil([&] {
            // Blocks are processed in place, so the buffer is emptied before each one to keep the
            // input silent.
            buffer.clear();
            processor->processBlock(buffer, midi);
            return session.isAudioActive() == on;
        }, 10000));
        editor->refreshStatus();
    };
    // Counts by title and leaves out answered dialogs, so other notices and one that is just
    // closing do not disturb the result.
    auto openCount = [] {
        int n = 0;
        for (auto* d : openOverlayDialogs)
            n += (!d->isAnswered() && d->getTitleLabel().getText() == "No Audio Sources") ? 1 : 0;
        return n;
    };

    play(true);
    EXPECT_EQ(openCount(), 1);
    play(false);
    play(true); // still open: not shown twice
    EXPECT_EQ(openCount(), 1);

    findDialog("No Audio Sources")->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return openCount() == 0; }));
    // Gives the answered dialog time to finish closing before playback starts again.
    pwtest::runLoopFor(50);
    play(false);
    play(true);
    // The answer holds for that start only; a new start without sources brings the notice back.
    EXPECT_EQ(openCount(), 1);
    // The play head is a local variable and the processor outlives this test body, so the pointer
    // must be taken back first.
    processor->setPlayHead(nullptr);
}

TEST_F(ConnectFixture, UpdateButtonShowsANewerVersionUnlessSkipped)
{
    auto& session = processor->getSession();
    auto& settings = session.getUserSettings();
    struct Case
    {
        const char* version;
        int number;
        bool critical;
        const char* skip;
        bool visible;
    };
    // Version and number belong together: 8 * 65536 + 3 * 256 + 13 = 525069 for 8.3.13, and 8 *
    // 65536 + 4 * 256 = 525312 for 8.4.0. The skip column names the version the user chose to pass
    // over.
    const Case cases[] = {
        { "8.3.13", 525069, false, "", false },   // the running version
        { "8.3.14", 525070, false, "", true },
        { "8.3.14", 525070, false, "8.3.14", false }, // skipped
        { "8.4.0", 525312, true, "8.4.0", true },  // a critical one is never skipped
    };
    for (const auto& c : cases)
    {
        auto* file = new juce::DynamicObject();
        file->setProperty("version", c.version);
        file->setProperty("version_number", c.number);
        file->setProperty("critical", c.critical);
        // The file has to be in place before the check is started, as the check reads whatever the
        // shop serves at that moment.
        shop.setVersionFile(juce::var(file));
        settings.setValue("updateSkipVersion", c.skip);

        session.checkForUpdates(true);
        // The answer comes in the background; the editor is refreshed only after the session holds
        // the expected number.
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.getUpdateInfo().versionNumber == c.number; }, 10000))
            << c.version;
        editor->refreshStatus();
        EXPECT_EQ(editor->getUpdateButton().isVisible(), c.visible) << c.version << " skip " << c.skip;
        if (c.visible)
            EXPECT_EQ(editor->getUpdateButton().getButtonText(), juce::String("Update to ") + c.version);
    }
    // The last case leaves "8.4.0" behind as the skipped version, so the setting is emptied again.
    settings.setValue("updateSkipVersion", juce::String());
}

TEST_F(ConnectFixture, FasterThanRealTimeWarnsOnlyWhenAskedTo)
{
    auto& tab = editor->getConnectionTab();
    auto& session = processor->getSession();
    typeInto(tab.getEmailField(), "jo@example.com");
    typeInto(tab.getPasswordField(), "right horse");
    tab.getConnectButton().triggerClick();
    ASSERT_TRUE(refreshUntil(*editor, [&] { return session.connectionState.load() == 2; }))
        << session.getStatusText();

    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Feeds blocks in both directions, because the session takes over the offline state only while
    // it processes a block. Each call therefore makes a fresh change from real time to offline.
    auto enterOffline = [&] {
        // Back in real time first, and seen so: a block that finds the channels being
        // rebuilt (going offline starts a reflow) leaves the offline state as it was.
        processor->setNonRealtime(false);
        EXPECT_TRUE(pwtest::runLoopUntil([&] {
            buffer.clear();
            processor->processBlock(buffer, midi);
            return !session.isOffline();
        }, 10000));
        processor->setNonRealtime(true);
        EXPECT_TRUE(pwtest::runLoopUntil([&] {
            buffer.clear();
            processor->processBlock(buffer, midi);
            return session.isOffline();
        }, 10000));
    };

    // The silent case comes first. In the other order the dialog from the "yes" case could still
    // be open and spoil the check for "no".
    for (const bool warn : { false, true })
    {
        session.getUserSettings().setValue("detectFTRT", warn ? "yes" : "no");
        enterOffline();
        editor->refreshStatus();
        // The comparison with warn covers both cases: no dialog for "no" and one for "yes".
        EXPECT_EQ(findDialog("Faster Than Real Time") != nullptr, warn) << "detectFTRT " << warn;
    }
    processor->setNonRealtime(false);
}

// Server faults seen through the connection tab: the link ends, the tab says so and
// offers Connect with the log-in fields as they were, and Connect logs in again.
TEST_F(ConnectFixture, ServerFaultsEndTheLinkAndConnectLogsInAgain)
{
    auto& tab = editor->getConnectionTab();
    auto& session = processor->getSession();
    // Typed once before the loop. The later log-ins use what is left in the fields, so they also
    // prove that a fault does not clear them.
    typeInto(tab.getEmailField(), "jo@example.com");
    typeInto(tab.getPasswordField(), "right horse");

    // Three ways to break the link: bytes that are no valid message, a header that announces too
    // large a frame, and a plain drop. The tab has to react to each in the same way.
    const std::pair<const char*, std::function<bool()>> faults[] = {
        { "garbage", [&] { return server.sendGarbage(4096, 7); } },
        { "oversize frame", [&] { return server.sendOversizeHeader(); } },
        { "connection dropped", [&] { return server.dropConnection(); } },
    };
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.first);
        // From the second pass on, this is also the check that Connect works again after the fault
        // before it.
        tab.getConnectButton().triggerClick();
        ASSERT_TRUE(refreshUntil(*editor, [&] {
            return session.connectionState.load() == 2 && tab.getConnectButton().getButtonText() == "Disconnect";
        })) << session.getStatusText();

        ASSERT_TRUE(fault.second());
        // Waits for the session and the button together, since the link ends before the tab has
        // been brought up to date.
        ASSERT_TRUE(refreshUntil(*editor, [&] {
            return session.connectionState.load() == 0 && tab.getConnectButton().isEnabled()
                   && tab.getConnectButton().getButtonText() == "Connect";
        })) << session.getStatusText();
        // The user is taken to CONNECTION, which says what happened, in the error colour.
        EXPECT_TRUE(refreshUntil(*editor, [&] {
            return tab.getStatusLine().getText() == Session::connectionLostText;
        })) << tab.getStatusLine().getText();
        // Unlike a disconnect by the user, which ends in a neutral "Not Connected", a lost link is
        // shown as an error.
        EXPECT_EQ(tab.getStatusLine().findColour(juce::Label::textColourId), juce::Colour(ConnectionTab::errorColour));
        EXPECT_EQ(editor->getTabs().getCurrentTabName(), "CONNECTION");
        EXPECT_EQ(tab.getEmailField().getText(), "jo@example.com");
        // Eleven asterisks for the eleven characters of the password, so it is still held and not
        // just partly kept.
        EXPECT_EQ(tab.getPasswordField().getText(), "***********");
        EXPECT_TRUE(tab.getServerButton(0)->isEnabled());
    }

    // The last fault has no further pass after it, so the log-in that follows it is checked here.
    tab.getConnectButton().triggerClick();
    EXPECT_TRUE(refreshUntil(*editor, [&] {
        return session.connectionState.load() == 2 && tab.getConnectButton().getButtonText() == "Disconnect";
    })) << session.getStatusText();
}
