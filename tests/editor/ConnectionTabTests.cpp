// The CONNECTION tab and its buffer graph: layout, the masked password, format and
// buffer availability, status colours, graph drawing, and the account panel.
#include <gtest/gtest.h>

#include "BufferGraph.h"
#include "ConnectionTab.h"
#include "EditorTestSupport.h"
#include "WebShopClient.h"

#include <cmath>
#include <memory>

namespace
{
// Checks a real ConnectionTab and its BufferGraph without a server or web shop. The fixture owns a
// MainProcessor whose session holds the settings; SetUp writes the starting values before a test
// builds its tab through makeTab(). A test then changes settings or session values, tells the tab
// to look again with refresh() or updateFormatItems(), and reads widgets and settings back. Clicks
// sent with triggerClick() are only posted, so the message loop has to run before their effect can
// be seen. The static helpers for passwords and status colours, and the graph's own drawing, are
// tested without the fixture.
struct TabFixture : ::testing::Test
{
    void SetUp() override
    {
        // These values are written before any tab exists, because the tab takes its selections
        // from the settings while it is built. A test that needs another stored value sets it
        // before calling makeTab().
        auto& settings = processor->getSession().getUserSettings();
        settings.setValue("password", juce::String());
        settings.setValue("email", juce::String());
        settings.setValue("delaySize", 6);
        settings.setValue("format", 11);
        settings.setValue("server", 0);
        edtest::setTwoServers(settings);
    }

    std::unique_ptr<ConnectionTab> makeTab()
    {
        auto tab = std::make_unique<ConnectionTab>(session());
        // The expected positions in the layout and paint tests hold for this size.
        tab->setBounds(0, 0, 1280, 816);
        return tab;
    }

    Session& session() { return processor->getSession(); }
    UserSettings& settings() { return session().getUserSettings(); }

    // Declared before the processor, so it is destroyed after it. The tabs are locals of the tests
    // and are gone before both.
    SharedLookAndFeel lookAndFeel;
    std::unique_ptr<MainProcessor> processor = std::make_unique<MainProcessor>();
};
} // namespace

