// The tab's structure: its children in the order they are made, every text, colour
// and setting, the binding of the children's callbacks, the layout and the painting.
#include "SourceComp.h"

namespace
{
const juce::Colour amber(0xFFFDC714);

void styleLabel(juce::Label& l, float height, juce::Colour text, juce::Justification j)
{
    l.setFont(juce::Font(height));
    l.setColour(juce::Label::textColourId, text);
    l.setJustificationType(j);
}
} // namespace

//==============================================================================
SourceComp::SourceComp(Session& s)
    : session(s),
      standalone(s.isStandalone()),
      fileTree(s.getCFSMgr() != nullptr ? &s.getCFSMgr()->getLock() : nullptr),
      sourceList(&s)
{
    gapOverlay.setInterceptsMouseClicks(false, false);

    session.addActionListener(this);

    if (! standalone)
    {
        captureButton.setButtonText("Upload...");
        captureButton.setTooltip("Arm any live source (DAW or TW), click Capture, then play the DAW. Captured audio "
                                 "uploads to the server as a file. With Auto-load on, the slot's routing swaps from "
                                 "the live source to the new file when capture completes.");
        captureButton.addListener(this);
        addAndMakeVisible(captureButton);

        styleLabel(captureStatusLabel, 13.0f, amber, juce::Justification::horizontallyCentred);
        addAndMakeVisible(captureStatusLabel);

        armAllButton.setTooltip("Arm or disarm all live sources (DAW + connected TW) for capture.");
        armAllButton.addListener(this);
        addAndMakeVisible(armAllButton);

        autoLoadToggle.setButtonText(" Auto-load when upload completes");
        autoLoadToggle.setToggleState(true, juce::dontSendNotification);
        autoLoadToggle.setTooltip("When capture completes, swap each captured slot's routing from the live source to "
                                  "the new file.");
        addAndMakeVisible(autoLoadToggle);

        const bool sync = session.getUserSettings().getValue("syncPlaybackToDaw") == "yes";
        session.syncToDaw = sync;
        syncToggle.setButtonText(" Sync server file playback to DAW");
        syncToggle.setToggleState(sync, juce::dontSendNotification);
        syncToggle.addListener(this);
        syncToggle.setTooltip("Syncs the server file playback to the DAW playhead.  If the file was uploaded from the "
                              "DAW, it will play in sync.  Playing track audio with this method uses only the downlink "
                              "connection for improved real time streaming.");
        addAndMakeVisible(syncToggle);
    }

    styleLabel(storageLabel, 12.0f, juce::Colours::white.withAlpha(0.5f), juce::Justification::right);
    addAndMakeVisible(storageLabel);

    styleLabel(filesCaptionLabel, 13.0f, amber, juce::Justification::horizontallyCentred);
    styleLabel(fileInfoLabel, 14.0f, juce::Colours::white.withAlpha(0.7f), juce::Justification::topLeft);
    fileInfoLabel.setColour(juce::Label::backgroundColourId, juce::Colours::black);

    const auto clear = juce::Colours::transparentBlack;
    viewTabs.addTab("FILES", clear, &filesView, false);
    if (! standalone)
        viewTabs.addTab("TRACKS", clear, &sourceList, false);
    viewTabs.setColour(juce::TabbedComponent::outlineColourId, clear);
    auto& bar = viewTabs.getTabbedButtonBar();
    bar.setColour(juce::TabbedButtonBar::tabTextColourId, juce::Colours::white.withAlpha(0.6f));
    bar.setColour(juce::TabbedButtonBar::frontTextColourId, juce::Colours::lightgreen.brighter(0.4f));
    bar.setColour(juce::TabbedButtonBar::tabOutlineColourId, clear);
    viewTabs.setCurrentTabIndex(0);
    addAndMakeVisible(viewTabs);

    resetButton.setButtonText("Reset");
    resetButton.addListener(this);
    addAndMakeVisible(resetButton);

    for (int i = 0; i < numLanes; ++i)
    {
        laneComps.push_back(std::make_unique<ChannelComp>(i + 1));
        auto& lane = *laneComps.back();
        bindLane(lane);
        addAndMakeVisible(lane);
    }

    addAndMakeVisible(gapOverlay);
    addChildComponent(playhead);
    playhead.leftInset = 64;
    playhead.rightInset = 70;

    styleLabel(playheadWarning, 13.0f, amber, juce::Justification::horizontallyCentred);
    addChildComponent(playheadWarning);

    noSourcesLabel.setText("No audio sources on active channels", juce::dontSendNotification);
    styleLabel(noSourcesLabel, 14.0f, amber, juce::Justification::horizontallyCentred);
    addChildComponent(noSourcesLabel);

    bindFileTree();
    sourceList.onRowDoubleClicked = [this](const juce::String& uri, bool alt) { addSourceToLanes(uri, alt); };
    localBrowser.onFileChosen = [this](const juce::String& path) { onLocalFileChosen(path); };
    addChildComponent(localBrowser);

    stateLoaded = loadState();
    refreshLanes();
    // A mix that came with the restored routes is news to the server.
    if (routedMixTaken && session.connectionState.load() == 2)
        sendChannelGains();
    else
        keepRoutedMixes();
}

