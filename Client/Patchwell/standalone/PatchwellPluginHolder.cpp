/*
 * Connects the audio processor to the sound device for the standalone program, and keeps both
 * states in the settings. Audio runs from the device through the block splitter to the holder,
 * which may replace the input with silence, and on to the player that drives the processor. At
 * start the processor is made first, then the device is opened, the processor state restored and
 * playing begun; the destructor undoes this in a fixed order. When no device opens, the silent one
 * takes over and the reason is kept until it can be shown.
 */
#include "PatchwellPluginHolder.h"

#include "DeviceSelectorComponent.h"
#include "MainProcessor.h"
#include "MessageUtils.h"
#include "PatchwellProperties.h"
#include "SilentAudioDevice.h"

namespace juce
{
namespace
{
void log(const String& text)
{
    Logger::writeToLog(" " + text);
}

bool isSilentDevice(const AudioIODevice* device)
{
    return device != nullptr && device->getTypeName() == SilentAudioDevice::typeName;
}

// Whether any device type but the silent one names a device.
bool hasRealDevices(AudioDeviceManager& manager)
{
    // False asks for output names and true for input names, so a machine with nothing but a
    // microphone also counts as having sound hardware.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() != SilentAudioDevice::typeName
            && (!type->getDeviceNames(false).isEmpty() || !type->getDeviceNames(true).isEmpty()))
            return true;
    return false;
}
} // namespace

//==============================================================================
void PatchwellPluginHolder::DeviceManager::createAudioDeviceTypes(OwnedArray<AudioIODeviceType>& types)
{
    AudioDeviceManager::createAudioDeviceTypes(types);
    // Added after the platform's own types, so those stay ahead of it in the list. The array owns
    // the new type.
    types.add(new SilentAudioDeviceType());
}

//==============================================================================
void PatchwellPluginHolder::CallbackMaxSizeEnforcer::audioDeviceAboutToStart(AudioIODevice* device)
{
    // The pointer arrays get their size here, before the first block, so that the audio callback
    // only overwrites entries and never allocates.
    maximumSize = device->getCurrentBufferSizeSamples();
    storedInputs.resize((size_t) device->getActiveInputChannels().countNumberOfSetBits());
    storedOutputs.resize((size_t) device->getActiveOutputChannels().countNumberOfSetBits());
    inner.audioDeviceAboutToStart(device);
}

void PatchwellPluginHolder::CallbackMaxSizeEnforcer::audioDeviceIOCallbackWithContext(
    const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
    const AudioIODeviceCallbackContext& context)
{
    if (numSamples <= 0)
        return;

    // Without a usable announced size there is nothing to split by: the block passes
    // whole (a split by 0 would never end).
    if (maximumSize < 1)
    {
        inner.audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, numSamples, context);
        return;
    }

    // A device that hands over more channels than it announced gets only the announced ones.
    const int ins = jmin(numInputs, (int) storedInputs.size());
    const int outs = jmin(numOutputs, (int) storedOutputs.size());

    for (int pos = 0; pos < numSamples;)
    {
        // With a maximum of 512, a block of 1100 samples goes on as 512, 512 and 76. The last part
        // is shorter, so the inner callback must accept any length up to the maximum.
        const int n = jmin(maximumSize, numSamples - pos);
        // Only the pointers move forward; the samples stay in the device's own buffers, and the
        // inner callback writes its output straight into them.
        for (int i = 0; i < ins; ++i)
            storedInputs[(size_t) i] = inputs[i] + pos;
        for (int i = 0; i < outs; ++i)
            storedOutputs[(size_t) i] = outputs[i] + pos;
        inner.audioDeviceIOCallbackWithContext(storedInputs.data(), ins, storedOutputs.data(), outs, n, context);
        pos += n;
    }
}

void PatchwellPluginHolder::CallbackMaxSizeEnforcer::audioDeviceStopped()
{
    inner.audioDeviceStopped();
}

//==============================================================================
PatchwellPluginHolder::SettingsComponent::SettingsComponent(PatchwellPluginHolder& o, AudioDeviceManager& manager,
                                                            int maxOutputs)
    : owner(o), selector(std::make_unique<DeviceSelectorComponent>(manager, maxOutputs))
{
    setOpaque(true);
    addAndMakeVisible(*selector);
}

PatchwellPluginHolder::SettingsComponent::~SettingsComponent() = default;

void PatchwellPluginHolder::SettingsComponent::paint(Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(ResizableWindow::backgroundColourId));
}

void PatchwellPluginHolder::SettingsComponent::resized()
{
    selector->setBounds(0, 10, getWidth(), getHeight());
}