//==============================================================================
TEST(ConnectionTabPassword, StoredFormDecodesUpToTheFirstBadCharacter)
{
    struct Case
    {
        juce::String stored, expected;
    };
    // Six bytes but three characters: one for p, two for the umlaut and three for the euro sign.
    // That tells a count of characters from a count of bytes.
    const juce::String nonAscii = juce::String::fromUTF8("p\xc3\xa4\xe2\x82\xac"); // p, a-umlaut, euro
    // The UTF-16 literal is split after \xfe because the letter a is a hex digit and would be read
    // as part of the escape. Its length of 6 is passed since the text contains zero bytes. In the
    // last row \xc3 opens a two-byte sequence that the bracket cannot complete, so that byte alone
    // becomes the replacement character (ef bf bd) and the bracket survives.
    const Case cases[] = {
        { "YWJj", "abc" },
        { "YWJj!!!!", "abc" },                  // junk after valid text is dropped
        { "!YWJj", "" },                        // nothing before the bad character
        { ConnectionTab::encodePassword(nonAscii), nonAscii },
        { juce::Base64::toBase64("\xff\xfe" "a\0b\0", 6), "ab" }, // UTF-16 with a byte-order mark
        { ConnectionTab::encodePassword("a long password of many characters"), "a long password of many characters" },
        { juce::Base64::toBase64("ab\xc3(", 4), juce::String::fromUTF8("ab\xef\xbf\xbd(") }, // malformed UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionTab::decodeStoredPassword(c.stored), c.expected) << c.stored;

    // One asterisk for each character, not for each of the six bytes.
    EXPECT_EQ(ConnectionTab::maskFor(nonAscii), "***");
    EXPECT_EQ(ConnectionTab::maskFor({}), "");
}

TEST_F(TabFixture, PasswordFieldShowsOnlyTheMask)
{
    // Four bytes, three characters, so both the mask and the reported length must be 3.
    const juce::String nonAscii = juce::String::fromUTF8("p\xc3\xa4x");
    settings().setValue("password", ConnectionTab::encodePassword(nonAscii));
    auto tab = makeTab();
    EXPECT_EQ(tab->getPasswordField().getText(), "***");
    EXPECT_EQ(tab->getPasswordLength(), 3);
}

// Opening and closing the label's editor commits its content even when nobody typed. The test
// makes sure that this commit does not store the mask or an empty text in place of the real
// password.
TEST_F(TabFixture, ClosingThePasswordEditorUntouchedKeepsTheStoredPassword)
{
    const auto stored = ConnectionTab::encodePassword("secret");
    settings().setValue("password", stored);
    auto tab = makeTab();
    auto& field = tab->getPasswordField();

    field.showEditor();
    ASSERT_NE(field.getCurrentTextEditor(), nullptr);
    // The editor must hide what is typed as well; the mask on the closed label does not cover it.
    EXPECT_EQ(field.getCurrentTextEditor()->getPasswordCharacter(), (juce::juce_wchar) '*');
    // The argument false means "do not discard", so this is a commit like pressing return, not a
    // cancel.
    field.hideEditor(false);
    EXPECT_EQ(settings().getValue("password"), stored);
    EXPECT_EQ(field.getText(), "******");

    // Typing replaces it; the field shows as many asterisks as the new password has.
    field.showEditor();
    // Passing true sends the text change message, as real typing would.
    field.getCurrentTextEditor()->setText("xy", true);
    field.hideEditor(false);
    // The setting holds the encoded form; the next check decodes it again to prove the round trip.
    EXPECT_EQ(settings().getValue("password"), ConnectionTab::encodePassword("xy"));
    EXPECT_EQ(ConnectionTab::decodeStoredPassword(settings().getValue("password")), "xy");
    EXPECT_EQ(field.getText(), "**");
}

TEST_F(TabFixture, EmailIsStoredLowerCaseAndTrimmedButShownAsTyped)
{
    auto tab = makeTab();
    auto& field = tab->getEmailField();
    field.showEditor();
    field.getCurrentTextEditor()->setText("  Jo.Doe@Example.COM ", true);
    field.hideEditor(false);
    // The setting and the label differ on purpose: the stored address is normalised, while the
    // label keeps the spaces and capitals of the user.
    EXPECT_EQ(settings().getValue("email"), "jo.doe@example.com");
    EXPECT_EQ(field.getText(), "  Jo.Doe@Example.COM ");
}

//==============================================================================
TEST_F(TabFixture, LayoutFollowsTheEmailColumn)
{
    auto tab = makeTab();
    // The heights below depend on the number of servers, so the two entries from SetUp are a
    // precondition for the table.
    ASSERT_EQ(tab->getNumServerButtons(), 2);
    struct Case
    {
        const char* name;
        juce::Component* c;
        juce::Rectangle<int> expected;
    };
    // The server rows are 22 pixels apart (304 and 326), and Connect follows the last row at 326 +
    // 45 = 371. The two graphs stand side by side with a gap of 10: 85 + 130 + 10 = 225.
    const Case cases[] = {
        { "email", &tab->getEmailField(), { 140, 90, 210, 25 } },
        { "create account", &tab->getCreateAccountButton(), { 140, 45, 150, 30 } },
        { "password", &tab->getPasswordField(), { 140, 125, 210, 25 } },
        { "routing", &tab->getRoutingBox(), { 140, 165, 205, 30 } },
        { "buffer", &tab->getBufferBox(), { 140, 205, 205, 30 } },
        { "format", &tab->getFormatBox(), { 140, 245, 205, 30 } },
        { "server 1", tab->getServerButton(0), { 150, 304, 120, 20 } },
        { "server 2", tab->getServerButton(1), { 150, 326, 120, 20 } },
        { "connect", &tab->getConnectButton(), { 140, 371, 150, 30 } },
        { "status", &tab->getStatusLine(), { 70, 408, 300, 25 } },
        { "uplink", &tab->getUplinkGraph(), { 85, 463, 130, 90 } },
        { "downlink", &tab->getDownlinkGraph(), { 225, 463, 130, 90 } },
        { "reset", &tab->getResetButton(), { 158, 573, 120, 30 } },
        { "account dialog", &tab->getAccountDialog(), { 20, 40, 400, 240 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.c->getBounds(), c.expected) << c.name;
    // Just below the reset button: 573 + 30 + 10 = 613. Only the top edge is fixed here, as only
    // the right edge is for the rack label.
    EXPECT_EQ(tab->getRoundTripLine().getY(), 613);
    EXPECT_EQ(tab->getRackLabel().getRight(), 150);
}

TEST_F(TabFixture, ServerButtonsSelectTheStoredEntryAndStoreTheChoice)
{
    settings().setValue("server", 1);
    auto tab = makeTab();
    EXPECT_FALSE(tab->getServerButton(0)->getToggleState());
    EXPECT_TRUE(tab->getServerButton(1)->getToggleState());
    // A shared radio group is what switches the other button off when one is clicked.
    EXPECT_EQ(tab->getServerButton(0)->getRadioGroupId(), tab->getServerButton(1)->getRadioGroupId());

    tab->getServerButton(0)->triggerClick();
    // The result of the wait is not looked at, since the next line checks the same setting and
    // prints its value on failure.
    pwtest::runLoopUntil([&] { return settings().getIntValue("server") == 0; });
    EXPECT_EQ(settings().getIntValue("server"), 0);
    EXPECT_FALSE(tab->getServerButton(1)->getToggleState());
}

// The first start builds the tab before the web shop's list arrives: the buttons
// follow the list, so the entry a button names is the one its index stores.
TEST_F(TabFixture, ServerButtonsFollowAListThatArrivesLater)
{
    auto tab = makeTab();
    ASSERT_EQ(tab->getNumServerButtons(), 2);
    // Kept to measure how far Connect moves when the list shrinks.
    const int connectYWithTwo = tab->getConnectButton().getY();

    // Builds a list as an array of objects with name, address and port. Address and port are only
    // fillers, as nothing in this test connects.
    const auto listOf = [](std::initializer_list<const char*> names) {
        juce::Array<juce::var> list;
        for (auto name : names)
        {
            // The var made from this pointer below takes shared ownership, so there is no delete.
            auto* o = new juce::DynamicObject();
            o->setProperty("name", name);
            o->setProperty("address", "127.0.0.1");
            o->setProperty("port", 1);
            list.add(juce::var(o));
        }
        return juce::var(list);
    };

    // Index 1 is valid for the two buttons at hand but not for the one-entry list that follows.
    settings().setValue("server", 1);
    settings().setServerList(listOf({ "Velmora" })); // index 1 no longer exists: 0
    tab->refresh();
    ASSERT_EQ(tab->getNumServerButtons(), 1);
    EXPECT_EQ(tab->getServerButton(0)->getButtonText(), "Velmora");
    EXPECT_TRUE(tab->getServerButton(0)->getToggleState());
    EXPECT_EQ(tab->getConnectButton().getY(), connectYWithTwo - 22); // laid out for one button
    // Unlike an unavailable format, an index that is out of range is also corrected in the
    // settings.
    EXPECT_EQ(settings().getIntValue("server"), 0);

    settings().setServerList(listOf({ "Velmora", "Lowmark", "Fernhall" }));
    tab->refresh();
    ASSERT_EQ(tab->getNumServerButtons(), 3);
    // Index 1 is in range again and now means the second name of the new list.
    tab->getServerButton(1)->triggerClick();
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return settings().getIntValue("server") == 1; }));
    EXPECT_EQ(settings().getServerList()[1].name, "Lowmark");

    // An unchanged list keeps the buttons (and the choice).
    auto* kept = tab->getServerButton(1);
    tab->refresh();
    // The same pointer shows that refresh() did not build the buttons anew.
    EXPECT_EQ(tab->getServerButton(1), kept);
    EXPECT_TRUE(kept->getToggleState());
}

