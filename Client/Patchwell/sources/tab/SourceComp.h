#pragma once
// SourceComp: the SOURCE tab. On the right sixteen lanes, one per server channel, each
// playing one channel of a server file, a live source (the DAW input or a Tapwell
// companion's channel) or nothing, with the playhead strip over them; on the left the
// FILES view (the server's file tree and an info box) and the TRACKS view (the live
// sources), and below them the capture controls and the sync toggle. It tells the
// server what each channel plays (CHANNEL_CONFIG, CHANNEL_GAINS, SET_LOOP), keeps file
// playback in step with the DAW, captures armed live sources to server files and puts
// the captured takes on the lanes, uploads local files onto lanes and into folders, and
// downloads, deletes and duplicates server files.
//
// The tab lives as long as the editor; what lasts longer lives in the session (routing
// slots, the lanes' file table, the capture state, the "SourceComp" element of the
// editor state). In the standalone program there are no live sources: no TRACKS view,
// no capture controls or sync toggle, and the lanes seek and loop file playback.
//
// Implemented in SourceComp.cpp (structure, layout, wiring), SourceLanes.cpp (what the
// lanes hold), SourcePlayback.cpp (messages, time line, playhead), SourceState.cpp
// (saved lanes, session events), SourceControls.cpp (buttons, ticks, captures),
// SourceUploads.cpp and SourceFileActions.cpp. Message thread only.
#include "ChannelComp.h"
#include "FileTreeComp.h"
#include "FilesTabComp.h"
#include "LocalFileBrowserComp.h"
#include "PlayheadComp.h"
#include "RepaintingDragContainer.h"
#include "Session.h"
#include "SourceListComp.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A server file to put onto a lane once the server lists it: an upload's (no capture
// name, never ready) or a capture's (the source's name, ready once its capture ended).
struct PendingLoad
{
    juce::String captureName;
    juce::String serverPath;
    std::vector<int> lanes;
    bool ready = false;
};

// A live route that a file displaced from its lane, given back when the file leaves.
struct ParkedRoute
{
    int slot = 0;
    RouteSlot route;
};

// One lane's mix.
struct LaneMix
{
    bool mute = false;
    bool solo = false;
    float gainDb = 0.0f;
};

