/*
 * Lists one local folder, or the file system roots, in a list box and reports the user's choice
 * through a callback. Opening, double-clicking and going up lead to listFolder or showDrives,
 * which refill the shared entries and then refresh the list. The row count, painting and
 * double-clicks all index those same entries, so the list must be refreshed after each refill.
 * showingDrives tells which kind of listing is held, and folderMode drops files and makes room for
 * a button that picks the open folder.
 */
#include "LocalFileBrowserComp.h"

#include <algorithm>

namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// ".wav" or ".aif", whatever the case; ".aiff" and names without an extension are not.
bool isListedAudioFile(const juce::File& f)
{
    const auto ext = f.getFileExtension();
    return ext.equalsIgnoreCase(".wav") || ext.equalsIgnoreCase(".aif");
}

void sortByName(std::vector<juce::File>& files, bool drives)
{
    std::sort(files.begin(), files.end(), [drives](const juce::File& a, const juce::File& b) {
        // Roots have an empty file name and would all compare equal, so they are sorted by the
        // display name, which falls back to the full path.
        const auto na = drives ? fileDisplayName(a) : a.getFileName();
        const auto nb = drives ? fileDisplayName(b) : b.getFileName();
        return na.compareIgnoreCase(nb) < 0;
    });
}
} // namespace

juce::String fileDisplayName(const juce::File& f)
{
    const auto name = f.getFileName();
    return name.isNotEmpty() ? name : f.getFullPathName();
}

LocalFileBrowserComp::LocalFileBrowserComp()
{
    listBox.setModel(this);
    listBox.setRowHeight(22);
    listBox.setColour(juce::ListBox::backgroundColourId, juce::Colours::black.withAlpha(0.85f));
    addAndMakeVisible(listBox);

    pathLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    pathLabel.setColour(juce::Label::backgroundColourId, juce::Colour(0xff3c3c3c));
    pathLabel.setFont(juce::Font(14.0f));
    pathLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(pathLabel);

    for (auto* b : { &upButton, &drivesButton, &closeButton, &selectFolderButton })
    {
        b->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff808080).withAlpha(0.3f));
        b->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        b->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    }
    addAndMakeVisible(upButton);
    addAndMakeVisible(drivesButton);
    addAndMakeVisible(closeButton);
    addChildComponent(selectFolderButton);

    upButton.onClick = [this] { goUp(); };
    drivesButton.onClick = [this] { showDrives(); };
    closeButton.onClick = [this] { setVisible(false); };
    selectFolderButton.onClick = [this] {
        // The folder may have vanished since it was listed, so it is checked again. In the drives
        // view currentFolder is empty and nothing is reported, yet the browser still closes.
        if (onFolderChosen && currentFolder.isNotEmpty() && juce::File(currentFolder).isDirectory())
            onFolderChosen(currentFolder);
        setVisible(false);
    };

    shadower.setOwner(this);
}

LocalFileBrowserComp::~LocalFileBrowserComp()
{
    // The list box holds a plain pointer to this object as its model, so it is detached before
    // destruction goes further.
    listBox.setModel(nullptr);
}

//==============================================================================
void LocalFileBrowserComp::resized()
{
    const int w = getWidth(), h = getHeight();
    // Each strip takes at most what is left, so small sizes shrink to zero instead of going
    // negative. At 600 by 400 the close button sits at x 576 and the drives button at 514, both 22
    // high.
    const int t = juce::jmin(h, 26);
    const int c = juce::jmin(w, 26);
    closeButton.setBounds(w - c + 2, 2, juce::jmax(0, c - 4), juce::jmax(0, t - 4));
    const int e = w - c;
    const int m = juce::jmin(e, 62);
    drivesButton.setBounds(e - m + 2, 2, juce::jmax(0, m - 4), juce::jmax(0, t - 4));

    const int r = juce::jmin(h - t, 24);
    const int u = juce::jmin(w, 24);
    upButton.setBounds(0, t, u, r);
    pathLabel.setBounds(u + 4, t, juce::jmax(0, w - u - 8), r);

    const int y0 = t + r;
    // From here rest is the height not yet given away. At 600 by 400 it starts at 350; folder mode
    // takes 5 for a gap and 30 for the button, leaving 315, and the list then runs from y 59 to
    // 363. Without folder mode it runs to 398.
    int rest = h - t - r;
    if (folderMode)
    {
        rest -= juce::jmin(rest, 5);
        const int f = juce::jmin(rest, 30);
        // The side margins are fixed at 220, so the button has no width once the browser is 440
        // wide or less.
        selectFolderButton.setBounds(220, y0 + rest - f + 3, juce::jmax(0, w - 440), juce::jmax(0, f - 6));
        rest -= f;
    }
    const int g = juce::jmin(rest, 7);
    listBox.setBounds(2, y0 + g + 2, juce::jmax(0, w - 4), juce::jmax(0, rest - g - 4));
}