void PatchwellPluginHolder::SettingsComponent::childBoundsChanged(Component* child)
{
    // The selector changes its own height when its panel is rebuilt, and this is how the dialog's
    // content follows it.
    if (child == selector.get())
        applyRecommendedSize();
}

void PatchwellPluginHolder::SettingsComponent::applyRecommendedSize()
{
    const int itemHeight = DeviceSelectorComponent::itemHeight;
    // With inputs and outputs both in use this adds 24 + 12 = 36 pixels below the selector's
    // height, otherwise nothing. The width stays as it is.
    const int extra = owner.processorHasPotentialFeedbackLoop ? itemHeight + itemHeight / 2 : 0;
    setSize(getWidth(), selector->getHeight() + extra);
}

//==============================================================================
PatchwellPluginHolder::PatchwellPluginHolder(PropertySet* s, const String& preferredDefaultDeviceName,
                                             const Array<ChannelConfig>& configs)
    : PatchwellPluginHolder(s, preferredDefaultDeviceName, configs,
                            [] { return std::unique_ptr<AudioProcessor>(std::make_unique<MainProcessor>()); })
{
}

PatchwellPluginHolder::PatchwellPluginHolder(PropertySet* s, const String& preferredDefaultDeviceName,
                                             const Array<ChannelConfig>& configs, ProcessorFactory factory)
    : settings(s), makeProcessor(std::move(factory)), channelConfigurations(configs)
{
    // The listener goes on before the value is set, since a Value reports a change only to
    // listeners it already has. valueChanged then copies the value for the audio thread.
    shouldMuteInput.addListener(this);
    shouldMuteInput = true;

    // The processor must exist before init, which restores its state and hands it to the player.
    // Without channel configurations its main bus also decides whether audio input is opened.
    createPlugin();

    int inChannels = 0;
    if (!channelConfigurations.isEmpty())
        inChannels = channelConfigurations[0].numIns;
    else if (processor != nullptr)
        inChannels = processor->getMainBusNumInputChannels();

    init(inChannels > 0, preferredDefaultDeviceName);
}

PatchwellPluginHolder::~PatchwellPluginHolder()
{
    // Anything still showing over the device manager goes before it.
    closeAudioSettingsDialog();
    delete problemBox.getComponent();

    // The player has to let go of the processor before it is deleted. The device state is saved
    // while the manager still holds its setup, and the two callbacks come off last because they
    // point at members of this object.
    stopPlaying();
    processor.reset();
    saveAudioDeviceState();

    deviceManager.removeMidiInputDeviceCallback({}, &player);
    deviceManager.removeAudioCallback(&maxSizeEnforcer);
}

void PatchwellPluginHolder::createPlugin()
{
    PluginHostType::jucePlugInClientCurrentWrapperType = AudioProcessor::wrapperType_Standalone;
    // The AudioProcessor constructor reads this type, so it is set just before the factory runs
    // and put back right after, or a processor made later would take it over.
    AudioProcessor::setTypeOfNextNewPlugin(AudioProcessor::wrapperType_Standalone);
    processor = makeProcessor();
    AudioProcessor::setTypeOfNextNewPlugin(AudioProcessor::wrapperType_Undefined);

    processor->disableNonMainBuses();
    // Provisional values, so that the processor has a valid rate and block size before a device is
    // open; the player passes on the real ones.
    processor->setRateAndBufferSizeDetails(44100.0, 512);

    int ins = 0, outs = 0;
    if (!channelConfigurations.isEmpty())
    {
        ins = channelConfigurations[0].numIns;
        outs = channelConfigurations[0].numOuts;
    }
    else
    {
        ins = processor->getMainBusNumInputChannels();
        outs = processor->getMainBusNumOutputChannels();
    }
    processorHasPotentialFeedbackLoop = ins > 0 && outs > 0;
}

void PatchwellPluginHolder::deletePlugin()
{
    // The player keeps a plain pointer to the processor, so it is cleared before the object goes.
    stopPlaying();
    processor.reset();
}

void PatchwellPluginHolder::init(bool enableAudioInput, const String& preferredDefaultDeviceName)
{
    // The callbacks are registered before a device opens, so they hear of its start. The processor
    // state is restored before startPlaying, so the first processed block already uses it.
    deviceManager.addAudioCallback(&maxSizeEnforcer);
    deviceManager.addMidiInputDeviceCallback({}, &player);
    reloadAudioDeviceState(enableAudioInput, preferredDefaultDeviceName);
    reloadPluginState();
    startPlaying();
}

