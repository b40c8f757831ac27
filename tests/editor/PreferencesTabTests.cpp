// The PREFERENCES tab: options stored as settings, the custom server address and port
// checks, the account panel's texts and the time bank, and the painted panels.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "PreferencesTab.h"

#include <memory>

namespace
{
// Checks the tab by working its controls and comparing them with the user settings of a session
// that each test owns. SetUp writes known settings, makeTab builds a tab that shows them, and the
// test then changes a control and reads the setting back, or looks at bounds and a painted
// snapshot. Settings that decide a control's first state must therefore be written before makeTab.
// The address, port and text helpers are static and are tested without the fixture.
struct PrefsFixture : ::testing::Test
{
    void SetUp() override
    {
        auto& s = settings();
        // Every option starts from a fixed value here, so no test depends on what an earlier one
        // stored.
        for (auto key : { "bounceCompleteAudioAlert", "watchAudioAlert", "setServerAddr", "logToFile" })
            s.setValue(key, "no");
        for (auto key : { "detectFTRT", "showTooltips", "enableIdleTimeout" })
            s.setValue(key, "yes");
        s.setValue("userTimeout", 3);
        s.setValue("uiSize", 2);
        s.setValue("serverAddr", "studio.example.net");
        s.setValue("serverPort", "4410");
    }

    // The tab is built on the session inside processor, so it must be destroyed first. Holding it
    // as a local in the test body ensures this, as the fixture's members go later.
    std::unique_ptr<PreferencesTab> makeTab()
    {
        auto tab = std::make_unique<PreferencesTab>(processor->getSession());
        tab->setBounds(0, 0, 1280, 816);
        pwtest::runLoopFor(30); // the boxes' first change notifications
        return tab;
    }

    UserSettings& settings() { return processor->getSession().getUserSettings(); }

    // Declared before processor because members are destroyed in reverse order: the look outlives
    // the processor.
    SharedLookAndFeel lookAndFeel;
    std::unique_ptr<MainProcessor> processor = std::make_unique<MainProcessor>();
};
} // namespace

TEST(PreferencesServerAddress, HostNamesAndAddressesAreCheckedBeforeStoring)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    const Case addresses[] = {
        { "", true },
        { "studio.example.net", true },
        { "localhost", true },
        { "a-b.c1.example.", true },
        { "10.0.0.255", true },
        { "::1", true },
        { "2001:db8::8a2e:370:7334", true },
        { "::ffff:192.0.2.1", true },
        { "256.1.1.1", false },
        { "10.0.0", false },
        { "host name", false },
        { "-bad.example.com", false },
        { "bad-.example.com", false },
        { "a..b", false },
        { "host;rm -rf", false },
        { "http://host", false },
        { "1:2:3:4:5:6:7:8:9", false },
        { "2001:db8:::1", false },
    };
    for (const auto& c : addresses)
        EXPECT_EQ(PreferencesTab::isValidServerAddress(c.text), c.valid) << c.text;

    // The accepted range is 1 to 65535, tested on both sides of each end. The whole text must be a
    // number, so "80a" is refused rather than read as 80.
    const Case ports[] = {
        { "", true }, { "1", true }, { "65535", true }, { "0", false }, { "65536", false },
        { "-1", false }, { "80a", false }, { "8 0", false }, { "999999", false },
    };
    for (const auto& c : ports)
        EXPECT_EQ(PreferencesTab::isValidServerPort(c.text), c.valid) << c.text;
}

TEST_F(PrefsFixture, RejectedAddressOrPortKeepsTheStoredValue)
{
    // Set before the tab is built, since the address and port fields are disabled while this
    // option is off.
    settings().setValue("setServerAddr", "yes");
    auto tab = makeTab();
    auto& address = tab->getAddressField();
    auto& port = tab->getPortField();

    // The synchronous notification runs the tab's handler inside setText, so the setting can be
    // read on the next line. The surrounding spaces are trimmed before storing.
    address.setText("  other.example.org ", juce::sendNotificationSync);
    EXPECT_EQ(settings().getValue("serverAddr"), "other.example.org");

    address.setText("bad host!", juce::sendNotificationSync);
    EXPECT_EQ(settings().getValue("serverAddr"), "other.example.org");
    EXPECT_EQ(address.findColour(juce::Label::textColourId), juce::Colour(MyLookAndFeel::errorTextColour));

    // 70000 is above 65535, so the port from SetUp stays stored. The valid entry that follows must
    // replace it and also bring the text colour back to black.
    port.setText("70000", juce::sendNotificationSync);
    EXPECT_EQ(settings().getValue("serverPort"), "4410");
    port.setText(" 5000 ", juce::sendNotificationSync);
    EXPECT_EQ(settings().getValue("serverPort"), "5000");
    EXPECT_EQ(port.findColour(juce::Label::textColourId), juce::Colours::black);
}

