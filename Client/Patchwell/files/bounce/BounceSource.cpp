// What a bounce plays: the files loaded on the lanes (one pass, as long as the longest
// of them) or the files of a file set (one bounce each, taken in order while they fit
// into the limit), the limit texts, the key that tells a changed file set, and the rows
// of the source list.
#include "BounceComp.h"

#include "Session.h"

namespace
{
// A node without the property counts as 0 ms, so in the sums below such a file adds nothing but
// its tail.
juce::int64 durationOf(const juce::ValueTree& node)
{
    return (juce::int64) node.getProperty(FileEntryIds::durationMs, 0);
}
} // namespace

// Takes no lock itself, unlike the tree reads below, which hold getLock() while they look at
// nodes.
juce::ValueTree BounceComp::serverRoot()
{
    auto* files = session.getCFSMgr();
    return files != nullptr ? files->getTree() : juce::ValueTree();
}

// An invalid tree comes back both when there is no "File Sets" folder and when it has no child of
// that name, so callers test isValid(). The callers here hold the tree lock.
juce::ValueTree BounceComp::fileSetFolder(const juce::ValueTree& root, const juce::String& name) const
{
    // Direct children only, the first of each name.
    const auto sets = root.getChildWithProperty(FileEntryIds::name, "File Sets");
    return sets.isValid() ? sets.getChildWithProperty(FileEntryIds::name, name) : juce::ValueTree();
}

juce::String BounceComp::fileSetKey()
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return {};
    // Held until the key is complete, because the loop reads the children in place.
    const juce::ScopedLock sl(files->getLock());
    const auto set = fileSetFolder(files->getTree(), sourceBox.getText());
    if (! set.isValid())
        return {};
    // Children "A" with 1000 ms and "B" without a duration give "A:1000|B:|". A missing duration
    // stays distinct from 0, so the key changes when a length is filled in, even with 0.
    juce::String key;
    for (const auto& child : set)
        key << child[FileEntryIds::name].toString() << ":"
            << (child.hasProperty(FileEntryIds::durationMs) ? juce::String(durationOf(child)) : juce::String()) << "|";
    return key;
}

// Returns the leading files that fit, while fileCount receives the number of all files in the
// folder. The caller compares the two to see whether some were left out.
std::vector<juce::ValueTree> BounceComp::collectSetFiles(const juce::ValueTree& setFolder, int tailSecs,
                                                         int& fileCount) const
{
    std::vector<juce::ValueTree> out;
    fileCount = 0;
    juce::int64 total = 0;
    // Once one file does not fit, later ones are only counted, even if they are short enough. The
    // result is thus an unbroken run from the start of the set.
    bool overflowed = false;
    for (const auto& child : setFolder)
    {
        if (! child.hasType(FileEntryIds::fileType))
            continue;
        ++fileCount;
        if (overflowed)
            continue;
        // Each file of a set is a bounce of its own: the tail counts once per file.
        total += durationOf(child) + (juce::int64) tailSecs * 1000;
        // A total equal to the limit still fits. If the limit were 600000 ms, with a 2 s tail,
        // files of 300000 and 296000 ms would add up to exactly 600000 and both be taken.
        if (total <= maxBounceMs)
            out.push_back(child);
        else
            overflowed = true;
    }
    return out;
}

