// The local file browser over a real folder, the TRACKS list over a real session with
// a companion linked over loopback, and the FILES page's layout.
#include "FakeCompanion.h"
#include "FilesTabComp.h"
#include "LocalFileBrowserComp.h"
#include "LogCapture.h"
#include "MainProcessor.h"
#include "SourceListComp.h"
#include "TestEnv.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
// The list methods under test take the event as an argument, so one made up on the given component
// will do.
juce::MouseEvent click(juce::Component& target, juce::ModifierKeys mods = {})
{
    return viewtest::doubleClick(target, mods);
}

// Buttons act on a later turn of the message loop.
void press(juce::Button& b)
{
    b.triggerClick();
    pwtest::runLoopFor(30);
}

// The rows in order. A root such as "/" has no file name of its own, so drives are given by their
// display names.
juce::String names(const LocalFileBrowserComp& b)
{
    juce::StringArray out;
    for (const auto& f : b.entries)
        out.add(b.showingDrives ? fileDisplayName(f) : f.getFileName());
    return out.joinIntoString(",");
}

class BrowserTest : public ::testing::Test
{
protected:
    BrowserTest()
    {
        // "old.wav" is a folder: it must be sorted with the folders and stay in folder mode,
        // whatever its ending says.
        for (auto name : { "gamma", "alpha", "Beta", "old.wav", ".dot" })
            EXPECT_TRUE(folder.getChildFile(name).createDirectory());
        // Two endings that must match in any case, and four names that must stay out: .aiff, .txt,
        // no ending at all and a hidden .wav.
        for (auto name : { "song.WAV", "take.Aif", "mix.aiff", "notes.txt", "README", ".hidden.wav" })
            EXPECT_TRUE(folder.getChildFile(name).replaceWithText("x"));
        window.setSize(800, 600);
        // Added without being shown, so that the tests can see showFolder() open it.
        window.addChildComponent(browser);
        browser.setBounds(0, 0, 600, 400);
    }
    ~BrowserTest() override { window.removeAllChildren(); }

    juce::File folder = pwtest::scratchDir("browser");
    juce::Component window;
    LocalFileBrowserComp browser;
};

TEST_F(BrowserTest, FileModeListsFoldersThenWavAndAifFiles)
{
    browser.showFolder(folder);
    EXPECT_TRUE(browser.isVisible());
    // Folders first, then files, each group sorted without regard to case, so Beta comes between
    // alpha and gamma.
    EXPECT_EQ(juce::String("alpha,Beta,gamma,old.wav,song.WAV,take.Aif"), names(browser));
    EXPECT_EQ(folder.getFullPathName(), browser.currentFolder);

    // A folder double-clicked opens; a file without a callback leaves the panel open;
    // with one, the full path goes to the owner and the panel hides.
    juce::StringArray chosen;
    // Row 4 is song.WAV, the first one after the four folders.
    browser.listBoxItemDoubleClicked(4, click(browser));
    EXPECT_TRUE(browser.isVisible());
    browser.onFileChosen = [&](const juce::String& p) { chosen.add(p); };
    browser.listBoxItemDoubleClicked(4, click(browser));
    EXPECT_EQ(juce::StringArray(folder.getChildFile("song.WAV").getFullPathName()), chosen);
    EXPECT_FALSE(browser.isVisible());
    // Row 99 is past the end of the list; the call has to return without using an entry.
    browser.listBoxItemDoubleClicked(99, click(browser));

    // Opens the panel again, which the chosen file has hidden.
    browser.showFolder(folder);
    browser.listBoxItemDoubleClicked(0, click(browser));
    EXPECT_EQ(folder.getChildFile("alpha").getFullPathName(), browser.currentFolder);
    press(browser.upButton);
    EXPECT_EQ(folder.getFullPathName(), browser.currentFolder);

    // A folder that does not exist opens the home folder; the label abbreviates it.
    browser.showFolder(folder.getChildFile("missing"));
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    EXPECT_EQ(home, browser.currentFolder);
    EXPECT_EQ(juce::String("~"), browser.pathLabel.getText());
    // This folder may not exist on the machine; the check is about the text of the path only.
    browser.listFolder(home + "/Music");
    EXPECT_EQ(juce::String("~/Music"), browser.pathLabel.getText());
    browser.listFolder(folder.getFullPathName());
    // The scratch folder may or may not lie under the home folder, so both forms are allowed for.
    // The part after home.length() still starts with its slash: /home/u/x becomes ~/x.
    EXPECT_EQ(folder.getFullPathName().startsWith(home) ? "~" + folder.getFullPathName().substring(home.length())
                                                        : folder.getFullPathName(),
              browser.pathLabel.getText());
}

