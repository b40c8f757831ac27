// The BOUNCE tab's controls: its fixed layout, the nine settings it shows and stores
// (the tail's migration from the older key among them), the download folder typed or
// chosen in the folder browser, and the figures it writes (durations, bytes, dates).
#include "BounceTestSupport.h"
#include "PathConstants.h"

#include <juce_events/juce_events.h>

namespace
{
using bouncetest::TabHost;

// Nothing is built by the constructor, so a test must call open() before it uses settings() or
// tab(), which dereference pointers that are null until then.
class SettingsTest : public ::testing::Test
{
protected:
    SettingsTest() { userSettingsFile().deleteFile(); }

    // A fresh user.xml holding these values, then the tab.
    void open(std::initializer_list<std::pair<const char*, juce::var>> values = {})
    {
        // The order matters: the settings belong to the processor's session, so the processor
        // comes first, and the values must be stored before the tab is built, because the tests
        // expect them on screen straight after open() without a tick.
        processor = std::make_unique<MainProcessor>();
        for (const auto& [key, value] : values)
            settings().setValue(key, value);
        host = std::make_unique<TabHost>(processor->getSession());
    }

    UserSettings& settings() { return processor->getSession().getUserSettings(); }
    BounceComp& tab() { return *host->tab; }

    // Declared before host so that it is destroyed after it: members go in reverse order, and the
    // tab host was built on this processor's session.
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<TabHost> host;
};

// Counts what labelTextChanged sees.
struct LabelSpy : juce::Label::Listener
{
    void labelTextChanged(juce::Label*) override { ++changes; }
    int changes = 0;
};
} // namespace

TEST_F(SettingsTest, NewUserSeesTheDefaultsAndTheTailIsStored)
{
    open();
    EXPECT_TRUE(tab().wavButton.getToggleState());
    EXPECT_FALSE(tab().aifButton.getToggleState());
    EXPECT_EQ(juce::String("48000 Hz"), tab().sampleRateBox.getText());
    EXPECT_EQ(juce::String("24 Bit"), tab().bitDepthBox.getText());
    EXPECT_TRUE(tab().monoButton.getToggleState());
    EXPECT_EQ(juce::String("0 Secs"), tab().extendBox.getText());
    EXPECT_TRUE(tab().autoDownloadToggle.getToggleState());
    EXPECT_FALSE(tab().autoClearToggle.getToggleState());
    // The setting holds the item's id, not the seconds: id 1 shows as "0 Secs", 5 as "4 Secs" and
    // 9 as "8 Secs". It is 1 here although open() stored nothing, so building the tab wrote it.
    EXPECT_EQ(1, settings().getIntValue("bounceExtension"));
    // Compared with the stored setting instead of a literal path, so the check holds whatever the
    // default folder is on this machine.
    EXPECT_EQ(settings().getValue("recorderWavDir"), tab().downloadFolderLabel.getText());
    EXPECT_EQ(juce::String("Max: 75 min"), tab().maxLabel.getText());
    EXPECT_EQ(juce::String("Bounce"), tab().bounceButton.getButtonText());
    EXPECT_FALSE(tab().progressLabel.isVisible());
    EXPECT_FALSE(tab().folderBrowser.isVisible());
    EXPECT_EQ(0, tab().sourceBox.getNumItems()) << "the tick fills the sources";
}

TEST_F(SettingsTest, TheOlderTailSettingIsMigratedOnce)
{
    // One older value, the id expected in "bounceExtension" after the tab is built, and the text
    // the box then shows.
    struct Case
    {
        int fileTailSize;
        int stored;
        const char* shown; // "" when no item matches
    };
    // Small values carry over as they are, while 0 and -7 are raised to 1, the id of "0 Secs". The
    // large ones come out as thousandths rounded up: 4000 gives 4 and 9001 gives 10. Neither 4 nor
    // 10 is the id of an item, so the number is stored but the box stays blank.
    const Case cases[] = { { 5, 5, "4 Secs" }, { 0, 1, "0 Secs" }, { 9, 9, "8 Secs" }, { 1, 1, "0 Secs" },
                           { 3, 3, "2 Secs" }, { 4000, 4, "" },      { 9001, 10, "" },  { -7, 1, "0 Secs" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileTailSize);
        // The tab host goes before the processor whose session it uses, and both go before the
        // file is deleted, so that open() starts each case without the previous one's settings.
        host.reset();
        processor.reset();
        userSettingsFile().deleteFile();
        open({ { "fileTailSize", c.fileTailSize } });
        EXPECT_EQ(c.stored, settings().getIntValue("bounceExtension"));
        EXPECT_EQ(juce::String(c.shown), tab().extendBox.getText());
    }

    // A stored extension wins over the older value.
    host.reset();
    processor.reset();
    userSettingsFile().deleteFile();
    // The two values lead to different texts, "4 Secs" for 5 and "8 Secs" for 9, so the box shows
    // which of them was used.
    open({ { "fileTailSize", 5 }, { "bounceExtension", 9 } });
    EXPECT_EQ(juce::String("8 Secs"), tab().extendBox.getText());
    EXPECT_EQ(9, settings().getIntValue("bounceExtension"));
}

