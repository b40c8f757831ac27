#pragma once
// BounceComp: the BOUNCE page. A bounce is a render on the server: it plays the files
// loaded on the source lanes (together, in one pass) or the files of a file set (a
// sub-folder of "File Sets", one after another) through the rack and writes the results
// into the server folder "Bounces". The tab holds the result's format (file type, rate,
// bit depth, mono or stereo, a tail after each file), the source with its file list,
// duration and cost, the Bounce / Cancel button and the results list with its waveform,
// menus and in-place rename, and downloads new results into the local download folder.
//
// It has no timer: MainEditor calls timerTick every 250 ms, whichever tab is shown, and
// installs onClearRack (the EQUIPMENT tab's "Clear All"). The layout is fixed.
//
// Files:
//   BounceComp.cpp     construction, layout, painting and the settings
//   BounceRun.cpp      the checks and questions before a start, start and cancel, the tick,
//                      completion and the automatic download
//   BounceSource.cpp   what a bounce plays, the 75-minute limit, the file-set key
//   BounceResults.cpp  the results list: rows, painting, menus, rename
//
// Threads: message thread only. The server's tree is shared with CFSMgr, which changes it
// on the "Session" thread under its lock; the tab reads nodes only under that lock, and
// its tree listener (called there, inside the lock) only sets two atomic flags.
#include "CFSMgr.h"
#include "LocalFileBrowserComp.h"
#include "WaveformComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class Session;

