#pragma once
// The TRACKS page of the source tab: the live sources that can be routed to lanes,
// the plug-in's DAW input first, then every Tapwell instance linked to this plug-in. A
// row is dragged onto a lane (its uri as text) or double-clicked. When the companion
// port is held by another instance, the page says so. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class Session;

struct SourceRow
{
    juce::String name;
    juce::String uri; // "src://daw", or "src://tw/" + the source's registered name
    int channels = 0;
};

class SourceListComp : public juce::Component, public juce::ListBoxModel
{
public:
    explicit SourceListComp(Session* session);
    ~SourceListComp() override;

    // Rebuilds the rows from the session and its companion-source manager (the tab's
    // 250 ms tick); logs and repaints only when the names or channel counts changed.
    void refresh();

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rowsToDescribe) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    // "L/R" for two channels, "M" for one, else the count and "ch".
    static juce::String channelText(int channels);

    std::function<void(const juce::String& uri, bool altHeld)> onRowDoubleClicked;
    Session* sessionPtr;
    juce::ListBox listBox;
    std::vector<SourceRow> rows;
    bool portBlocked = false;
    int lastPort = 0;
};