void LocalFileBrowserComp::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 235));
    g.setColour(juce::Colours::white.withAlpha(0.4f));
    g.drawRect(getLocalBounds(), 1);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    g.drawText(folderMode ? "Select download folder:" : "Select Local File:", 4, 4, 220, 20,
               juce::Justification::centredLeft, true);
}

//==============================================================================
void LocalFileBrowserComp::showFolder(const juce::File& folder)
{
    // A path that is missing or is a file falls back to the home folder. The list is filled before
    // the browser appears.
    listFolder(folder.isDirectory() ? folder.getFullPathName() : home().getFullPathName());
    setVisible(true);
    toFront(true);
}

void LocalFileBrowserComp::listFolder(const juce::String& folder)
{
    showingDrives = false;
    currentFolder = folder;
    entries.clear();

    std::vector<juce::File> folders, files;
    // juce::File expects an absolute path; anything else, including an empty string, gives an
    // empty list.
    if (juce::File::isAbsolutePath(folder))
    {
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File(folder), false, "*",
                                                               juce::File::findFilesAndDirectories
                                                                   | juce::File::ignoreHiddenFiles))
        {
            const auto f = entry.getFile();
            // Names starting with a dot are dropped separately because not every platform marks
            // them as hidden.
            if (entry.isHidden() || f.getFileName().startsWithChar('.'))
                continue;
            if (entry.isDirectory())
                folders.push_back(f);
            else if (! folderMode && isListedAudioFile(f))
                files.push_back(f);
        }
    }
    sortByName(folders, false);
    sortByName(files, false);
    // Folders and files are sorted apart and then joined, so all folders come before the first
    // file.
    entries = folders;
    entries.insert(entries.end(), files.begin(), files.end());

    const auto profile = home().getFullPathName();
    // Only the label is shortened: with a home of /home/me, /home/me/Music shows as ~/Music, while
    // currentFolder keeps the full path that goUp and the folder button need.
    if (profile.isNotEmpty() && folder.startsWith(profile))
        pathLabel.setText("~" + folder.substring(profile.length()), juce::dontSendNotification);
    else
        pathLabel.setText(folder, juce::dontSendNotification);
    refreshList();
}

void LocalFileBrowserComp::showDrives()
{
    showingDrives = true;
    // An empty currentFolder keeps the folder button from reporting the folder that was open
    // before.
    currentFolder.clear();
    entries.clear();
    juce::Array<juce::File> roots;
    juce::File::findFileSystemRoots(roots);
    for (const auto& r : roots)
    {
        // A root whose display name is already listed, ignoring case, is skipped, so the first of
        // two equal names stays.
        const bool seen = std::any_of(entries.begin(), entries.end(), [&](const juce::File& e) {
            return fileDisplayName(e).equalsIgnoreCase(fileDisplayName(r));
        });
        if (! seen)
            entries.push_back(r);
    }
    sortByName(entries, true);
    pathLabel.setText("Computer", juce::dontSendNotification);
    refreshList();
}

void LocalFileBrowserComp::refreshList()
{
    // The list box asks getNumRows again here, so entries must be complete by now. Scrolling back
    // to the top keeps the position of the previous folder from carrying over.
    listBox.updateContent();
    listBox.scrollToEnsureRowIsOnscreen(0);
    listBox.getVerticalScrollBar().setCurrentRangeStart(0.0);
    repaint();
}