SourceComp::~SourceComp()
{
    saveState();
    session.removeActionListener(this);
    captureButton.removeListener(this);
    resetButton.removeListener(this);
    syncToggle.removeListener(this);
    armAllButton.removeListener(this);
    viewTabs.clearTabs();
}

juce::Component* SourceComp::dialogParent()
{
    if (auto* editor = session.getEditorComponent())
        return editor;
    return this;
}

//==============================================================================
void SourceComp::bindLane(ChannelComp& lane)
{
    lane.requestPeaks = [this](const juce::String& path) {
        auto* files = session.getCFSMgr();
        return files != nullptr ? files->getPeaks(path) : CFSMgr::PeakChannels {};
    };
    lane.onUriDropped = [this](int index, const juce::String& uri) { dropOnLane(index, uri); };
    lane.onFilesDropped = [this](int index, const juce::StringArray& paths) {
        if (! session.isCapturing())
            uploadLocalFiles(paths, {}, index);
    };
    lane.onUrisDropped = [this](int index, const juce::StringArray& paths) { loadServerFilesOntoLanes(index, paths); };
    lane.onClear = [this](int index) { clearLane(index); };
    lane.onArmClicked = [this](int index) { toggleSourceArm(index); };
    lane.onMuteClicked = [this](int index) { onLaneMuteChanged(index); };
    lane.onSoloClicked = [this](int index) { onLaneSoloChanged(index); };
    lane.onGainChanged = [this](int index) { onLaneGainChanged(index); };

    if (! standalone)
        return;

    // The standalone program seeks and loops file playback on the lanes.
    lane.onSeek = [this](float position) {
        if (playhead.loopEnd > playhead.loopStart)
        {
            playhead.loopStart = playhead.loopEnd = 0.0f;
            playhead.repaint();
            sendLoop();
        }
        playhead.setVisible(true);
        playhead.setPlayhead(position);
        applySeek();
    };
    const auto dragLoop = [this](float start, float end) {
        if (start != playhead.loopStart || end != playhead.loopEnd)
        {
            playhead.loopStart = start;
            playhead.loopEnd = end;
            playhead.repaint();
        }
        playhead.setPlayhead(start);
    };
    lane.onRangeDrag = dragLoop;
    lane.onRangeSet = [this, dragLoop](float start, float end) {
        dragLoop(start, end);
        applySeek();
        sendLoop();
    };
}