TEST_F(SettingsTest, StoredChoicesShowAndEveryControlStoresItsValue)
{
    // Each value differs from what a new user gets, so a control that ignored its stored setting
    // would still show the default and fail below.
    open({ { "bounceFileType", 2 }, { "offlineSampleRate", 96000 }, { "wavBitsPerSample", 16 },
           { "bounceChannelFormat", 2 }, { "bounceExtension", 5 }, { "autoDownloadBounces", "no" },
           { "autoClearRackOnBounce", "yes" } });
    EXPECT_TRUE(tab().aifButton.getToggleState());
    EXPECT_EQ(juce::String("96000 Hz"), tab().sampleRateBox.getText());
    EXPECT_EQ(juce::String("16 Bit"), tab().bitDepthBox.getText());
    EXPECT_TRUE(tab().stereoButton.getToggleState());
    EXPECT_EQ(juce::String("4 Secs"), tab().extendBox.getText());
    EXPECT_FALSE(tab().autoDownloadToggle.getToggleState());
    EXPECT_TRUE(tab().autoClearToggle.getToggleState());

    // A user action, the setting it must write and the text expected there afterwards.
    struct Step
    {
        std::function<void()> act;
        const char* key;
        const char* value;
    };
    // The steps share one tab and build on each other's state. The two toggles flip what open()
    // stored, so "no" becomes "yes" for the download and "yes" becomes "no" for the rack. The
    // boxes are given ids other than their current ones, since selecting the same id again sends
    // no change.
    const Step steps[] = {
        { [&] { tab().wavButton.triggerClick(); }, "bounceFileType", "1" },
        { [&] { tab().wavButton.triggerClick(); }, "bounceFileType", "1" }, // the selected one again
        { [&] { tab().aifButton.triggerClick(); }, "bounceFileType", "2" },
        { [&] { tab().monoButton.triggerClick(); }, "bounceChannelFormat", "1" },
        { [&] { tab().stereoButton.triggerClick(); }, "bounceChannelFormat", "2" },
        { [&] { tab().stereoButton.triggerClick(); }, "bounceChannelFormat", "2" },
        { [&] { tab().sampleRateBox.setSelectedId(44100); }, "offlineSampleRate", "44100" },
        { [&] { tab().bitDepthBox.setSelectedId(32); }, "wavBitsPerSample", "32" },
        { [&] { tab().extendBox.setSelectedId(3); }, "bounceExtension", "3" },
        { [&] { tab().autoDownloadToggle.triggerClick(); }, "autoDownloadBounces", "yes" },
        { [&] { tab().autoClearToggle.triggerClick(); }, "autoClearRackOnBounce", "no" },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.key);
        // Overwriting the setting first shows that the step itself wrote the value. Without this,
        // the second click on wavButton would pass on the "1" left by the first, even if it stored
        // nothing.
        settings().setValue(s.key, "unset");
        s.act();
        // triggerClick() and setSelectedId() with its default notification deliver their change
        // through the message loop, so the loop has to run before the setting is read.
        pwtest::runLoopFor(30);
        EXPECT_EQ(juce::String(s.value), settings().getValue(s.key));
    }
    // Unequal states mean exactly one of the two buttons is on after all the clicks.
    EXPECT_TRUE(tab().aifButton.getToggleState() != tab().wavButton.getToggleState());
}

TEST_F(SettingsTest, ValuesThatMatchNoItemLeaveTheirBoxEmpty)
{
    open({ { "offlineSampleRate", 22050 }, { "wavBitsPerSample", 8 } });
    // An id of 0 is how a ComboBox reports that nothing is selected.
    EXPECT_EQ(0, tab().sampleRateBox.getSelectedId());
    EXPECT_EQ(0, tab().bitDepthBox.getSelectedId());
    EXPECT_EQ(22050, settings().getIntValue("offlineSampleRate")) << "nothing is stored over it";
}