void PatchwellPluginHolder::reloadAudioDeviceState(bool enableAudioInput, const String& preferredDefaultDeviceName)
{
    std::unique_ptr<XmlElement> savedState;
    if (settings != nullptr)
    {
        savedState = parseXmlFromOutside(settings->getValue(audioSetupKey));
        // Without a stored value the input starts muted.
        shouldMuteInput.setValue(settings->getBoolValue(muteInputKey, true));
    }

    int ins = 0, outs = 0;
    if (!channelConfigurations.isEmpty())
    {
        ins = channelConfigurations[0].numIns;
        outs = channelConfigurations[0].numOuts;
    }
    else if (processor != nullptr)
    {
        ins = processor->getMainBusNumInputChannels();
        outs = processor->getMainBusNumOutputChannels();
    }
    // A MIDI effect may have no audio channels, yet it is driven by the audio callback. Asking for
    // one output gets a device opened for it.
    if (ins == 0 && outs == 0 && processor != nullptr && processor->isMidiEffect())
        outs = 1;

    // Stored XML with another root tag is handled like no stored state at all.
    const auto* state = savedState != nullptr && savedState->hasTagName("DEVICESETUP") ? savedState.get() : nullptr;
    const int inputs = enableAudioInput ? ins : 0;
    String error;
    if (state != nullptr)
    {
        // The saved device first; when it does not open, the default one, and the user
        // hears of it.
        error = deviceManager.initialise(inputs, outs, state, false, preferredDefaultDeviceName, nullptr);
        if (error.isNotEmpty())
        {
            // A saved setup may carry a separate output name or one name for both directions; the
            // second is used when the first is missing.
            auto name = state->getStringAttribute("audioOutputDeviceName");
            if (name.isEmpty())
                name = state->getStringAttribute("audioDeviceName");
            deviceProblem = "the saved device \"" + name + "\" did not open: " + error.trim();
            log("audio device, error: " + deviceProblem.replaceCharacters("\r\n", "  "));
            error = deviceManager.initialise(inputs, outs, nullptr, false, preferredDefaultDeviceName, nullptr);
        }
    }
    else
    {
        error = deviceManager.initialise(inputs, outs, nullptr, true, preferredDefaultDeviceName, nullptr);
    }

    // The open device decides here, not the error text: the manager can return no error and still
    // have nothing open, and then the general message stands in.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        openFallbackDevice(error.isNotEmpty() ? error : String("no audio device could be opened"));
    logDeviceInUse();
}

void PatchwellPluginHolder::openFallbackDevice(const String& error)
{
    if (hasRealDevices(deviceManager))
    {
        // A message about the saved device, set earlier, is kept because it says more than the
        // later error. Without any hardware only the log is written, so the user gets no warning
        // box at each start.
        if (deviceProblem.isEmpty())
            deviceProblem = error.trim();
        log("audio device, error: " + error.replaceCharacters("\r\n", "  "));
    }
    else
    {
        log("audio device: no sound hardware found");
    }

    // Not a choice of the user's: the next start tries the default device again.
    deviceManager.setCurrentAudioDeviceType(SilentAudioDevice::typeName, false);
    // Switching the type does not by itself guarantee an open device, so the silent one is then
    // asked for by name, with its default channels. This too is passed as not chosen by the user.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = SilentAudioDevice::deviceName;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        const auto silentError = deviceManager.setAudioDeviceSetup(setup, false);
        if (silentError.isNotEmpty())
            log("audio device, error: " + silentError);
    }
}

void PatchwellPluginHolder::logDeviceInUse()
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        log("audio device: " + device->getTypeName() + " / " + device->getName() + ", "
            + String(roundToInt(device->getCurrentSampleRate())) + " Hz, "
            + String(device->getCurrentBufferSizeSamples()) + " samples"
            + (isSilentDevice(device) ? " (silent: nothing is played)" : ""));
    else
        log("audio device: none open");
}

void PatchwellPluginHolder::reportDeviceProblem()
{
    if (deviceProblem.isEmpty() || problemBox != nullptr)
        return;

    auto text = "The audio device could not be opened:\n\n" + deviceProblem.trim();
    if (isSilentDevice(deviceManager.getCurrentAudioDevice()))
        text << "\n\nPatchwell runs on the silent device and plays nothing. Choose a device under \"Output Device...\".";
    // Cleared once the text is built, so each problem is shown a single time. The box deletes
    // itself when dismissed, and problemBox turns null with it.
    deviceProblem.clear();

    auto* box = new AlertWindow("Audio device", text, MessageBoxIconType::WarningIcon);
    box->addButton("OK", 1, KeyPress(KeyPress::returnKey));
    problemBox = box;
    box->enterModalState(true, nullptr, true);
}