TEST_F(PrefsFixture, TogglesStoreYesOrNoAndDriveTheirFields)
{
    auto tab = makeTab();
    EXPECT_TRUE(tab->getToggle("detectFTRT").getToggleState());
    EXPECT_FALSE(tab->getToggle("watchAudioAlert").getToggleState());

    // With the custom address off the fields keep their values but are disabled.
    EXPECT_FALSE(tab->getAddressField().isEnabled());
    EXPECT_EQ(tab->getAddressField().getText(), "studio.example.net");

    struct Case
    {
        const char* key;
        const char* after;
    };
    // Each expected value is the opposite of what SetUp wrote, as every toggle is clicked once.
    const Case cases[] = {
        { "bounceCompleteAudioAlert", "yes" }, { "watchAudioAlert", "yes" }, { "detectFTRT", "no" },
        { "showTooltips", "no" },              { "enableIdleTimeout", "no" }, { "setServerAddr", "yes" },
        { "logToFile", "yes" },
    };
    for (const auto& c : cases)
    {
        // triggerClick delivers the click through the message loop, so the setting changes only
        // once the loop runs. The wait's result is ignored because the check after it fails with
        // the key's name.
        tab->getToggle(c.key).triggerClick();
        pwtest::runLoopUntil([&] { return settings().getValue(c.key) == c.after; }, 2000);
        EXPECT_EQ(settings().getValue(c.key), c.after) << c.key;
    }
    // These became enabled through the clicks on setServerAddr and logToFile in the loop above.
    EXPECT_TRUE(tab->getAddressField().isEnabled());
    EXPECT_TRUE(tab->getPortField().isEnabled());
    EXPECT_TRUE(tab->getLogFileLine().isEnabled());
    // The loop left logging switched on, so it is turned off again and applied to the session
    // before the test ends.
    settings().setValue("logToFile", "no");
    processor->getSession().applyLogSettings();
}

TEST_F(PrefsFixture, BoxesStoreTheirIds)
{
    auto tab = makeTab();
    auto& idle = tab->getIdleBox();
    EXPECT_EQ(idle.getNumItems(), 6);
    EXPECT_EQ(idle.getSelectedId(), 3);
    // getItemText takes an index counted from 0, not an id: this is the fourth of the six items,
    // while the 3 above is the selected id.
    EXPECT_EQ(idle.getItemText(3), "20 min");
    idle.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(settings().getIntValue("userTimeout"), 4);

    tab->getUiSizeBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(settings().getIntValue("uiSize"), 3);
    settings().setValue("uiSize", 2);
}