TEST_F(SettingsTest, TheDownloadFolderIsAFullPathTypedOrChosen)
{
    open();
    const auto folder = pwtest::scratchDir("bounce-settings").getChildFile("Downloads");
    // createDirectory() also succeeds when the folder already exists, so one left by an earlier
    // run does no harm.
    ASSERT_TRUE(folder.createDirectory());

    // Typed with blanks around it: stored without them, the label keeps what was typed.
    auto& label = tab().downloadFolderLabel;
    // The change reaches the tab before setText() returns, so the results can be checked without
    // running the message loop.
    label.setText("  " + folder.getFullPathName() + " ", juce::sendNotificationSync);
    EXPECT_EQ(folder.getFullPathName(), settings().getValue("recorderWavDir"));
    EXPECT_EQ("  " + folder.getFullPathName() + " ", label.getText());

    // A text that is no full path would put downloads wherever the host runs: refused,
    // the stored folder stays and shows again, with a line in the status.
    label.setText("Music/Bounces", juce::sendNotificationSync);
    EXPECT_EQ(folder.getFullPathName(), settings().getValue("recorderWavDir"));
    // The label is rewritten from the setting, so it now shows the path without the blanks that
    // were typed around it before.
    EXPECT_EQ(folder.getFullPathName(), label.getText());
    EXPECT_EQ(juce::String("Download folder must be a full path"), tab().statusLabel.getText());

    // "..." opens the browser at the folder in folder mode; its choice is stored and
    // shown without going through the label's change.
    LabelSpy spy;
    // Added only now, after the typed changes, so that the count covers just what the browser
    // causes.
    label.addListener(&spy);
    tab().browseButton.triggerClick();
    pwtest::runLoopFor(30);
    auto& browser = tab().folderBrowser;
    EXPECT_TRUE(browser.isVisible());
    EXPECT_TRUE(browser.folderMode);
    EXPECT_EQ(folder.getFullPathName(), browser.currentFolder);
    const auto chosen = folder.getChildFile("Chosen");
    ASSERT_TRUE(chosen.createDirectory());
    // Stands in for the user walking into the sub-folder; the select button then takes the folder
    // being listed.
    browser.listFolder(chosen.getFullPathName());
    browser.selectFolderButton.triggerClick();
    pwtest::runLoopFor(30);
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(chosen.getFullPathName(), settings().getValue("recorderWavDir"));
    EXPECT_EQ(chosen.getFullPathName(), label.getText());
    EXPECT_EQ(0, spy.changes);
    // The spy is a local and ends with this function, while the label lives on until the fixture
    // is destroyed, so the label must not keep a pointer to it.
    label.removeListener(&spy);
}

TEST_F(SettingsTest, TheLayoutIsFixed)
{
    open();
    auto& t = tab();
    // Many of the bounds below lie outside 900 by 500, such as browseButton at x 1115, so a layout
    // worked out from the tab's size would not match them.
    t.setSize(900, 500); // the tab does not follow its own size
    // Position and size in the tab's own coordinates. The right-hand column ends at x 1140, and so
    // does the folder browser (570 + 570), whose bottom at 659 (180 + 479) stays just above the
    // download folder's row at 665.
    const std::pair<juce::Component*, juce::Rectangle<int>> cases[] = {
        { &t.fileTypeLabel, { 134, 110, 80, 30 } },     { &t.wavButton, { 215, 110, 60, 30 } },
        { &t.aifButton, { 275, 110, 60, 30 } },         { &t.sampleRateBox, { 215, 150, 120, 30 } },
        { &t.bitDepthBox, { 215, 190, 120, 30 } },      { &t.formatLabel, { 349, 110, 80, 30 } },
        { &t.monoButton, { 430, 110, 60, 30 } },        { &t.stereoButton, { 490, 110, 60, 30 } },
        { &t.extendBox, { 430, 150, 120, 30 } },        { &t.sourceLabel, { 110, 295, 110, 30 } },
        { &t.sourceBox, { 224, 295, 200, 30 } },        { &t.fileSetList, { 110, 335, 470, 242 } },
        { &t.maxLabel, { 500, 300, 80, 20 } },          { &t.durationLabel, { 440, 587, 70, 20 } },
        { &t.durationValueLabel, { 510, 587, 70, 20 } }, { &t.costLabel, { 440, 612, 40, 20 } },
        { &t.costValueLabel, { 500, 612, 80, 20 } },    { &t.bounceButton, { 280, 603, 120, 30 } },
        { &t.statusLabel, { 190, 643, 300, 20 } },      { &t.resultsLabel, { 670, 55, 120, 20 } },
        { &t.resultsList, { 670, 80, 470, 435 } },      { &t.progressLabel, { 670, 520, 470, 20 } },
        { &t.waveform, { 670, 545, 470, 80 } },         { &t.downloadFolderLabel, { 670, 665, 435, 25 } },
        { &t.browseButton, { 1115, 665, 25, 25 } },     { &t.autoDownloadToggle, { 670, 700, 300, 25 } },
        { &t.autoClearToggle, { 670, 731, 400, 25 } },  { &t.folderBrowser, { 570, 180, 570, 479 } },
    };
    for (const auto& [c, bounds] : cases)
        EXPECT_EQ(bounds, c->getBounds()) << c->getName() << " " << c->getBounds().toString();
    // The attached captions sit left of their boxes, the folder's above its field.
    EXPECT_EQ(t.sampleRateBox.getX(), t.sampleRateLabel.getRight());
    EXPECT_EQ(t.extendBox.getX(), t.extendLabel.getRight());
    EXPECT_EQ(t.downloadFolderLabel.getY(), t.downloadFolderCaption.getBottom());

    // The settings box: dark and translucent with a faint frame.
    const auto image = t.createComponentSnapshot(t.getLocalBounds(), true, 1.0f);
    // The snapshot is taken at scale 1, so component coordinates are pixel coordinates. This point
    // is 5 pixels in from the left and bottom edges, clear of the frame; the next is at the same
    // height on the box's first column.
    const auto inside = image.getPixelAt(t.settingsBox.getX() + 5, t.settingsBox.getBottom() - 5);
    const auto edge = image.getPixelAt(t.settingsBox.getX(), t.settingsBox.getBottom() - 5);
    // 0x66 is 102 of 255, a fill of 40 percent opacity.
    EXPECT_EQ(0x66, inside.getAlpha());
    EXPECT_EQ(0, inside.getRed());
    EXPECT_GT(edge.getRed(), 0);
    EXPECT_GT(edge.getAlpha(), inside.getAlpha());
    // Three pixels left of the box the image is fully transparent, so the tab paints no background
    // of its own there.
    EXPECT_EQ(0, image.getPixelAt(t.settingsBox.getX() - 3, t.settingsBox.getBottom() - 5).getAlpha());
}