TEST_F(BrowserTest, FolderModeAndTheDrives)
{
    // The mode and the button are set by hand here, so resized() has to be called to lay the panel
    // out again.
    browser.folderMode = true;
    browser.selectFolderButton.setVisible(true);
    browser.resized();
    // For a panel of 600 by 400: the close button ends 2 pixels from the right edge, the select
    // button is centred (220 + 160 / 2 = 300), and the list ends at 59 + 304 = 363, 5 above that
    // button.
    EXPECT_EQ(juce::Rectangle<int>(576, 2, 22, 22), browser.closeButton.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(514, 2, 58, 22), browser.drivesButton.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(0, 26, 24, 24), browser.upButton.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(28, 26, 568, 24), browser.pathLabel.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(220, 368, 160, 24), browser.selectFolderButton.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(2, 59, 596, 304), browser.listBox.getBounds());

    juce::StringArray chosen;
    browser.onFolderChosen = [&](const juce::String& p) { chosen.add(p); };
    browser.showFolder(folder);
    // song.WAV and take.Aif are gone; old.wav stays because it is a folder.
    EXPECT_EQ(juce::String("alpha,Beta,gamma,old.wav"), names(browser)) << "folders only";
    press(browser.selectFolderButton);
    EXPECT_EQ(juce::StringArray(folder.getFullPathName()), chosen);
    EXPECT_FALSE(browser.isVisible());

    // The drives list: the roots once each; "<" does nothing there, and "<" at a root
    // shows it; "Select Folder" on it reports nothing.
    browser.showFolder(folder);
    press(browser.drivesButton);
    EXPECT_TRUE(browser.showingDrives);
    EXPECT_EQ(juce::String("Computer"), browser.pathLabel.getText());
    EXPECT_TRUE(names(browser).contains("/"));
    // Kept to compare with, since the roots differ between machines.
    const auto drives = names(browser);
    press(browser.upButton);
    EXPECT_EQ(drives, names(browser));
    // Leaves the drives list for the root folder, which has no parent to go up to.
    browser.listFolder("/");
    press(browser.upButton);
    EXPECT_TRUE(browser.showingDrives);
    // Makes sure that the panel is open, so that the hiding checked below is the button's doing.
    browser.setVisible(true);
    press(browser.selectFolderButton);
    EXPECT_EQ(1, chosen.size());
    EXPECT_FALSE(browser.isVisible());
}

// ----------------------------------------------------------------------------
TEST(TracksList, TheDawInputAndTheLinkedCompanions)
{
    // Port 0 lets the system pick a free port. The probe is closed before the processor is made,
    // as the port must be free for the session to listen on.
    juce::StreamingSocket probe;
    probe.createListener(0, "127.0.0.1");
    const int port = probe.getBoundPort();
    probe.close();
    // Set just while the processor is made and removed at once, so that a later test's processor
    // does not get this port.
    setenv("PATCHWELL_COMPANION_PORT", juce::String(port).toRawUTF8(), 1);
    auto processor = std::make_unique<MainProcessor>();
    unsetenv("PATCHWELL_COMPANION_PORT");
    auto& session = processor->getSession();

    pwtest::LogCapture log; // after the session, which installs its own logger
    // The constructor already fills the list, hence one row and one log line before the first call
    // of refresh().
    SourceListComp list(&session);
    list.setBounds(0, 0, 300, 300);
    ASSERT_EQ(1u, list.rows.size());
    EXPECT_EQ(juce::String("src://daw"), list.rows[0].uri);
    EXPECT_EQ(1, log.count(" SourceList refresh: daw=2 ch, tw=0 sources"));
    list.refresh();
    EXPECT_EQ(1, log.countStartingWith(" SourceList refresh:")) << "nothing changed, nothing logged";

    // The hint is drawn under the DAW row while no companion is linked.
    auto hintInk = [&] {
        // The image starts transparent, and such a pixel has no brightness, so only what the list
        // paints is counted.
        juce::Image image(juce::Image::ARGB, 300, 300, true);
        juce::Graphics g(image);
        list.paintEntireComponent(g, false);
        int n = 0;
        for (int y = 60; y < 300; ++y) // under the rows
            for (int x = 0; x < 300; ++x)
                n += image.getPixelAt(x, y).getBrightness() > 0.2f ? 1 : 0;
        return n;
    };
    EXPECT_GT(hintInk(), 0);

    ASSERT_TRUE(session.getAudioSourceMgr()->startListening());
    pwtest::FakeCompanionClient companion;
    ASSERT_TRUE(companion.connect(session.getAudioSourceMgr()->getPort()));
    ASSERT_TRUE(companion.sendRegister("Guitar", 1, 48000.0));
    // The registration arrives over a socket while the message loop runs, so the list is refreshed
    // until the row shows up, for 20 seconds at most. However many refreshes that takes, they may
    // log just one new line, as checked below.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        list.refresh();
        return list.rows.size() == 2;
    }, 20000));
    EXPECT_EQ(juce::String("src://tw/Guitar"), list.rows[1].uri);
    EXPECT_EQ(1, log.count(" SourceList refresh: daw=2 ch, tw=1 sources"));
    EXPECT_EQ(0, hintInk()) << "no hint once a companion is listed";

    juce::SparseSet<int> second;
    // The end is not part of the range: { 1, 2 } is row 1 alone.
    second.addRange({ 1, 2 });
    EXPECT_EQ(juce::var("src://tw/Guitar"), list.getDragSourceDescription(second));
    // No row selected gives a void description, with which no drag starts.
    EXPECT_TRUE(list.getDragSourceDescription({}).isVoid());
    juce::StringArray doubled;
    list.onRowDoubleClicked = [&](const juce::String& uri, bool alt) { doubled.add(uri + (alt ? " alt" : "")); };
    // Row 0 is the DAW input, and Alt is passed on as the second argument. Row 7 does not exist
    // and must report nothing.
    list.listBoxItemDoubleClicked(0, click(list, juce::ModifierKeys::altModifier));
    list.listBoxItemDoubleClicked(7, click(list));
    EXPECT_EQ(juce::StringArray("src://daw alt"), doubled);

    // The client leaves first, then the manager stops, both while the list and the processor still
    // exist.
    companion.disconnect();
    session.getAudioSourceMgr()->shutdown();
}

