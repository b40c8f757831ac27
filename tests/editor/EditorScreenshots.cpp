// Opens the editor in a desktop window (run under a virtual display) and saves one
// PNG per tab, plus the account creation panel, the first-run survey and steps of the
// tour, and with local fake peers the connected CONNECTION and SCHEDULE tabs, into the
// screenshot folder.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "MainEditor.h"

#if PW_SCREENSHOTS_WITH_PEERS
 #include "FakeAudioServer.h"
 #include "FakeWebShop.h"
 #include "WebShopConfig.h"
#endif

#include "WindowTestSupport.h"

#include <cstdlib>
#include <memory>

namespace
{
// The environment variable wins; without it the pictures go to a scratch folder.
juce::File screenshotDir()
{
    if (const char* dir = std::getenv("PW_SCREENSHOT_DIR"))
        return juce::File(juce::String::fromUTF8(dir));
    return pwtest::scratchDir("screenshots");
}

// Paints the component into an image at scale 1 rather than reading the screen. The old file is
// deleted first because the stream would otherwise append to it. False means that the file did not
// open or the encoding failed.
bool savePng(juce::Component& c, const juce::File& file)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
} // namespace

// One long run in which each stage builds on the state left by the one before: plain tabs, account
// panel, survey, tour, and then, with peers, the connected tabs. The fakes are declared before the
// processor, so they outlive it even when an ASSERT returns early.
TEST(EditorScreenshots, EveryTabInAWindow)
{
    if (!wintest::hasDisplay())
        GTEST_SKIP() << "no display (run through xvfb-run)";

    wintest::installXErrorHandler();

#if PW_SCREENSHOTS_WITH_PEERS
    // A log-in to local fake peers, so the connected state can be shown too.
    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    // Both fakes must be running before their port and base URL are read below.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(shop.start());
    server.setGrant(pwtest::FakeAudioServer::fullRack(), pwtest::FakeAudioServer::fullRackChains(),
                    pwtest::FakeAudioServer::demoServerName());
    shop.pointAtAudioServer("127.0.0.1", server.port());
    shop.addAccount("jo.doe@example.com", "secret", pwtest::FakeWebShop::accountReply());
    // Set before the processor is made, so that its session finds the fake shop from the start.
    // setenv copies the text, so the temporary strings may go away afterwards.
    setenv(WebShopConfig::urlVariable, shop.baseUrl().toRawUTF8(), 1);
    setenv(WebShopConfig::userVariable, shop.serviceUser().toRawUTF8(), 1);
    setenv(WebShopConfig::passwordVariable, shop.servicePassword().toRawUTF8(), 1);
#endif

#ifdef PW_STANDIN_ART_TOOL
    // The stand-in artwork, as the local test service has it.
    {
        const auto images = juce::File(juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {}))
                                .getChildFile("Application Support/Velmora/Patchwell/Images");
        juce::ChildProcess tool;
        ASSERT_TRUE(tool.start(juce::StringArray { PW_STANDIN_ART_TOOL, PW_STANDIN_ART_LIST, images.getFullPathName() }));
        tool.waitForProcessToFinish(120000);
        ASSERT_EQ(tool.getExitCode(), 0u);
    }
#endif

    MainProcessor processor;
    auto& session = processor.getSession();
    session.getAudioSourceMgr()->setListenPort(0);
    auto& settings = session.getUserSettings();
#if PW_SCREENSHOTS_WITH_PEERS
    // Waits until the list holds just the fake server, since the choice stored next is an index
    // into that list: 0 is right only once this entry is the first.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto list = settings.getServerList();
        return list.size() == 1 && list.front().port == server.port();
    }, 15000));
    settings.setValue("server", 0);
#else
    edtest::setTwoServers(settings);