class SourceComp : public juce::Component,
                   public RepaintingDragContainer,
                   public juce::ActionListener,
                   public juce::Button::Listener
{
public:
    static constexpr int numLanes = 16;

    explicit SourceComp(Session& session);
    ~SourceComp() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button* button) override;

    // The editor's timers: 1 every 250 ms (the full refresh), 2 every 30 ms (playhead).
    void timerTick(int timerId);

    // The lanes kept in the session's editor state between editor openings. Without a
    // stored element (a new instance) the live lanes take the mix saved with their routes.
    bool loadState();
    void saveState();
    // The mix of the lanes without a file goes to the routing slots, to be saved with
    // the routes; file lanes give the plain mix (their files do not outlive the instance).
    void keepRoutedMixes();

    //==========================================================================
    // What the lanes hold (SourceLanes.cpp).
    void dropOnLane(int lane, const juce::String& uri);
    void routeSourceToLane(int lane, const juce::String& uri);
    void moveLaneContents(int fromLane, int toLane);
    void clearLane(int lane);
    void restoreParkedRoutes(const juce::String& path);
    void refreshLanes();

    struct DisplayName
    {
        juce::String name;
        bool missing = false;
    };
    DisplayName routeDisplayName(const RouteSlot& slot) const;
    juce::String getLiveLabel(int lane) const;
    juce::String getLaneKey(int lane) const;
    juce::StringArray getChannelLabels() const;
    void updateGroupHeads();
    void updateSoloDimming();
    void forEachLaneInGroup(int lane, const std::function<void(int)>& fn);
    void onLaneMuteChanged(int lane);
    void onLaneSoloChanged(int lane);
    void onLaneGainChanged(int lane);
    LaneMix getLaneMix(int lane) const;
    void applyLaneMix(const juce::String& path, const LaneMix& mix);
    // The first lane holding the path (-1 when none) and how many lanes hold it.
    std::pair<int, int> findFileLanes(const juce::String& path) const;
    bool isLaneFree(int lane) const;
    int findFreeLane(int channels) const;
    int chooseLane(int channels, bool useFreeLane) const;
    void toggleSourceArm(int lane);
    juce::Colour getFileColour(const juce::String& path);

    //==========================================================================
    // Messages, time line and playhead (SourcePlayback.cpp).
    void sendChannelConfig(bool resetFirst);
    void sendChannelGains();
    void sendLoop();
    bool computeTimeRange(double& startMs, double& lengthMs);
    static double getFileStartMs(const juce::ValueTree& entry);
    void layoutLaneTimes();
    void applyTimeRange();
    void applySeek();
    void checkDawPlayhead();

    //==========================================================================
    // Buttons, ticks and captures (SourceControls.cpp).
    bool laneHasLiveSource(int lane) const;
    std::map<juce::String, std::vector<int>> collectArmedSources() const;
    bool isStorageOverLimit();
    void toggleArmAll();
    void startOrCancelCapture();
    void resetLanes();
    void applyCaptureLoads();
    // The info box's text for a selected file entry.
    static juce::String fileInfoText(const juce::ValueTree& entry);

    //==========================================================================
    // Uploads (SourceUploads.cpp); lane -1: without a lane.
    void checkAndUpload(const juce::String& localPath, const juce::String& serverFolder, int lane);
    void confirmServerOverwrite(const juce::String& localPath, const juce::String& serverPath, int lane);
    void uploadFile(const juce::String& localPath, const juce::String& serverPath, int lane);
    void uploadLocalFiles(const juce::StringArray& localPaths, const juce::String& serverFolder, int lane);
    void processPendingLoads();
    void loadServerFilesOntoLanes(int lane, const juce::StringArray& serverPaths);
    void onUploadToFolder(const juce::String& serverFolder);
    void onLocalFileChosen(const juce::String& localPath);
    void onCancelUpload(const juce::String& serverPath);
    // Transfers that failed, were refused or timed out since the last look: the lane
    // that awaited the upload shows why, and so does the FILES caption for a while.
    // Companion audio the link refused is told in the capture status line.
    void showTransferProblems();

    //==========================================================================
    // Server file actions (SourceFileActions.cpp).
    void downloadServerFile(const juce::String& path);
    void downloadServerFiles(const std::vector<juce::String>& paths);
    void confirmDeleteFiles(const std::vector<juce::String>& paths);
    void duplicateServerFile(const juce::String& path);
    bool canDownloadFolder(const juce::String& path);
    bool isOnLane(const juce::String& path) const;
    void loadServerFileOntoLane(const juce::String& path, bool altHeld);
    void addSourceToLanes(const juce::String& uri, bool altHeld);
    void renameServerEntry(const juce::String& path, const juce::String& newName);
    void createServerFolder(const juce::String& parentPath, const juce::String& name);

    //==========================================================================
    // Members, in the order they are made (children are public for the tests and the
    // editor's screenshots).
    bool suppressRefresh = false;
    Session& session;
    const bool standalone;
    juce::TextButton captureButton;
    juce::Label captureStatusLabel;
    ArmCircleButton armAllButton { "ArmCircle" };
    juce::ToggleButton autoLoadToggle;
    juce::ToggleButton syncToggle;
    FileTreeComp fileTree;
    SourceListComp sourceList;
    juce::TabbedComponent viewTabs { juce::TabbedButtonBar::TabsAtTop };
    juce::Label storageLabel;
    juce::Label filesCaptionLabel;
    FileInfoLabel fileInfoLabel;
    juce::Label playheadWarning;
    juce::Label noSourcesLabel;
    FilesTabComp filesView { &fileTree, &filesCaptionLabel, &fileInfoLabel };
    juce::TextButton resetButton;
    std::vector<std::unique_ptr<ChannelComp>> laneComps;
    std::array<juce::String, numLanes> lastLiveLabels;
    std::vector<PendingLoad> captureLoads;
    std::vector<PendingLoad> pendingLoads;
    std::map<juce::String, juce::Colour> fileColours;
    std::map<juce::String, std::vector<ParkedRoute>> parkedRoutes;
    int nextColourIndex = 0;
    GapOverlay gapOverlay { &laneComps };
    PlayheadComp playhead;
    double rangeStartMs = 0.0;
    bool stateLoaded = false;
    // loadState put a mix saved with the routes onto the live lanes.
    bool routedMixTaken = false;
    LocalFileBrowserComp localBrowser;
    juce::String uploadTargetFolder;
    juce::int64 statusExpiryMs = 0;
    juce::int64 lastProblemSerial = 0;
    juce::String transferNotice;
    juce::int64 transferNoticeExpiryMs = 0;
    std::array<juce::int64, numLanes> laneProblemExpiryMs {};
    static constexpr int problemShownMs = 10000;
    // Companion audio refusals seen so far (-1: not read yet; those before the tab are
    // not shown).
    juce::int64 sendRefusalsSeen = -1;

private:
    // The component that parents the tab's dialogs: the editor, or the tab itself when
    // it stands alone.
    juce::Component* dialogParent();
    void clearFileFromLanes(const juce::String& path);
    void resetEmptyLaneMixes();
    // Puts the mix saved with the routes onto the routed lanes that hold no file; true
    // when any of them is other than plain.
    bool takeRoutedMixes();
    void bindLane(ChannelComp& lane);
    void bindFileTree();
    void refreshStorageLabel();
    void refreshBeyondRack();
    void refreshCaptureStatus(const Session::CaptureMap& captures);

    JUCE_DECLARE_WEAK_REFERENCEABLE(SourceComp)
    JUCE_DECLARE_NON_COPYABLE(SourceComp)
};