TEST(TracksList, ChannelTextsAndNoSession)
{
    struct Case
    {
        int channels;
        const char* text;
    };
    // One and two channels have a text of their own; other counts, 0 included, are written as a
    // number with "ch".
    for (const auto& c : { Case { 2, "L/R" }, Case { 1, "M" }, Case { 4, "4ch" }, Case { 0, "0ch" } })
        EXPECT_EQ(juce::String(c.text), SourceListComp::channelText(c.channels));

    // A null session is allowed and gives no rows at all, not even the one for the DAW.
    SourceListComp empty(nullptr);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_FALSE(empty.portBlocked);
}

TEST(FilesPage, LaysOutTheTreeAndTheTwoLines)
{
    juce::Component tree;
    juce::Label upload, info;
    // The page works on components that belong to the caller and sets which of them show: the
    // upload line starts hidden.
    FilesTabComp page(&tree, &upload, &info);
    EXPECT_TRUE(tree.isVisible());
    EXPECT_FALSE(upload.isVisible());
    EXPECT_TRUE(info.isVisible());
    page.setBounds(0, 0, 250, 200);
    // Seen from the bottom: info takes 120 to 200, then a gap of 5, upload 95 to 115, another 5,
    // and the tree has the 90 that are left. The upload line keeps its place while hidden.
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 250, 90), tree.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(0, 95, 250, 20), upload.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(0, 120, 250, 80), info.getBounds());
    // Detaches the three components before they and the page are destroyed.
    page.removeAllChildren();
}
// The info box with a 180-character name: the name is cut on its own line, and the
// lines below it (date, duration and size, format) are drawn exactly as under a short
// name.
TEST(FilesPage, ALongNameStaysOnItsLineInTheInfoBox)
{
    FileInfoLabel info;
    info.setFont(juce::Font(14.0f));
    info.setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(0.7f));
    info.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    info.setJustificationType(juce::Justification::topLeft);
    const int w = 266, h = 80;
    info.setBounds(0, 0, w, h);

    // Starts with a line break, so any name is followed by three lines and the text has four in
    // all.
    const juce::String details = "\nUploaded: Jun 15th, 2024 10:00:00\nDur: 3:25  |  Size: 36.2 MB\n48.0 kHz  |  24-bit  |  2 ch";
    const auto render = [&](const juce::String& name) {
        info.setText(name + details, juce::dontSendNotification);
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        info.paintEntireComponent(g, true);
        return image;
    };
    const auto ink = [](juce::Colour c) { return c.getBrightness() > 0.3f; };
    const auto inkIn = [&](const juce::Image& image, juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += ink(image.getPixelAt(x, y)) ? 1 : 0;
        return n;
    };

    const auto shortName = render("take.wav");
    // 17 times 10 characters plus the 10 of "mix 20.wav" make the 180 that the next statement
    // checks.
    const auto longName = render(juce::String::repeatedString("Long take ", 17) + "mix 20.wav");
    ASSERT_EQ(180, (juce::String::repeatedString("Long take ", 17) + "mix 20.wav").length());

    const int firstRowEnd = 1 + 14; // the label's border, then one row of the 14-pixel font
    int differing = 0;
    // From y = 15 down not one pixel may depend on the name.
    for (int y = firstRowEnd; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differing += shortName.getPixelAt(x, y) != longName.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(0, differing) << "the name wrapped over the lines below it";
    // Equal images could also both be blank, so each of the four rows must hold ink; they start at
    // y = 1, 15, 29 and 43.
    for (int row = 0; row < 4; ++row)
        EXPECT_GT(inkIn(longName, { 0, 1 + row * 14, w, 14 }), 20) << "row " << row;
    // The strip from x = 226 to 261 in the first row: the long name must be drawn this far and not
    // end early.
    EXPECT_GT(inkIn(longName, { w - 40, 1, 35, 14 }), 5) << "the name runs to the right edge, cut there";
}
} // namespace
