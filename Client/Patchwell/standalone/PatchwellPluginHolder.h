#pragma once
// PatchwellPluginHolder: the standalone program's bond between MainProcessor and an
// audio device. It makes the one processor (as a Standalone build), opens the device
// through its device manager, runs the processor on the device's thread through a
// processor player, feeds it silence instead of the device input while the input is
// muted (the default), splits device blocks longer than the size the device announced,
// keeps the processor state and the device setup in the properties file and opens the
// "Audio Output Devices" dialog.
//
// Device types: the platform's own, then "Silent" (SilentAudioDevice.h). When no real
// device opens at start, the silent device plays instead; the log names the device in
// use (" audio device: <type> / <name>, <rate> Hz, <size> samples"), and a device that
// failed to open is logged and reported in a message box once the window is up.
//
// Properties-file keys (the settings given at construction, possibly none):
//   "filterState"      the processor state as base-64 text (savePluginState)
//   "audioSetup"       the device manager's chosen setup, XML "DEVICESETUP" (at destruction)
//   "shouldMuteInput"  "1" or "0" (at destruction; read at start, default on)
//
// Construction, the state operations, the dialog and destruction run on the message
// thread; the audio callbacks on the device's thread allocate nothing.
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace juce
{
class PatchwellPluginHolder : public AudioIODeviceCallback, private Value::Listener
{
public:
    struct ChannelConfig
    {
        short numIns = 0;
        short numOuts = 0;
    };

    // The device manager of the program: the platform's types, then the silent one.
    class DeviceManager : public AudioDeviceManager
    {
    public:
        void createAudioDeviceTypes(OwnedArray<AudioIODeviceType>& types) override;
    };

    // Splits device blocks into blocks no longer than the size the device announced
    // when it started. An announced size below 1 gives no split: blocks pass whole.
    class CallbackMaxSizeEnforcer : public AudioIODeviceCallback
    {
    public:
        explicit CallbackMaxSizeEnforcer(AudioIODeviceCallback& inner) : inner(inner) {}

        void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                              int numOutputs, int numSamples,
                                              const AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart(AudioIODevice* device) override;
        void audioDeviceStopped() override;

    private:
        AudioIODeviceCallback& inner;
        int maximumSize = 0;
        std::vector<const float*> storedInputs;
        std::vector<float*> storedOutputs;
    };

    // The dialog's content: the device selector 10 pixels below its top edge, and 36
    // pixels to spare below it when the processor could feed back.
    class SettingsComponent : public Component
    {
    public:
        SettingsComponent(PatchwellPluginHolder& owner, AudioDeviceManager& manager, int maxOutputs);
        ~SettingsComponent() override;

        void paint(Graphics&) override;
        void resized() override;
        void childBoundsChanged(Component* child) override;

        Component& getSelector() noexcept { return *selector; }
        // The selector's height plus, when the processor could feed back, 36 pixels.
        void applyRecommendedSize();

    private:
        PatchwellPluginHolder& owner;
        std::unique_ptr<Component> selector;
    };

    static constexpr const char* filterStateKey = "filterState";
    static constexpr const char* audioSetupKey = "audioSetup";
    static constexpr const char* muteInputKey = "shouldMuteInput";

    // Makes the processor; the program's makes a MainProcessor.
    using ProcessorFactory = std::function<std::unique_ptr<AudioProcessor>()>;

    PatchwellPluginHolder(PropertySet* settings, const String& preferredDefaultDeviceName,
                          const Array<ChannelConfig>& channelConfigurations);
    // The same with another processor (tests).
    PatchwellPluginHolder(PropertySet* settings, const String& preferredDefaultDeviceName,
                          const Array<ChannelConfig>& channelConfigurations, ProcessorFactory makeProcessor);
    ~PatchwellPluginHolder() override;

    virtual void createPlugin();
    virtual void deletePlugin();

    void init(bool enableAudioInput, const String& preferredDefaultDeviceName);
    void reloadAudioDeviceState(bool enableAudioInput, const String& preferredDefaultDeviceName);
    void saveAudioDeviceState();
    void reloadPluginState();
    void savePluginState();

    void startPlaying();
    void stopPlaying();

    // Opens the "Audio Output Devices" dialog (asynchronous, modal).
    void showAudioSettingsDialog();
    // Deletes the dialog if it is still open (before its device manager goes).
    void closeAudioSettingsDialog();
    // Shows, once, why no device or only the silent one opened at start (message box).
    void reportDeviceProblem();

    PropertySet* getSettings() const noexcept { return settings; }
    AudioProcessor* getProcessor() const noexcept { return processor.get(); }
    AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    Component* getSettingsDialog() const noexcept { return dialog.getComponent(); }
    bool isInputMuted() const noexcept { return muteInput.load(); }
    // The text of a failed device start, empty when the first choice opened.
    const String& getDeviceProblem() const noexcept { return deviceProblem; }

    // AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    void valueChanged(Value& value) override;
    void openFallbackDevice(const String& error);
    void logDeviceInUse();

    PropertySet* settings = nullptr;
    ProcessorFactory makeProcessor;
    std::unique_ptr<AudioProcessor> processor;
    DeviceManager deviceManager;
    AudioProcessorPlayer player;
    Array<ChannelConfig> channelConfigurations;
    bool processorHasPotentialFeedbackLoop = true;
    std::atomic<bool> muteInput { true };
    Value shouldMuteInput;
    AudioBuffer<float> emptyBuffer;
    CallbackMaxSizeEnforcer maxSizeEnforcer { *this };

    Component::SafePointer<Component> dialog;
    Component::SafePointer<Component> problemBox;
    String deviceProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchwellPluginHolder)
};
} // namespace juce