#endif
    settings.setValue("email", "jo.doe@example.com");
    // The setting holds the encoded form, not the plain text. With peers, email and password have
    // to match the account added to the shop above.
    settings.setValue("password", ConnectionTab::encodePassword("secret"));
    // The survey and the tour are shot on their own below, not over every tab.
    settings.setValue("showReferralSurvey", "no");
    settings.setValue("showWizard", "no");

    // createEditor hands over ownership, so the unique_ptr deletes the editor; the cast pointer
    // below only borrows it.
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    auto* editor = dynamic_cast<MainEditor*>(created.get());
    ASSERT_NE(editor, nullptr) << "the processor did not open the editor";

    juce::DocumentWindow window("Patchwell", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    // Non-owned, because the unique_ptr already owns the editor. The window is declared after it
    // and so is destroyed first on an early return.
    window.setContentNonOwned(editor, true);
    window.addToDesktop();
    window.setVisible(true);
    pwtest::runLoopFor(400);

    const auto dir = screenshotDir();
    ASSERT_TRUE(dir.createDirectory());

    auto& tabs = editor->getTabs();
    for (int i = 0; i < tabs.getNumTabs(); ++i)
    {
        tabs.setCurrentTabIndex(i);
        pwtest::runLoopFor(300);
        // The file is named after the tab, so CONNECTION becomes connection.png. The size check
        // then catches a file that was opened but hardly written.
        const auto file = dir.getChildFile(tabs.getTabNames()[i].toLowerCase() + ".png");
        EXPECT_TRUE(savePng(*editor, file)) << file.getFullPathName();
        EXPECT_GT(file.getSize(), 1000) << file.getFullPathName();
    }

    tabs.setCurrentTabIndex(0);
    // triggerClick only posts a message, so the click takes effect while the loop runs. That is
    // why a runLoopFor comes before each check or picture that depends on a click.
    editor->getConnectionTab().getCreateAccountButton().triggerClick();
    pwtest::runLoopFor(300);
    EXPECT_TRUE(editor->getConnectionTab().getAccountDialog().isVisible());
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("connection-create-account.png")));

    editor->getConnectionTab().getAccountDialog().getCloseButton().triggerClick();
    pwtest::runLoopFor(100);

    // The first-run survey and a step of the guided tour.
    editor->showReferralSurvey();
    pwtest::runLoopFor(300);
    EXPECT_TRUE(savePng(*editor->getTopLevelComponent(), dir.getChildFile("survey.png"))); // dialogs lie over the window
    // Walks a copy of the global list, so a dismissal that changes the list cannot invalidate the
    // loop.
    for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
        d->dismiss();
    editor->getTourButton().triggerClick();
    pwtest::runLoopFor(100);
    editor->getTour().getForwardButton().triggerClick();
    pwtest::runLoopFor(300);
    // Steps count from 0, so one forward click gives step 1, saved as step 2.
    EXPECT_EQ(editor->getTour().getCurrentStep(), 1);
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("tour-step-2.png")));
    editor->getTour().getCloseButton().triggerClick();
    pwtest::runLoopFor(100);