void SourceComp::bindFileTree()
{
    auto& cb = fileTree.callbacks;
    cb.onMove = [this](const juce::String& source, const juce::String& target) {
        if (auto* files = session.getCFSMgr())
            files->moveEntry(source, target);
    };
    cb.onDelete = [this](const juce::String& path) {
        if (auto* files = session.getCFSMgr())
            files->deleteEntry(path);
    };
    cb.onRename = [this](const juce::String& path, const juce::String& name) { renameServerEntry(path, name); };
    cb.onCreateFolder = [this](const juce::String& parent, const juce::String& name) { createServerFolder(parent, name); };
    cb.onUploadFiles = [this](const juce::StringArray& local, const juce::String& folder) {
        uploadLocalFiles(local, folder, -1);
    };
    cb.onDownloadFile = [this](const juce::String& path) { downloadServerFile(path); };
    cb.onDownloadFolder = [this](const juce::String& path) { session.downloadServerFolder(path); };
    cb.canDownloadFolder = [this](const juce::String& path) { return canDownloadFolder(path); };
    cb.onFileDoubleClicked = [this](const juce::String& path, bool alt) { loadServerFileOntoLane(path, alt); };
    cb.onDuplicate = [this](const juce::String& path) { duplicateServerFile(path); };
    cb.isInUse = [this](const juce::String& path) { return isOnLane(path); };
    cb.onUploadInto = [this](const juce::String& folder) { onUploadToFolder(folder); };
    cb.onCancelUpload = [this](const juce::String& path) { onCancelUpload(path); };
    cb.onDeleteFiles = [this](const std::vector<juce::String>& paths) { confirmDeleteFiles(paths); };
    cb.onDownloadFiles = [this](const std::vector<juce::String>& paths) { downloadServerFiles(paths); };
    cb.getDialogParent = [this] { return dialogParent(); };
    fileTree.getSavedOpenness = [this] { return session.getUserSettings().getValue("fileTreeOpenness"); };
    fileTree.saveOpenness = [this](const juce::String& text) {
        session.getUserSettings().setValue("fileTreeOpenness", text);
    };
}

//==============================================================================
void SourceComp::resized()
{
    const int W = getWidth(), H = getHeight();
    viewTabs.setBounds(15, 15, 270, 605);
    const auto V = viewTabs.getBounds();
    storageLabel.setBounds(V.getX() + V.getWidth() - 170, V.getY() + 6, 170, 20);
    syncToggle.setBounds(V.getX() + 20, V.getBottom() + 15, 300, 20);
    autoLoadToggle.setBounds(syncToggle.getX(), syncToggle.getBottom() + 7, 220, 30);
    captureButton.setBounds(V.getX() + V.getWidth() / 2 - 60, syncToggle.getBottom() + 76, 120, 30);
    captureStatusLabel.setBounds(V.getX(), captureButton.getY() - 30, V.getWidth(), 22);

    const int L = V.getX() + V.getWidth() + 15;
    const int LW = W - L - 20;
    const int LH = (H - 64) / numLanes;
    resetButton.setBounds(L + LW - 90, 1, 90, 30);
    armAllButton.setBounds(L, 6, 24, 26);
    noSourcesLabel.setBounds(L + (LW - 300) / 2, 6, 300, 26);
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        lane.setBounds(L, 34 + i * LH, LW, LH);
        lane.setVisible(true);
    }
    const int top = laneComps.front()->getY() - 8;
    const int bottom = laneComps.back()->getBottom();
    playhead.setBounds(L, top, LW, bottom - top + 4);
    playheadWarning.setBounds(L, bottom + 4, LW, 20);
    gapOverlay.setBounds(0, 0, W, H);
    localBrowser.setBounds(V.getX(), V.getY(), V.getWidth() + 200, V.getHeight());
}

void SourceComp::paint(juce::Graphics& g)
{
    if (! captureButton.isVisible() || laneComps.empty())
        return;
    // A bracket from the arm-all button down to the capture button.
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 76));
    const float x0 = (float) laneComps.front()->getX() + 12.0f;
    const float y0 = (float) armAllButton.getY() + (float) armAllButton.getHeight() / 2.0f;
    const float y1 = (float) captureButton.getY() + (float) captureButton.getHeight() / 2.0f;
    g.drawLine(x0, y0, x0, y1, 1.0f);
    g.drawLine(x0, y1, (float) captureButton.getRight(), y1, 1.0f);
}
