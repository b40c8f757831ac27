/*
 * Shows the sources as list rows and offers a row's uri by drag or double-click. refresh builds a
 * new row list from the session and swaps it in only when it differs from the one shown; the list
 * box then reads rows through the model methods. The port state is kept apart from the rows, as it
 * can change while they stay the same, and paintOverChildren draws its message above the list.
 */
#include "SourceListComp.h"

#include "Session.h"

SourceListComp::SourceListComp(Session* session) : sessionPtr(session)
{
    listBox.setModel(this);
    listBox.setRowHeight(28);
    listBox.setColour(juce::ListBox::backgroundColourId, juce::Colours::black);
    listBox.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff808080).withAlpha(0.3f));
    listBox.setOutlineThickness(1);
    addAndMakeVisible(listBox);
    refresh();
}

SourceListComp::~SourceListComp()
{
    // Detached first, so that the list box does not call a model that is being destroyed.
    listBox.setModel(nullptr);
}

void SourceListComp::refresh()
{
    bool blocked = false;
    int port = 0;
    // Without a session or manager the port counts as free and no companion rows are made.
    AudioSourceMgr* mgr = sessionPtr != nullptr ? sessionPtr->getAudioSourceMgr() : nullptr;
    if (mgr != nullptr)
    {
        blocked = mgr->isPortBlocked();
        port = mgr->getPort();
    }
    if (blocked != portBlocked || port != lastPort)
    {
        portBlocked = blocked;
        lastPort = port;
        repaint();
    }

    std::vector<SourceRow> fresh;
    const int dawChannels = sessionPtr != nullptr ? sessionPtr->numInputChannels.load() : 0;
    if (sessionPtr != nullptr && dawChannels > 0)
        fresh.push_back({ "DAW", "src://daw", dawChannels });
    int companions = 0;
    if (mgr != nullptr)
        for (const auto& s : mgr->getSources())
        {
            fresh.push_back({ s.name, "src://tw/" + s.name, s.numChannels });
            ++companions;
        }

    bool same = fresh.size() == rows.size();
    // same is tested before the index is used, so lists of different length are not read past
    // their end. A source going from 1 to 2 channels counts as a change.
    for (size_t i = 0; same && i < fresh.size(); ++i)
        same = fresh[i].name == rows[i].name && fresh[i].channels == rows[i].channels;
    if (same)
        return;

    juce::Logger::writeToLog(" SourceList refresh: daw=" + juce::String(dawChannels) + " ch, tw="
                             + juce::String(companions) + " sources");
    // The rows are replaced before updateContent, because that call asks getNumRows for the new
    // count.
    rows = std::move(fresh);
    listBox.updateContent();
    repaint();
}

int SourceListComp::getNumRows()
{
    return (int) rows.size();
}

juce::String SourceListComp::channelText(int channels)
{
    if (channels == 2)
        return "L/R";
    if (channels == 1)
        return "M";
    return juce::String(channels) + "ch";
}

void SourceListComp::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) rows.size())
        return;
    g.setColour(selected ? juce::Colour(0xffadd8e6).withAlpha(0.3f) : juce::Colours::black);
    g.fillRect(0, 0, width, height);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(13.0f));
    g.drawText(rows[(size_t) row].name, juce::Rectangle<float>(8.0f, 0.0f, (float) (width - 50), (float) height),
               juce::Justification::centredLeft, true);
    g.setColour(juce::Colour(0xffd3d3d3));
    g.setFont(juce::Font(10.0f));
    g.drawText(channelText(rows[(size_t) row].channels), width - 48, 0, 40, height, juce::Justification::centredRight,
               true);
}

void SourceListComp::listBoxItemDoubleClicked(int row, const juce::MouseEvent& e)
{
    if (row >= 0 && row < (int) rows.size() && onRowDoubleClicked)
        onRowDoubleClicked(rows[(size_t) row].uri, e.mods.isAltDown());
}

juce::var SourceListComp::getDragSourceDescription(const juce::SparseSet<int>& rowsToDescribe)
{
    if (rowsToDescribe.isEmpty())
        return {};
    // Only the first selected row is dragged; an empty value means that no drag starts.
    const int row = rowsToDescribe[0];
    if (row < 0 || row >= (int) rows.size())
        return {};
    return rows[(size_t) row].uri;
}

void SourceListComp::paintOverChildren(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The text starts below the first row, 28 being the row height set in the constructor. With
    // only the DAW row and a height of 200, the hint begins at 36 and is 156 high.
    const int top = rows.empty() ? 0 : juce::jmin(h, 28);
    if (portBlocked)
    {
        g.setColour(juce::Colour(0xffffa500));
        g.setFont(juce::Font(14.0f));
        g.drawFittedText("Tapwell plugins cannot connect here because the communication port is in use.\n\nClose all "
                         "existing Patchwell plugin instances in all applications before connecting sources here.",
                         25, top + 10, juce::jmax(0, w - 50), juce::jmax(0, h - top - 20), juce::Justification::centred, 8);
        return;
    }
    // One companion row is enough to drop the hint; the DAW row alone keeps it.
    for (const auto& r : rows)
        if (r.uri.startsWith("src://tw/"))
            return;
    g.setColour(juce::Colours::white.withAlpha(0.35f));
    g.setFont(juce::Font(16.0f));
    g.drawFittedText("Insert source plugin\nto add tracks", 8, top + 8, juce::jmax(0, w - 16), juce::jmax(0, h - top - 16),
                     juce::Justification::centred, 2);
}

void SourceListComp::resized()
{
    listBox.setBounds(getLocalBounds());
}