//==============================================================================
TEST(PreferencesAccount, SubscriptionAndTimeBankTexts)
{
    // Each subscription begins with a blank line, and its level and device lines are left out when
    // the level is empty or the count is 0.
    EXPECT_EQ(PreferencesTab::subscriptionsText({}), "No Subscriptions\n");
    EXPECT_EQ(PreferencesTab::subscriptionsText({ { "Rack Pass", "", 0 } }), "\nSubscription:  Rack Pass\n");
    EXPECT_EQ(PreferencesTab::subscriptionsText({ { "Rack Pass", "Pro", 2 }, { "Extra", "", 0 } }),
              "\nSubscription:  Rack Pass\n  Level:  Pro\n  Devices:  2\n\nSubscription:  Extra\n");

    // Seconds become minutes with one decimal: 4530 / 60 = 75.5 and 499999 / 60 = 8333.3. From
    // 500000 on, the amount is replaced by a word.
    const std::pair<int, const char*> times[] = {
        { 4530, "75.5 min" }, { 0, "0.0 min" }, { 499999, "8333.3 min" }, { 500000, "Unlimited" },
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(PreferencesTab::timeBankTime(seconds), text) << seconds;
}

TEST_F(PrefsFixture, AccountPanelWithoutLogInShowsNoSubscriptionsAndNoTimeBank)
{
    auto tab = makeTab();
    tab->refreshAccountInfo();
    EXPECT_EQ(tab->getAccountText().getText(), "No Subscriptions\n");
    EXPECT_TRUE(tab->getTimeBankRows().empty());
    EXPECT_EQ(tab->getNumRows(), 0);

    // "Time Bank:" is not drawn while the list is empty.
    const auto image = edtest::snapshot(*tab);
    const juce::Rectangle<int> heading(750, 238, 380, 22);
    EXPECT_EQ(edtest::countPixels(image, heading, edtest::near(juce::Colours::white, 60)), 0);
}

TEST_F(PrefsFixture, LayoutAndPaintedPanels)
{
    auto tab = makeTab();
    EXPECT_EQ(tab->getUiSizeBox().getBounds(), juce::Rectangle<int>(135, 135, 120, 30));
    EXPECT_EQ(tab->getToggle("bounceCompleteAudioAlert").getBounds(), juce::Rectangle<int>(135, 205, 370, 30));
    EXPECT_EQ(tab->getToggle("enableIdleTimeout").getBounds(), juce::Rectangle<int>(135, 365, 310, 30));
    EXPECT_EQ(tab->getIdleBox().getBounds(), juce::Rectangle<int>(449, 367, 90, 30));
    EXPECT_EQ(tab->getToggle("setServerAddr").getBounds(), juce::Rectangle<int>(135, 405, 300, 30));
    EXPECT_EQ(tab->getAddressField().getBounds(), juce::Rectangle<int>(225, 445, 120, 20));
    EXPECT_EQ(tab->getPortField().getBounds(), juce::Rectangle<int>(225, 475, 120, 20));
    EXPECT_EQ(tab->getToggle("logToFile").getBounds(), juce::Rectangle<int>(135, 515, 300, 20));
    EXPECT_EQ(tab->getLogFileLine().getBounds(), juce::Rectangle<int>(225, 550, 245, 25));

    // Smoothed glyph edges vary in colour, so text is detected by counting nearly white pixels in
    // an area instead of comparing exact images.
    const auto image = edtest::snapshot(*tab);
    // The headings are drawn in white at the top of their panels.
    EXPECT_GT(edtest::countPixels(image, { 80, 65, 520, 30 }, edtest::near(juce::Colours::white, 50)), 30);
    EXPECT_GT(edtest::countPixels(image, { 700, 65, 450, 30 }, edtest::near(juce::Colours::white, 50)), 30);
    // Toggle texts are readable.
    EXPECT_GT(edtest::countPixels(image, tab->getToggle("showTooltips").getBounds(),
                                  edtest::near(juce::Colours::white, 60)),
              30);
}

TEST_F(PrefsFixture, TheAccountTextKeepsNoPointerPollRunning)
{
    // The desktop polls the display for the pointer every 100 ms while it has a global
    // mouse listener, and every text editor makes itself one. Its timer is a private base.
    auto& pointerPoll = (juce::Timer&) juce::Desktop::getInstance();
    {
        // Shows that the timer does react to an ordinary editor; without this, the checks for a
        // stopped timer below could pass without proving anything.
        juce::TextEditor plain;
        ASSERT_TRUE(pointerPoll.isTimerRunning());
    }
    // The plain editor is gone with its scope, and nothing in the fixture may keep the poll
    // running, or the later checks could not be blamed on the tab.
    ASSERT_FALSE(pointerPoll.isTimerRunning());

    auto tab = makeTab();
    tab->refreshAccountInfo();
    EXPECT_FALSE(pointerPoll.isTimerRunning());
    EXPECT_EQ(tab->getAccountText().getText(), "No Subscriptions\n");
    // Destroys the tab early to check that its removal leaves the poll stopped too.
    tab.reset();
    EXPECT_FALSE(pointerPoll.isTimerRunning());
}