#if PW_SCREENSHOTS_WITH_PEERS
    editor->getConnectionTab().getConnectButton().triggerClick();
    // Everything below needs the connected state, so a time-out ends the test here and prints the
    // session's status text.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.connectionState.load() == 2; }, 15000))
        << session.getStatusText();
    pwtest::runLoopFor(2000); // graphs, round trip and credits fill in
    tabs.setCurrentTabIndex(0);
    pwtest::runLoopFor(300);
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("connection-connected.png")));

    // The EQUIPMENT tab with a full rack of eight units, the last one's panel shown.
    tabs.setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    auto& rack = editor->getEquipTab();
    // Each id is offset by equipBase to form the menu result. The second argument is the last
    // child's index, held at 0 for an empty rack: no children would give -1, three give 2.
    for (int id : { 5, 10, 11, 12, 14, 16, 18, 15 }) // SSL_GCOMP ... UA_1176 of the full rack
        rack.handleMenuResult(RackModel::equipBase + id, juce::jmax(0, session.getRack().getNumChildren() - 1));
    EXPECT_EQ(rack.getNumSlots(), 8);
    pwtest::runLoopFor(1000);
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("equipment-full-rack.png")));

    // A step of the tour over it: the panel of the selected slot.
    auto& tour = editor->getTour();
    editor->getTourButton().triggerClick();
    pwtest::runLoopFor(100);
    // Stops at step 8, or earlier if the button already reads Done, so a shorter tour fails the
    // check below instead of being clicked past its end.
    while (tour.getCurrentStep() < 8 && tour.getForwardButton().getButtonText() != "Done")
    {
        tour.getForwardButton().triggerClick();
        pwtest::runLoopFor(50);
    }
    EXPECT_EQ(tour.getCurrentStep(), 8);
    pwtest::runLoopFor(200);
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("tour-equipment.png")));

    // SCHEDULE: two units picked, an own reservation and another account's.
    tour.getCloseButton().triggerClick();
    pwtest::runLoopFor(100);
    const auto now = juce::Time::currentTimeMillis();
    // A quarter is 900000 ms. The division rounds down and + 2 skips the running quarter and the
    // next, so 10:07 gives 10:30. The start is thus more than 15 and at most 30 minutes ahead.
    const juce::int64 quarter = 900000, nextQuarter = (now / quarter + 2) * quarter;
    auto& picks = editor->getScheduleTab().getEquipFilter();
    std::vector<std::shared_ptr<Equip>> shown;
    // Picks the first two entries that have a unit and whose button shows its long name; entries
    // without a unit are passed over by the null check.
    for (int i = 0; i < picks.getNumEntries() && shown.size() < 2; ++i)
        if (picks.getUnit(i) != nullptr && picks.getUnit(i)->longName == picks.getToggle(i).getButtonText())
        {
            shown.push_back(picks.getUnit(i));
            picks.getToggle(i).triggerClick();
        }
    ASSERT_EQ(shown.size(), 2u);
    // The address matches the logged-in email, which makes this the own reservation. From a start
    // of 10:30 it runs to 11:00, and the other account's runs from 11:30 to 12:30.
    server.addReservation(shown[0]->productId, nextQuarter, nextQuarter + 2 * quarter, "jo.doe@example.com");
    server.addReservation(shown[1]->productId, nextQuarter + 4 * quarter, nextQuarter + 8 * quarter,
                          "someone@example.com");
    server.sendStatusNow();
    tabs.setCurrentTabIndex(editor->findTab("SCHEDULE"));
    // Picks and reservations arrive separately, so this waits for both. The size is tested first,
    // which keeps the two index accesses in range.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto& columns = editor->getScheduleTab().getColumns();
        return columns.size() == 2 && !columns[0].cells.empty() && !columns[1].cells.empty();
    }, 10000));
    pwtest::runLoopFor(300);
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("schedule-connected.png")));

    // The tour's last step, over the SCHEDULE tab.
    editor->getTourButton().triggerClick();
    pwtest::runLoopFor(100);
    while (tour.getForwardButton().getButtonText() != "Done")
    {
        const int before = tour.getCurrentStep();
        tour.getForwardButton().triggerClick();
        pwtest::runLoopFor(50);
        // A click that no longer advances the tour ends the loop, which would otherwise run
        // forever if Done never appeared.
        if (tour.getCurrentStep() == before)
            break;
    }
    pwtest::runLoopFor(200);
    EXPECT_EQ(editor->getTabs().getCurrentTabName(), "SCHEDULE");
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("tour-schedule.png")));
    tour.getCloseButton().triggerClick();
    pwtest::runLoopFor(100);
    session.disconnect();
    pwtest::runLoopFor(300);
    // The environment belongs to the whole process, so later tests must not inherit the address of
    // a shop that ends with this one.
    unsetenv(WebShopConfig::urlVariable);
    unsetenv(WebShopConfig::userVariable);
    unsetenv(WebShopConfig::passwordVariable);
#endif

    // The window lets go of the editor before it is deleted, and the editor goes before the
    // processor it was created from.
    window.clearContentComponent();
    created.reset();
}
