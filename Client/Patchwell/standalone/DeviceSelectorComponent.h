#pragma once
// The content of the standalone program's "Audio Output Devices" dialog: an output-only
// device chooser over a juce::AudioDeviceManager. Every choice goes straight into the
// device manager; nothing is kept here (the plug-in holder saves the manager's state).
//
//   DeviceSelectorComponent   the device type list (only with more than one type) and
//                             the settings panel of the current type; rebuilds the panel
//                             when the manager's current type changes. Its height follows
//                             its layout: 15 + (24 + 18 with a type list) + (panel + 6
//                             with a panel) + 24.
//   AudioDeviceSettingsPanel  output device list (only devices that offer a sample rate
//                             of 44100 Hz or more, plus the "<< none >>" item), "Test",
//                             the active output channels as stereo pairs (for devices with
//                             more than the minimum of 2 outputs), the sample rates of
//                             44100 Hz and up, the buffer sizes, and "Control Panel" /
//                             "Reset Device" for devices with a panel of their own.
//   ChannelSelectorListBox    one row per output pair ("Output 1 + 2"), a tick box in
//                             front; a click on the tick box, a double-click or Return
//                             toggles the pair within the minimum and maximum.
//
// The device list probes each device of the type once per scan (a panel scans when it
// is made) and asks the open device itself for its rates instead of opening it a
// second time, which a busy device would refuse and so drop from the list.
//
// Message thread only. The device manager must outlive the selector.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class DeviceSelectorComponent;

// What the selector hands to its panel, and the panel to its channel list.
struct PanelSetup
{
    juce::AudioDeviceManager* manager = nullptr;
    int minNumOutputChannels = 2;
    int maxNumOutputChannels = 2;
    bool useStereoPairs = true;
};

class AudioDeviceSettingsPanel : public juce::Component, private juce::ChangeListener
{
public:
    enum class Choice
    {
        outputDevice,
        sampleRate,
        bufferSize
    };

    class ChannelSelectorListBox : public juce::ListBox, private juce::ListBoxModel
    {
    public:
        ChannelSelectorListBox(const PanelSetup& setup, const juce::String& noItemsText);

        // The row texts from the open device's output channel names.
        void reload();
        // Switches a row's channel (or pair) within the setup's limits and applies it.
        void toggleRow(int row);
        const juce::StringArray& getItems() const noexcept { return items; }

        // Sets bit index, or clears it while more than minimum are set; a new bit beyond
        // maximum first clears the lowest set bit (when below index) or the highest.
        static void toggleChannelBit(juce::BigInteger& bits, int index, int minimum, int maximum);
        // The row text of a channel pair: "Output 1" and "Output 2" give "Output 1 + 2".
        static juce::String pairName(const juce::String& first, const juce::String& second);

        void paint(juce::Graphics&) override;

    private:
        int getNumRows() override;
        void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked(int row, const juce::MouseEvent&) override;
        void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
        void returnKeyPressed(int row) override;

        const PanelSetup setup;
        const juce::String noItemsText;
        juce::StringArray items;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelSelectorListBox)
    };

    AudioDeviceSettingsPanel(juce::AudioIODeviceType& type, const PanelSetup& setup, DeviceSelectorComponent& owner);
    ~AudioDeviceSettingsPanel() override;

    void resized() override;

    void refreshControls();
    void refreshOutputRow();
    void refreshControlPanelButton();
    void refreshResetButton();
    void refreshSampleRates(juce::AudioIODevice& device);
    void refreshBufferSizes(juce::AudioIODevice& device);
    void fillDeviceList(juce::ComboBox& list);
    int findChosenDeviceIndex() const;
    void showChosenOutput();
    void applyChoice(Choice what);
    bool openDeviceControlPanel();

    // "256 samples (5.3 ms)" at 48000 Hz.
    static juce::String bufferSizeText(int bufferSize, double sampleRate);

    // Children, for tests (null while absent).
    juce::ComboBox* getOutputDeviceList() const noexcept { return outputDeviceList.get(); }
    juce::ComboBox* getSampleRateList() const noexcept { return sampleRateList.get(); }
    juce::ComboBox* getBufferSizeList() const noexcept { return bufferSizeList.get(); }
    juce::TextButton* getTestButton() const noexcept { return testButton.get(); }
    juce::TextButton* getControlPanelButton() const noexcept { return controlPanelButton.get(); }
    juce::TextButton* getResetButton() const noexcept { return resetButton.get(); }
    ChannelSelectorListBox* getOutputChannelList() const noexcept { return outputChannelList.get(); }
    juce::Label* getOutputChannelLabel() const noexcept { return outputChannelLabel.get(); }
    juce::Component* getErrorBox() const noexcept { return errorBox.getComponent(); }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void showError(const juce::String& error);
    // Empties a list (its change action removed), or makes it with its caption.
    void prepareList(std::unique_ptr<juce::ComboBox>& list, std::unique_ptr<juce::Label>& label,
                     const juce::String& caption);
    // Whether a device of the type plays at 44100 Hz or more (probed once per scan).
    bool offersFullRate(const juce::String& name);

    juce::AudioIODeviceType& type;
    const PanelSetup setup;
    DeviceSelectorComponent& owner;

    std::unique_ptr<juce::ComboBox> outputDeviceList, sampleRateList, bufferSizeList;
    std::unique_ptr<juce::Label> outputDeviceLabel, sampleRateLabel, bufferSizeLabel, outputChannelLabel;
    std::unique_ptr<juce::TextButton> testButton, controlPanelButton, resetButton;
    std::unique_ptr<ChannelSelectorListBox> outputChannelList;
    juce::Component::SafePointer<juce::Component> errorBox;
    std::map<juce::String, bool> probed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDeviceSettingsPanel)
};

class DeviceSelectorComponent : public juce::Component, private juce::ChangeListener
{
public:
    static constexpr int itemHeight = 24;
    static constexpr int minOutputChannels = 2;

    DeviceSelectorComponent(juce::AudioDeviceManager& manager, int maxOutputChannels);
    ~DeviceSelectorComponent() override;

    void resized() override;
    void childBoundsChanged(juce::Component* child) override;

    // Shows the current type and rebuilds the panel when the type changed.
    void updateAllControls();
    // The type list's change action.
    void switchDeviceType();

    int getItemHeight() const noexcept { return itemHeight; }
    static juce::String getNoDeviceString();

    // Children, for tests (null while absent).
    juce::ComboBox* getDeviceTypeList() const noexcept { return deviceTypeList.get(); }
    AudioDeviceSettingsPanel* getSettingsPanel() const noexcept;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& deviceManager;
    std::unique_ptr<juce::ComboBox> deviceTypeList;
    std::unique_ptr<juce::Label> deviceTypeLabel;
    std::unique_ptr<juce::Component> settingsPanel;
    juce::String panelTypeName;
    const int maxOutputChannels;
    const bool useStereoPairs = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeviceSelectorComponent)
};
