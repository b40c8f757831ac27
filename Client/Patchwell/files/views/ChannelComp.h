#pragma once
// One of the source tab's sixteen lanes: one channel of a server file (its waveform,
// drawn from peak data) or the name of the live source routed to the lane, with the
// lane's mute, solo and gain controls and an arm circle for capture. A lane is a drop
// target for other lanes' files, TRACKS sources, server files and local audio files,
// and its file can be dragged to another lane. It decides nothing: it draws its
// public state and turns gestures into calls of the callbacks its tab installs.
//
// Also here: drawPeaks (the waveform drawing shared with the bounce tab), the overlay
// that joins the two lanes of a stereo file, and the round arm-all button.
//
// Message thread only.
#include "CFSMgr.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Draws one channel's peaks into area: one bar per pixel column from the maximum down
// to the minimum, at least one pixel tall, stretched or squeezed by nearest-lower
// index; the file spans lengthFraction of the width from startFraction on.
void drawPeaks(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<PeakPair>& peaks, juce::Colour colour,
               float lengthFraction, float startFraction);

class ChannelComp : public juce::Component, public juce::DragAndDropTarget, public juce::FileDragAndDropTarget
{
public:
    using String = juce::String;
    using PeakChannels = std::vector<std::vector<PeakPair>>;

    explicit ChannelComp(int laneNumber);
    ~ChannelComp() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void setFile(const String& path, int channel, juce::Colour colour, bool showName);
    void clearFile();
    void setSourceName(const String& name, bool offline);
    void setGainDb(float dB);
    void loadPeaks();
    void updateLayout();
    void layoutControls(juce::Rectangle<int>& mute, juce::Rectangle<int>& solo, juce::Rectangle<int>& knob,
                        juce::Rectangle<int>& gain) const;
    juce::Rectangle<int> getWaveformArea() const;
    // The span of the lanes' common time line: the waveform area of a lane with
    // content, whatever this lane holds (the playhead strip over the lanes uses the same
    // insets), so that every lane turns a pointer x into the same time.
    juce::Rectangle<int> getTimeLineArea() const;
    bool hasContent() const { return filePath.isNotEmpty() || sourceName.isNotEmpty(); }

    // Callbacks; the int is the lane index, laneNumber - 1.
    std::function<PeakChannels(const String&)> requestPeaks;
    std::function<void(int, const String&)> onUriDropped;
    std::function<void(int, const juce::StringArray&)> onFilesDropped;
    std::function<void(int, const juce::StringArray&)> onUrisDropped;
    std::function<void(int)> onClear;
    std::function<void(float)> onSeek;
    std::function<void(float, float)> onRangeDrag;
    std::function<void(float, float)> onRangeSet;
    std::function<void(int)> onArmClicked;
    std::function<void(int)> onMuteClicked;
    std::function<void(int)> onSoloClicked;
    std::function<void(int)> onGainChanged;

    const int laneNumber;
    juce::Label channelLabel;
    juce::Label gainLabel;
    std::vector<PeakPair> peaks;
    juce::Colour waveColour { juce::Colours::transparentBlack };
    int fileChannel = 0;
    String filePath;
    String sourceName;
    bool sourceOffline = false;
    bool showFileName = true;
    bool armable = false;
    bool armed = false;
    float fileLength = 1.0f;
    float fileStart = 0.0f;
    bool inactive = false;
    bool dragOver = false;
    String uploadName;
    String uploadProblem; // why the upload for this lane failed, shown instead for a while
    float downPos = 0.0f;
    int downX = 0;
    bool rangeDragging = false;
    bool laneDragging = false;
    bool muted = false;
    bool soloed = false;
    float gainDb = 0.0f;
    bool soloSilenced = false;
    bool showControls = true;
    bool gainDragging = false;
    int gainDragStartY = 0;
    float gainDragStartDb = 0.0f;

    // The typed gain, as the label's text-change callback applies it.
    static float parseTypedGain(const String& text);

private:
    int index() const { return laneNumber - 1; }
    bool stripFits() const;
    bool stripExists() const;
    float waveformPosition(int x) const;
    void gainTyped();
    static bool isAudioFileOrFolder(const String& path);

    juce::Colour fileColour { juce::Colours::transparentBlack };

    JUCE_DECLARE_WEAK_REFERENCEABLE(ChannelComp)
    JUCE_DECLARE_NON_COPYABLE(ChannelComp)
};

// Joins the two lanes of a stereo file: a black bar over the seam between two
// neighbouring lanes that hold the same file. It lies over the whole tab and takes no
// clicks; lanes are the tab's, in its coordinates.
class GapOverlay : public juce::Component
{
public:
    explicit GapOverlay(const std::vector<std::unique_ptr<ChannelComp>>* lanes);
    void paint(juce::Graphics& g) override;

private:
    const std::vector<std::unique_ptr<ChannelComp>>* lanes;
};

// The round arm-all button of the source tab.
class ArmCircleButton : public juce::Button
{
public:
    explicit ArmCircleButton(const juce::String& name = "ArmCircle");
    void setArmed(bool shouldBeArmed);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    bool armed = false;
};