void LocalFileBrowserComp::goUp()
{
    if (showingDrives)
        return;
    const auto parent = juce::File(currentFolder).getParentDirectory().getFullPathName();
    // A root is its own parent in JUCE, so an unchanged path means the top is reached and the
    // drives come next.
    if (! parent.equalsIgnoreCase(currentFolder))
        listFolder(parent);
    else
        showDrives();
}

//==============================================================================
int LocalFileBrowserComp::getNumRows()
{
    return (int) entries.size();
}

void LocalFileBrowserComp::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= (int) entries.size())
        return;
    // This has to be a copy: listFolder clears entries, which would leave a reference dangling.
    const auto entry = entries[(size_t) row];
    if (entry.isDirectory())
    {
        listFolder(entry.getFullPathName());
        return;
    }
    // With no callback set, a double-click on a file does nothing and the browser stays open.
    if (onFileChosen)
    {
        onFileChosen(entry.getFullPathName());
        setVisible(false);
    }
}

void LocalFileBrowserComp::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A ListBox may ask for rows past the last entry to fill its height.
    if (row < 0 || row >= (int) entries.size())
        return;
    const auto& entry = entries[(size_t) row];
    const float h = (float) height;
    // Folder mode shows no selection, because its button returns the open folder and not the
    // selected row.
    if (selected && ! folderMode)
    {
        g.setColour(juce::Colour(0xffadd8e6).withAlpha(0.3f));
        g.fillRect(0, 0, width, height);
    }
    // The icon is a square of side d, centred by the margin e: a row 22 high gives 14.3 and 3.85.
    const float d = h * 0.65f, e = (h - d) * 0.5f;

    if (showingDrives)
    {
        // The drive body is flatter than the square, so it is centred again: in a row of 22 it is
        // about 10 high and starts near 6.
        const float f = d * 0.7f, gy = (d - f) * 0.5f + e;
        g.setColour(juce::Colour(0xffc0c0c0));
        g.fillRoundedRectangle(4.0f, gy, d, f, 2.5f);
        g.setColour(juce::Colours::black.withAlpha(0.35f));
        g.drawRoundedRectangle(4.0f, gy, d, f, 2.5f, 0.9f);
        g.setColour(juce::Colours::grey.withAlpha(0.55f));
        g.drawLine(5.5f, gy + f * 0.36f, d + 2.5f, gy + f * 0.36f, 0.8f);
        const float s = d * 0.16f;
        g.setColour(juce::Colour(0xff32cd32));
        g.fillEllipse(d + 4.0f - s - 2.0f, gy + f - s - 2.5f, s, s);
    }
    else if (entry.isDirectory())
    {
        const float t = d * 0.22f;
        g.setColour(juce::Colour(0xffadd8e6).withAlpha(0.8f));
        g.fillRoundedRectangle(4.0f, e + t, d, d - t, 1.5f);
        // The tab is 2 pixels taller than the strip above the body, so the two shapes overlap
        // without a gap.
        g.fillRoundedRectangle(4.0f, e, d * 0.45f, t + 2.0f, 1.5f);
    }
    else
    {
        // The outline leaves out a top right corner of side u, and the darker triangle drawn over
        // it looks like a folded edge.
        const float u = d * 0.28f;
        juce::Path page;
        page.startNewSubPath(4.0f, e);
        page.lineTo(d + 4.0f - u, e);
        page.lineTo(d + 4.0f, e + u);
        page.lineTo(d + 4.0f, e + d);
        page.lineTo(4.0f, e + d);
        page.closeSubPath();
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.fillPath(page);
        juce::Path corner;
        corner.addTriangle(d + 4.0f - u, e, d + 4.0f - u, e + u, d + 4.0f, e + u);
        g.setColour(juce::Colours::black.withAlpha(0.25f));
        g.fillPath(corner);
    }

    // Text starts 6 pixels right of the icon, which ends at d + 4; in a row of 22 that is x 24
    // after truncation.
    const int x = (int) (d + 10.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    g.drawText(showingDrives ? fileDisplayName(entry) : entry.getFileName(), x, 0, width - x - 4, height,
               juce::Justification::centredLeft, true);
}