void PatchwellPluginHolder::reloadPluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    MemoryBlock data;
    // State that cannot be decoded, or that is empty, leaves the processor as it was constructed.
    if (PatchwellProperties::decodeState(settings->getValue(filterStateKey), data) && data.getSize() > 0)
        processor->setStateInformation(data.getData(), (int) data.getSize());
}

void PatchwellPluginHolder::savePluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    MemoryBlock data;
    processor->getStateInformation(data);
    settings->setValue(filterStateKey, data.toBase64Encoding());
}

void PatchwellPluginHolder::saveAudioDeviceState()
{
    if (settings == nullptr)
        return;

    // The XML describes the last explicit choice and is null without one. The silent fallback is
    // set as not chosen, so it does not end up here as the user's device.
    auto xml = deviceManager.createStateXml();
    settings->setValue(audioSetupKey, xml.get());
    settings->setValue(muteInputKey, (bool) shouldMuteInput.getValue());
}

void PatchwellPluginHolder::startPlaying()
{
    player.setProcessor(processor.get());
}

void PatchwellPluginHolder::stopPlaying()
{
    player.setProcessor(nullptr);
}

void PatchwellPluginHolder::showAudioSettingsDialog()
{
    // One dialog at a time: a second request brings the open one forward. The pointer turns null
    // when the dialog is deleted, so the next request makes a new one.
    if (dialog != nullptr)
    {
        dialog->toFront(true);
        return;
    }

    int maxOutputs = channelConfigurations.isEmpty() ? 0 : jmax(0, (int) channelConfigurations[0].numOuts);
    if (processor != nullptr)
        if (auto* bus = processor->getBus(false, 0))
            maxOutputs = jmax(0, bus->getDefaultLayout().size());

    auto content = std::make_unique<SettingsComponent>(*this, deviceManager, maxOutputs);
    // The first call sets the width of 500 and lays the selector out; the next one replaces the
    // height of 550 with what the selector needs.
    content->setSize(500, 550);
    content->applyRecommendedSize();

    DialogWindow::LaunchOptions options;
    options.dialogTitle = TRANS("Audio Output Devices");
    options.dialogBackgroundColour = content->getLookAndFeel().findColour(ResizableWindow::backgroundColourId);
    // Ownership passes to the dialog here, so content is null from this line on and its colour has
    // to be read above.
    options.content.setOwned(content.release());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;
    dialog = options.launchAsync();
}

void PatchwellPluginHolder::closeAudioSettingsDialog()
{
    if (auto* open = dialog.getComponent())
    {
        dialog = nullptr;
        delete open;
    }
}

//==============================================================================
void PatchwellPluginHolder::audioDeviceAboutToStart(AudioIODevice* device)
{
    // One silent channel per active input, as long as the announced block, made here so that
    // muting needs no allocation in the audio callback.
    emptyBuffer.setSize(device->getActiveInputChannels().countNumberOfSetBits(), device->getCurrentBufferSizeSamples());
    emptyBuffer.clear();
    player.audioDeviceAboutToStart(device);
    player.setMidiOutput(deviceManager.getDefaultMidiOutput());
}

void PatchwellPluginHolder::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                             float* const* outputs, int numOutputs, int numSamples,
                                                             const AudioIODeviceCallbackContext& context)
{
    if (muteInput.load())
    {
        // With 2 inputs and 512 samples announced, a block of 512 or fewer gets the silent
        // channels in place of the real ones and numInputs stays 2, so the processor sees the same
        // channel count muted or not.
        if (numSamples <= emptyBuffer.getNumSamples() && numInputs <= emptyBuffer.getNumChannels())
        {
            emptyBuffer.clear();
            inputs = emptyBuffer.getArrayOfReadPointers();
        }
        else
        {
            // A block longer than the device announced (it passed the splitter whole):
            // no input channels at all, which the player turns into silence.
            numInputs = 0;
        }
    }
    player.audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, numSamples, context);
}

void PatchwellPluginHolder::audioDeviceStopped()
{
    // The MIDI output is detached before the player stops, the reverse of the order at the start.
    player.setMidiOutput(nullptr);
    player.audioDeviceStopped();
    emptyBuffer.setSize(0, 0);
}

void PatchwellPluginHolder::valueChanged(Value& value)
{
    // Copies the message thread's Value into the flag that the audio callback loads, so the
    // callback never touches the Value itself.
    muteInput = (bool) value.getValue();
}
} // namespace juce