class BounceComp : public juce::Component,
                   public juce::Button::Listener,
                   public juce::ComboBox::Listener,
                   public juce::Label::Listener,
                   public juce::ListBoxModel,
                   public juce::ValueTree::Listener
{
public:
    // The longest bounce: the source's duration plus its tail.
    static constexpr juce::int64 maxBounceMs = 4500000;
    static constexpr int maxBounceMinutes = 75;
    // Ticks a check's text stays in the status line (about two seconds).
    static constexpr int checkHoldTicks = 8;
    static constexpr juce::uint32 amber = 0xFFFDC714;
    static constexpr juce::uint32 lightBlue = 0xFFADD8E6;
    static constexpr juce::uint32 lightGreen = 0xFF90EE90;

    // One row of the results list.
    struct ResultRow
    {
        juce::ValueTree node;
        juce::String path; // "Bounces/name" or "Bounces/folder/name"
        bool isFolder = false;
    };

    // The files the chosen source will bounce, shown in fileSetList.
    class FileSetListModel : public juce::ListBoxModel
    {
    public:
        int getNumRows() override { return (int) files.size(); }
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;

        std::vector<juce::ValueTree> files;
        juce::CriticalSection* treeLock = nullptr; // CFSMgr's lock, held while a row reads its node
    };

    explicit BounceComp(Session& session);
    ~BounceComp() override;

    //==========================================================================
    // Component
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // Listeners
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void labelTextChanged(juce::Label* label) override;
    // ListBoxModel of resultsList
    int getNumRows() override { return (int) resultRows.size(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    // ValueTree::Listener on bouncesFolder ("Session" thread, inside CFSMgr's lock)
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;

    //==========================================================================
    // The folder browser's answer: stores "recorderWavDir" and shows it.
    void setDownloadFolder(const juce::String& path);

    // The run (BounceRun.cpp).
    void startBounce();
    void timerTick(int timerId);
    bool hasNewBounces() const;

    // The source (BounceSource.cpp).
    void updateBounceSource();
    juce::String fileSetKey();
    std::vector<juce::ValueTree> collectSetFiles(const juce::ValueTree& setFolder, int tailSecs, int& fileCount) const;

    // The results (BounceResults.cpp).
    void rebuildResultRows();
    // The menus' answers go to the result they were opened for, by its path: rows shift
    // while a menu is open (new results arrive newest first).
    void onFileMenuResult(const juce::String& path, int id);
    void onFolderMenuResult(const juce::String& path, int id);
    // The row of the result at this path when it is of this kind (folder or file); -1
    // when there is none.
    int resultRowOf(const juce::String& path, bool folder) const;
    void onMultiMenuResult(const juce::StringArray& paths, int id);
    void startRename(int row);
    void commitRename();
    void closeRenameEditor();

    //==========================================================================
    // Figures of the tab.
    // "bounceExtension" (the Extend item id) from the older "fileTailSize".
    static int migratedExtension(int fileTailSize);
    // Seconds of a millisecond count as "hh:mm:ss".
    static juce::String durationText(juce::int64 ms);
    // Bytes a bounce writes: rate x ms / 1000 (rounded up) x channels x bytes per sample.
    static juce::int64 bytesNeeded(int sampleRate, juce::int64 totalMs, int channels, int bitDepth);
    // A result's creation time in local time: "Mar 3rd, 2024 09:05:07".
    static juce::String dateText(juce::int64 msSince1970);
    static juce::String daySuffix(int day);

    // How the tab shows a pop-up menu: asynchronously with these options, the chosen id
    // (0 when dismissed) to the callback. Tests replace it to answer a menu.
    using MenuShower = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&,
                                          std::function<void(int)>)>;
    static MenuShower& menuShower();

    //==========================================================================
    // State, in the order it is made. The tab's owner and the tests read it.
    std::function<void()> onClearRack;
    Session& session;
    int bounceActive = 0;
    juce::Rectangle<int> settingsBox { 110, 80, 470, 175 };
    juce::Label fileTypeLabel;
    juce::TextButton wavButton { "WAV" }, aifButton { "AIF" };
    juce::Label sampleRateLabel;
    juce::ComboBox sampleRateBox;
    juce::Label bitDepthLabel;
    juce::ComboBox bitDepthBox;
    juce::Label formatLabel;
    juce::TextButton monoButton { "Mono" }, stereoButton { "Stereo" };
    juce::Label extendLabel;
    juce::ComboBox extendBox;
    juce::Label sourceLabel;
    juce::ComboBox sourceBox;
    FileSetListModel fileSetModel;
    juce::ListBox fileSetList;
    juce::Label maxLabel;
    juce::String lastSourceText;
    juce::String lastSetKey;
    juce::String laneFilesKey;
    juce::Label durationLabel, durationValueLabel;
    juce::Label costLabel, costValueLabel;
    int setFileCount = 0;
    juce::TextButton bounceButton { "Bounce" };
    juce::Label statusLabel;
    int statusHoldTicks = 0;
    juce::String limitMessage;
    bool overTimeLimit = false;
    bool storageShort = false;
    juce::String storageMessage;
    juce::Label resultsLabel;
    juce::ListBox resultsList;
    juce::Label progressLabel;
    // A download that timed out or failed: said in the progress line for a while
    // (ticks), ahead of the count.
    juce::int64 lastProblemSerial = 0;
    juce::String downloadProblem;
    int downloadProblemTicks = 0;
    static constexpr int problemHoldTicks = 40;
    WaveformComp waveform;
    juce::Label downloadFolderLabel;
    juce::Label downloadFolderCaption;
    juce::TextButton browseButton { "..." };
    LocalFileBrowserComp folderBrowser;
    juce::ToggleButton autoDownloadToggle { "Automatically download completed bounces" };
    juce::ToggleButton autoClearToggle { "Remove all devices from the rack when bounce completes" };
    juce::int64 bounceStartMs = 0;
    std::set<juce::String> autoDownloaded;
    std::map<juce::String, juce::int64> startSnapshot;
    bool awaitingCompletion = false;
    int completionCountAtStart = 0;
    bool cancelRequested = false;
    juce::ValueTree bouncesFolder;
    std::vector<ResultRow> resultRows;
    std::atomic<bool> rowsDirty { false }, rowsNeedRepaint { false };
    juce::String selectedPath;
    std::unique_ptr<juce::TextEditor> renameEditor;
    juce::String renamePath, renameOldName;
    bool renameClosing = false;

private:
    void clickBounceButton();
    void askThenStart(const juce::String& title, const juce::String& message);
    void showCheckFailure(const juce::String& text);
    void autoDownloadNewResults();
    void updateSourceChoices();
    void followLaneFiles();
    void updateFigures();
    void updateBounceState();
    bool anyResultBouncing() const;
    int tailSeconds() const { return extendBox.getSelectedId() - 1; }
    int selectedChannels() const { return monoButton.getToggleState() ? 1 : 2; }
    juce::ValueTree serverRoot();
    juce::ValueTree fileSetFolder(const juce::ValueTree& root, const juce::String& name) const;
    void listenTo(const juce::ValueTree& folder);
    void showRowMenu(juce::PopupMenu& menu, std::function<void(int)> onResult);
    bool rowIsBusy(const ResultRow& row) const;
    juce::Component* dialogParent() const;
    juce::String setting(const juce::String& key) const;
    void commitFromEditor();
    void downloadResults(const juce::StringArray& paths);

    JUCE_DECLARE_WEAK_REFERENCEABLE(BounceComp)
    JUCE_DECLARE_NON_COPYABLE(BounceComp)
};