TEST(BounceFigures, DurationsBytesAndDates)
{
    // Part seconds are dropped, not rounded: 999 ms is still "00:00:00". Hours neither wrap at 24
    // nor stop at two digits: 362439000 ms is 100 h, 40 min and 39 s.
    const std::pair<juce::int64, const char*> durations[] = {
        { 0, "00:00:00" },       { 999, "00:00:00" },        { 186000, "00:03:06" },
        { 4200000, "01:10:00" }, { 4500000, "01:15:00" },    { 362439000, "100:40:39" },
    };
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(juce::String(text), BounceComp::durationText(ms)) << ms;

    struct Bytes
    {
        int rate;
        juce::int64 ms;
        int channels, bits;
        juce::int64 bytes;
    };
    // Frames times channels times bytes per sample: one minute at 48000 is 2880000 frames, times 2
    // channels and 3 bytes is 17280000. The 45 frames of the second case take 2 bytes each, which
    // gives 90. No header is counted, so a duration of 0 needs 0 bytes.
    const Bytes bytes[] = {
        { 48000, 60000, 2, 24, 17280000 }, { 44100, 1, 1, 16, 90 },  // 44.1 frames round up to 45
        { 96000, 1000, 2, 32, 768000 },    { 48000, 0, 2, 24, 0 },
    };
    for (const auto& b : bytes)
        EXPECT_EQ(b.bytes, BounceComp::bytesNeeded(b.rate, b.ms, b.channels, b.bits)) << b.rate << " " << b.ms;

    // 11, 12 and 13 take "th" despite their last digit, while 21, 22, 23 and 31 follow it again.
    const std::pair<int, const char*> suffixes[] = { { 1, "st" },  { 2, "nd" },  { 3, "rd" },  { 4, "th" },
                                                     { 11, "th" }, { 12, "th" }, { 13, "th" }, { 21, "st" },
                                                     { 22, "nd" }, { 23, "rd" }, { 30, "th" }, { 31, "st" } };
    for (const auto& [day, suffix] : suffixes)
        EXPECT_EQ(juce::String(suffix), BounceComp::daySuffix(day)) << day;

    // In local time, as the results list shows it.
    const juce::Time morning(2024, 2, 3, 9, 5, 7, 0, true);
    // juce::Time counts months from 0, so month 2 is March and 11 below is December. The times are
    // built as local ones too, so the expected text does not depend on the machine's time zone.
    EXPECT_EQ(juce::String("Mar 3rd, 2024 09:05:07"), BounceComp::dateText(morning.toMilliseconds()));
    const juce::Time evening(2023, 11, 22, 23, 59, 0, 0, true);
    EXPECT_EQ(juce::String("Dec 22nd, 2023 23:59:00"), BounceComp::dateText(evening.toMilliseconds()));
}