//==============================================================================
TEST_F(TabFixture, LosslessFormatsAboveTheHostRateAreDisabled)
{
    struct Case
    {
        double rate;
        std::vector<int> enabledLossless;
    };
    // Ids 1 to 8 are the lossless formats. At 44100 Hz only 1 and 5 fit, 48000 Hz adds 2 and 6,
    // and 96000 Hz allows all eight. A rate of 0 means that no rate is known yet, and then nothing
    // is disabled.
    const Case cases[] = {
        { 44100.0, { 1, 5 } },
        { 48000.0, { 1, 2, 5, 6 } },
        { 96000.0, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { 0.0, { 1, 2, 3, 4, 5, 6, 7, 8 } },
    };
    auto tab = makeTab();
    for (const auto& c : cases)
    {
        // The rate is set straight on the session, so the tab has to be told to work out its items
        // again.
        session().hostRate = c.rate;
        tab->updateFormatItems();
        for (int id = 1; id <= 8; ++id)
        {
            const bool expected = std::find(c.enabledLossless.begin(), c.enabledLossless.end(), id)
                                  != c.enabledLossless.end();
            EXPECT_EQ(tab->getFormatBox().isItemEnabled(id), expected) << "rate " << c.rate << " id " << id;
        }
        // Ids 9 to 11 do not depend on the host rate and stay enabled in each case.
        for (int id = 9; id <= 11; ++id)
            EXPECT_TRUE(tab->getFormatBox().isItemEnabled(id)) << "rate " << c.rate << " id " << id;
    }
    session().hostRate = 48000.0;
}

TEST_F(TabFixture, StoredFormatIsReplacedByTheBestOneForTheRate)
{
    settings().setValue("format", 4); // lossless 96 kHz 24 bit
    // Set before the tab is built, because the replacement is chosen during construction.
    session().hostRate = 48000.0;
    auto tab = makeTab();
    // At 48000 Hz the ids 1, 2, 5 and 6 are enabled; for a stored 4 the tab selects 2.
    EXPECT_EQ(tab->getFormatBox().getSelectedId(), 2);
    EXPECT_EQ(settings().getIntValue("format"), 4); // selection only, the setting stays
}

TEST_F(TabFixture, LongHostBlocksDisableShortBuffersAndFallBackTo2500)
{
    settings().setValue("delaySize", 3); // 600 ms
    auto tab = makeTab();
    // Lets messages posted while the tab was built arrive before rate and block size change.
    pwtest::runLoopFor(50);

    session().hostRate = 48000.0;
    session().blockSize = 512; // 10.67 ms: every size is possible
    tab->refresh();
    for (int id = 2; id <= 7; ++id)
        EXPECT_TRUE(tab->getBufferBox().isItemEnabled(id)) << id;
    EXPECT_EQ(tab->getBufferBox().getSelectedId(), 3);

    // 33600 / 48000 = 0.7 s. The stored 600 ms buffer is shorter than one such block and can no
    // longer be used.
    session().blockSize = 33600; // 700 ms
    tab->refresh();
    // Indexed by id - 2, so ids 2 and 3 are off and 4 to 7 stay on.
    const bool expected[] = { false, false, true, true, true, true };
    for (int id = 2; id <= 7; ++id)
        EXPECT_EQ(tab->getBufferBox().isItemEnabled(id), expected[id - 2]) << id;
    // The fallback goes straight to id 7, not to the next size that would still fit, which is id
    // 4.
    EXPECT_EQ(tab->getBufferBox().getSelectedId(), 7);
    // This fallback is stored as well, and the setting may follow later than the selection, so it
    // is polled.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return settings().getIntValue("delaySize") == 7; }, 5000));
    session().blockSize = 512;
}

//==============================================================================
TEST(ConnectionTabStatus, ProgressTextsAreNeutralAndEverythingElseRed)
{
    const juce::Colour neutral(ConnectionTab::neutralColour), red(ConnectionTab::errorColour);
    // The texts are compared as a whole: "Connected" is neutral, but the last row with its full
    // stop is red.
    const std::pair<const char*, juce::Colour> cases[] = {
        { "Not Connected", neutral },
        { "Authorizing...", neutral },
        { "Connecting to audio server...", neutral },
        { "Connected", neutral },
        { "Authorization failure, check email or password", red },
        { "Audio server is currently unavailable", red },
        { "Connected.", red },
    };
    for (const auto& [text, colour] : cases)
        EXPECT_EQ(ConnectionTab::statusColourFor(text), colour) << text;
}

// Error texts keep their red and read on the dark grey surface at a contrast of at
// least 4.5:1 (relative luminance as for web content).
TEST(ConnectionTabStatus, ErrorRedReadsOnTheDarkSurface)
{
    // Each channel is made linear before weighting. The weights add up to 1, so a grey has the
    // luminance of its single channel value.
    const auto luminance = [](juce::Colour c) {
        const auto channel = [](juce::uint8 v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
    };
    const juce::Colour surface(MyLookAndFeel::surfaceColour);
    // Fixes the background of the calculation. A channel of 0x2C gives 44 / 255 = 0.173 and a
    // luminance of about 0.025.
    EXPECT_EQ(surface, juce::Colour(0xFF2C2C2C));
    for (const auto* text : { "Audio server is currently unavailable", WebShop::unauthorizedText,
                              "Cannot connect to website, access failed", Session::connectionLostText })
    {
        const auto colour = ConnectionTab::statusColourFor(text);
        // With the surface at about 0.025, a text colour needs a luminance of at least 4.5 * 0.075
        // - 0.05, or about 0.29.
        EXPECT_GE((luminance(colour) + 0.05) / (luminance(surface) + 0.05), 4.5) << text;
        EXPECT_NEAR(colour.getHue(), 0.0f, 0.001f) << "still red: " << text;
        // A red is made lighter by raising green and blue too. The gap of 120 keeps it from fading
        // into pink.
        EXPECT_GT(colour.getRed(), colour.getGreen() + 120) << text;
        // The ratio is computed from the colour's own channels, which is right only for an opaque
        // colour.
        EXPECT_EQ(colour.getAlpha(), 0xFF) << text;
    }
}

TEST_F(TabFixture, StatusLineShowsTheSessionText)
{
    auto tab = makeTab();
    tab->refresh();
    EXPECT_EQ(tab->getStatusLine().getText(), "Not Connected");
    // Looks at the painted label too, since a text can be set and still not be visible.
    EXPECT_GT(edtest::labelInk(tab->getStatusLine(), juce::Colours::white.withAlpha(0.5f)), 20);
}

//==============================================================================
TEST(BufferGraph, HistoryIsBoundedAndValuesAreClamped)
{
    BufferGraph graph("Uplink", juce::Font(10.0f));
    graph.setBounds(0, 0, 130, 90);
    // Margins of 5 at the left, right and bottom and 23 at the top leave 130 - 10 = 120 by 90 - 28
    // = 62.
    EXPECT_EQ(graph.getPlotBounds(), juce::Rectangle<int>(5, 23, 120, 62));

    for (int i = 0; i < 200; ++i)
        graph.addValue(0.5f);
    EXPECT_EQ(graph.getHistorySize(), BufferGraph::maxHistory);

    // Out-of-range and not-a-number samples: the newest ones are at the right edge.
    graph.clear();
    // The three bad samples together: not-a-number must not spoil the path's bounds, -3 must not
    // go below the plot, and 7 counts as a full sample.
    graph.addValue(std::nanf(""));
    graph.addValue(-3.0f);
    graph.addValue(7.0f);
    const auto box = graph.getPath().getBounds();
    const auto plot = graph.getPlotBounds().toFloat();
    EXPECT_FLOAT_EQ(box.getY(), plot.getY());          // the full sample reaches the top
    EXPECT_FLOAT_EQ(box.getBottom(), plot.getBottom());
    EXPECT_FLOAT_EQ(box.getRight(), plot.getRight());
    // Three samples take up at most three pixels, so the path hugs the right edge instead of being
    // stretched over the plot.
    EXPECT_LE(box.getWidth(), 3.0f);
}

TEST(BufferGraph, PaintsFillUnderflowAndNotUsed)
{
    SharedLookAndFeel lookAndFeel;
    // The graph gets a parent because the last part disables it through that parent.
    juce::Component parent;
    BufferGraph graph("Downlink", juce::Font(10.0f));
    parent.setSize(130, 90);
    parent.addAndMakeVisible(graph);
    graph.setBounds(0, 0, 130, 90);
    const auto plot = graph.getPlotBounds();
    const juce::Colour fill(BufferGraph::fillColour), amber(BufferGraph::underflowColour);

    for (int i = 0; i < 60; ++i)
        graph.addValue(0.5f);
    auto image = edtest::snapshot(graph);
    // Samples of 0.5 fill about 31 of the 62 rows. Asking for 50 columns of 25 rows leaves room
    // for soft edges.
    EXPECT_GT(edtest::countPixels(image, plot, edtest::near(fill, 10)), 50 * 25);
    // Grown by one pixel on each side so that a frame just outside the plot would be counted too.
    EXPECT_EQ(edtest::countPixels(image, plot.expanded(1), edtest::near(amber, 10)), 0);

    graph.setUnderflow(true);
    image = edtest::snapshot(graph);
    // A one-pixel line round a 120 by 62 plot comes to about 360 pixels.
    EXPECT_GT(edtest::countPixels(image, plot.expanded(1), edtest::near(amber, 10)), 300); // frame and text

    // A click clears the mark and keeps the plot.
    graph.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(), juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &graph, &graph, juce::Time(), juce::Point<float>(), juce::Time(), 1, false));
    EXPECT_FALSE(graph.isUnderflow());
    EXPECT_EQ(graph.getHistorySize(), 60u);

    // Disabled through its parent: "Not Used" in grey and no plot.
    parent.setEnabled(false);
    image = edtest::snapshot(graph);
    // The 60 samples are still held, so an empty plot here comes from the disabled state and not
    // from a cleared history.
    EXPECT_EQ(edtest::countPixels(image, plot, edtest::near(fill, 10)), 0);
    EXPECT_GT(edtest::countPixels(image, plot, edtest::near(juce::Colour(0xFF808080), 30)), 5);
}

