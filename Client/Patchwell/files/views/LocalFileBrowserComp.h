#pragma once
// A small browser for the local computer drawn inside the editor as an overlay panel.
// In file mode ("Select Local File:") it lists folders and ".wav" and ".aif" files and
// a double-click on a file hands its full path to the owner; in folder mode ("Select
// download folder:") it lists folders only and "Select Folder" hands over the folder
// shown. "Drives" lists the file-system roots. It never reads, opens or writes a file.
// Message thread only; each listing is read when a folder is opened.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The text shown for a drive or file-system root: its own name, or the whole path
// when it has none (the root "/").
juce::String fileDisplayName(const juce::File& f);

class LocalFileBrowserComp : public juce::Component, public juce::ListBoxModel
{
public:
    LocalFileBrowserComp();
    ~LocalFileBrowserComp() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;

    // Opens the panel at the folder (the user's home folder when it does not exist).
    void showFolder(const juce::File& folder);
    void listFolder(const juce::String& folder);
    void showDrives();

    std::function<void(const juce::String&)> onFileChosen;
    std::function<void(const juce::String&)> onFolderChosen;
    bool showingDrives = false;
    bool folderMode = false;
    juce::String currentFolder;
    std::vector<juce::File> entries;
    juce::ListBox listBox;
    juce::Label pathLabel;
    juce::TextButton upButton { "<" };
    juce::TextButton drivesButton { "Drives" };
    juce::TextButton closeButton { "X" };
    juce::TextButton selectFolderButton { "Select Folder" };
    juce::DropShadower shadower { juce::DropShadow(juce::Colours::black, 30, {}) };

private:
    void goUp();
    void refreshList();
};