void BounceComp::updateBounceSource()
{
    // The key is taken before the list is read. If the set changes in between, the stored key is
    // the older one and still differs from a fresh key.
    lastSetKey = fileSetKey();
    fileSetModel.files.clear();
    setFileCount = 0;
    limitMessage.clear();
    overTimeLimit = false;

    // Every exit below runs this. The repaint is needed too, as new rows can differ in content
    // while their number stays the same.
    auto refresh = [this] {
        fileSetList.updateContent();
        fileSetList.repaint();
    };

    const int id = sourceBox.getSelectedId();
    auto* files = session.getCFSMgr();
    // A combo box reports id 0 when nothing is selected; the list then stays empty.
    if (id == 0 || files == nullptr)
    {
        refresh();
        return;
    }

    const juce::int64 tailMs = (juce::int64) tailSeconds() * 1000;
    // Id 1 stands for the lanes; with other ids the box's text is the name of a file set.
    if (id == 1)
    {
        juce::StringArray paths;
        // A file that sits on several lanes is listed once, so its left and right channel on two
        // lanes still count as one source.
        for (size_t lane = 0; lane < session.channelHasFile.size(); ++lane)
            if (session.channelHasFile[lane].load())
                paths.addIfNotAlreadyThere(session.channelFile[lane]);

        if (paths.size() == 1)
        {
            const auto entry = files->getEntry(paths[0]);
            if (entry.isValid())
                fileSetModel.files.push_back(entry);
        }
        else if (paths.size() > 1)
        {
            // The lanes play together: the pass lasts as long as the longest file.
            juce::int64 longest = 0;
            {
                // One lock covers all the lookups. Paths without an entry add nothing to the
                // longest duration.
                const juce::ScopedLock sl(files->getLock());
                const auto tree = files->getTree();
                for (const auto& p : paths)
                {
                    const auto entry = CFSMgr::findEntry(tree, p);
                    if (entry.isValid())
                        longest = juce::jmax(longest, durationOf(entry));
                }
            }
            // A node made only for the list, with the two properties that the row painter and the
            // limit check read.
            juce::ValueTree multiple(FileEntryIds::fileType);
            multiple.setProperty(FileEntryIds::name, "[Multiple Files]", nullptr);
            multiple.setProperty(FileEntryIds::durationMs, longest, nullptr);
            fileSetModel.files.push_back(multiple);
        }

        if (! fileSetModel.files.empty())
        {
            juce::int64 first = 0;
            {
                const juce::ScopedLock sl(files->getLock());
                first = durationOf(fileSetModel.files.front());
            }
            // The row stays in the list when the limit is exceeded; only the message and the flag
            // report it.
            if (first + tailMs > maxBounceMs)
            {
                limitMessage = "Maximum time exceeded";
                overTimeLimit = true;
            }
        }
        refresh();
        return;
    }

    {
        const juce::ScopedLock sl(files->getLock());
        const auto set = fileSetFolder(files->getTree(), sourceBox.getText());
        if (set.isValid())
        {
            fileSetModel.files = collectSetFiles(set, tailSeconds(), setFileCount);
            const int listed = (int) fileSetModel.files.size();
            // Files are taken from the start, so an empty result means the first one plus its tail
            // is too long. A set without files gives neither message nor flag.
            if (setFileCount > 0 && listed == 0)
            {
                limitMessage = "First file is over the " + juce::String(maxBounceMinutes) + " min limit";
                overTimeLimit = true;
            }
            else if (listed < setFileCount)
            {
                // The first files still fit: they can be bounced.
                limitMessage = "Maximum time exceeded, bouncing " + juce::String(listed) + " of "
                               + juce::String(setFileCount) + " files";
            }
        }
    }
    refresh();
}

//==============================================================================
void BounceComp::FileSetListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                     bool selected)
{
    // A list box may also ask for rows past the last one in order to fill its empty space.
    if (row < 0 || row >= (int) files.size())
        return;

    if (row % 2 == 1)
        g.fillAll(juce::Colours::white.withAlpha((juce::uint8) 0x1A));
    if (selected)
        g.fillAll(juce::Colour(lightBlue).withAlpha((juce::uint8) 0x4C));

    juce::String name;
    juce::int64 duration = 0;
    {
        // The node may be a live one of the server's tree.
        juce::CriticalSection noTree;
        // The scoped lock needs some lock object, so a local one takes the place of a missing
        // treeLock. Name and duration are copied out, and the drawing below runs unlocked.
        const juce::ScopedLock sl(treeLock != nullptr ? *treeLock : noTree);
        name = files[(size_t) row][FileEntryIds::name].toString();
        duration = durationOf(files[(size_t) row]);
    }

    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    // The name starts at 8 and is width - 96 wide, so it ends at width - 88, where the duration
    // column begins.
    g.drawText(name, 8, 0, width - 96, height, juce::Justification::centredLeft, true);

    if (duration > 0)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x99));
        g.setFont(juce::Font(12.0f));
        g.drawText(durationText(duration), width - 88, 0, 80, height, juce::Justification::centredRight, true);
    }
}