TEST_F(TabFixture, ResetStreamAndDisconnectClearTheGraphs)
{
    auto tab = makeTab();
    for (auto* g : { &tab->getUplinkGraph(), &tab->getDownlinkGraph() })
    {
        g->addValue(0.3f);
        g->setUnderflow(true);
    }
    tab->getResetButton().triggerClick();
    pwtest::runLoopUntil([&] { return !tab->getUplinkGraph().isUnderflow(); });
    EXPECT_FALSE(tab->getUplinkGraph().isUnderflow());
    EXPECT_FALSE(tab->getDownlinkGraph().isUnderflow());
    // The reset removes the underflow mark only; the one sample added above is still there.
    EXPECT_EQ(tab->getUplinkGraph().getHistorySize(), 1u);

    tab->startTimer(); // as while connected
    // Gives the line some text, so that finding it empty afterwards proves it was cleared.
    tab->getRoundTripLine().setText("Round Trip: 40 ms", juce::dontSendNotification);
    // Called directly, so the tab has handled the message when the call returns and no loop has to
    // run.
    tab->actionListenerCallback("server disconnected");
    EXPECT_EQ(tab->getUplinkGraph().getHistorySize(), 0u);
    EXPECT_EQ(tab->getDownlinkGraph().getHistorySize(), 0u);
    EXPECT_TRUE(tab->getRoundTripLine().getText().isEmpty());
    EXPECT_FALSE(tab->isTimerRunning());
    EXPECT_EQ(tab->getConnectButton().getButtonText(), "Connect");
}

//==============================================================================
TEST_F(TabFixture, TabIsPaintedWithReadableTexts)
{
    auto tab = makeTab();
    tab->refresh();
    const auto image = edtest::snapshot(*tab);
    // Captions and the Connect text are drawn in their colours.
    const juce::Rectangle<int> emailCaption(40, 90, 100, 25);
    // The wide tolerance also accepts the softened edge pixels of thin letters.
    EXPECT_GT(edtest::countPixels(image, emailCaption, edtest::near(juce::Colours::white, 60)), 20);
    EXPECT_GT(edtest::countPixels(image, tab->getConnectButton().getBounds(), edtest::near(juce::Colour(0xFF90EE90), 40)),
              20);
    EXPECT_GT(edtest::countPixels(image, tab->getServerButton(0)->getBounds(), edtest::near(juce::Colours::white, 60)),
              20);
}
