/*
 * Lets the user pick the audio device type, the output device, its channels, sample rate and
 * buffer size, with the AudioDeviceManager as the holder of the settings. DeviceSelectorComponent
 * shows the type list and builds an AudioDeviceSettingsPanel for the current type, replacing it
 * when the type changes. A choice in the panel reads the manager's setup, alters it and hands it
 * back; the manager's change message then makes both components refresh their controls. Layout
 * runs the other way: the panel works out its own height, and the outer component places it and
 * sizes itself to fit.
 */
#include "DeviceSelectorComponent.h"

namespace
{
// Sample rates below this are left out of the rate list, and a device whose highest rate is below
// it is left out of the device list.
constexpr double lowestOfferedRate = 44100.0;

int lowestChildBottom(const juce::Component& c)
{
    int y = 0;
    for (auto* child : c.getChildren())
        y = juce::jmax(y, child->getBottom());
    return y;
}
} // namespace

//==============================================================================
AudioDeviceSettingsPanel::ChannelSelectorListBox::ChannelSelectorListBox(const PanelSetup& s, const juce::String& text)
    : juce::ListBox({}, nullptr), setup(s), noItemsText(text)
{
    reload();
    setModel(this);
    setOutlineThickness(1);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::reload()
{
    items.clear();
    if (auto* device = setup.manager->getCurrentAudioDevice())
        items = device->getOutputChannelNames();

    if (setup.useStereoPairs)
    {
        // Row r stands for channels 2r and 2r + 1, which toggleRow and paintListBoxItem rely on.
        // An odd last channel gets a row under its own name, so five channels give three rows.
        juce::StringArray pairs;
        for (int i = 0; i < items.size(); i += 2)
        {
            if (i + 1 < items.size())
                pairs.add(pairName(items[i], items[i + 1]));
            else
                pairs.add(items[i].trim());
        }
        items = pairs;
    }

    updateContent();
    repaint();
}

// Joins two names, writing their shared start once: "Output 1" and "Output 2" become "Output 1 +
// 2", while "Left" and "Right" share nothing and become "Left + Right".
juce::String AudioDeviceSettingsPanel::ChannelSelectorListBox::pairName(const juce::String& first,
                                                                       const juce::String& second)
{
    juce::String common;
    for (int j = 0; j < first.length(); ++j)
        if (first.substring(0, j).equalsIgnoreCase(second.substring(0, j)))
            common = first.substring(0, j);

    // Split only at a space: "Input 11" and "Input 12" give "Input 11 + 12", not "+ 2".
    while (common.isNotEmpty() && !juce::CharacterFunctions::isWhitespace(common.getLastCharacter()))
        common = common.dropLastCharacters(1);

    return first.trim() + " + " + second.substring(common.length()).trim();
}

// Flips one bit within limits: clearing is refused when the count is at the minimum, and setting
// at the maximum gives up another bit first.
void AudioDeviceSettingsPanel::ChannelSelectorListBox::toggleChannelBit(juce::BigInteger& bits, int index, int minimum,
                                                                       int maximum)
{
    const int n = bits.countNumberOfSetBits();
    if (bits[index])
    {
        if (n > minimum)
            bits.setBit(index, false);
        return;
    }
    if (n >= maximum)
    {
        // With a maximum of 2 and bits 0 and 1 set, choosing 4 clears 0 and leaves 1 and 4. With 4
        // and 5 set, choosing 1 finds no set bit below it, so 5 goes and 1 and 4 remain.
        const int lowest = bits.findNextSetBit(0);
        bits.clearBit(lowest >= 0 && lowest < index ? lowest : bits.getHighestBit());
    }
    bits.setBit(index, true);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::toggleRow(int row)
{
    if (!juce::isPositiveAndBelow(row, items.size()))
        return;

    auto config = setup.manager->getAudioDeviceSetup();
    // While this flag is set the manager picks the channels itself, and the mask edited below
    // would have no effect.
    config.useDefaultOutputChannels = false;

    if (setup.useStereoPairs)
    {
        // Channels are folded into pairs, toggled, and spread out again. A pair counts as on if
        // either channel is, so a lone channel 2 comes back as 2 and 3. The limits are halved to
        // match: a maximum of 2 channels is one pair, and choosing row 0 while row 1 is on moves
        // the output from channels 2 and 3 to 0 and 1.
        juce::BigInteger pairs;
        for (int i = 0; i < 256; i += 2)
            pairs.setBit(i / 2, config.outputChannels[i] || config.outputChannels[i + 1]);
        toggleChannelBit(pairs, row, setup.minNumOutputChannels / 2, setup.maxNumOutputChannels / 2);
        for (int i = 0; i < 256; ++i)
            config.outputChannels.setBit(i, pairs[i / 2]);
    }
    else
    {
        toggleChannelBit(config.outputChannels, row, setup.minNumOutputChannels, setup.maxNumOutputChannels);
    }

    // A refused toggle is not reported; the next change message shows what holds.
    setup.manager->setAudioDeviceSetup(config, true);
}

int AudioDeviceSettingsPanel::ChannelSelectorListBox::getNumRows()
{
    return items.size();
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::paintListBoxItem(int row, juce::Graphics& g, int width,
                                                                       int height, bool)
{
    if (!juce::isPositiveAndBelow(row, items.size()))
        return;

    g.fillAll(findColour(juce::ListBox::backgroundColourId));

    // Read from the manager for each painted row instead of being kept here, so the tick shows the
    // setup in force even after a refused change.
    const auto config = setup.manager->getAudioDeviceSetup();
    const bool enabled = setup.useStereoPairs
                             ? (config.outputChannels[row * 2] || config.outputChannels[row * 2 + 1])
                             : config.outputChannels[row];

    // The tick box lies within the first getRowHeight() pixels, the same strip that
    // listBoxItemClicked tests; change both together.
    const int x = getRowHeight();
    const float tick = 0.75f * (float) height;
    getLookAndFeel().drawTickBox(g, *this, (float) x - tick, ((float) height - tick) * 0.5f, tick, tick, enabled, true,
                                 true, false);

    const juce::Rectangle<float> area((float) (x + 5), 0.0f, (float) (width - x - 5), (float) height);
    juce::AttributedString text;
    text.setText(items[row]);
    text.setFont(juce::Font(0.6f * area.getHeight()));
    text.setColour(findColour(juce::ListBox::textColourId, true).withMultipliedAlpha(enabled ? 1.0f : 0.6f));
    text.setJustification(juce::Justification::centredLeft);
    text.setWordWrap(juce::AttributedString::none);
    juce::TextLayout layout;
    layout.createLayout(text, area.getWidth());
    layout.draw(g, area);
}

// A click toggles the channel when it lands in the tick box strip and just selects the row
// elsewhere, where it takes a double click or Return to toggle.
void AudioDeviceSettingsPanel::ChannelSelectorListBox::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    selectRow(row);
    if (e.x < getRowHeight())
        toggleRow(row);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    toggleRow(row);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::returnKeyPressed(int row)
{
    toggleRow(row);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::paint(juce::Graphics& g)
{
    juce::ListBox::paint(g);
    if (items.isEmpty())
    {
        g.setColour(juce::Colour::fromRGB(128, 128, 128));
        g.setFont(juce::Font(0.5f * (float) getRowHeight()));
        g.drawText(noItemsText, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
    }
}

//==============================================================================
AudioDeviceSettingsPanel::AudioDeviceSettingsPanel(juce::AudioIODeviceType& t, const PanelSetup& s,
                                                   DeviceSelectorComponent& o)
    : type(t), setup(s), owner(o)
{
    // A type has to be scanned before it can be asked for device names, and refreshControls below
    // asks for them.
    type.scanForDevices();
    setup.manager->addChangeListener(this);
    refreshControls();
}

AudioDeviceSettingsPanel::~AudioDeviceSettingsPanel()
{
    setup.manager->removeChangeListener(this);
    delete errorBox.getComponent();
}

// 512 samples at 48000 Hz read "512 samples (10.7 ms)". sampleRate must not be 0;
// refreshBufferSizes sees to that.
juce::String AudioDeviceSettingsPanel::bufferSizeText(int bufferSize, double sampleRate)
{
    return juce::String(bufferSize) + " samples (" + juce::String(bufferSize * 1000.0 / sampleRate, 1) + " ms)";
}

void AudioDeviceSettingsPanel::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refreshControls();
}

// Brings the panel in line with the manager, on construction and on its change messages. Lists
// that still apply are reused and refilled, and those without a purpose are deleted, so resized
// has to cope with null controls.
void AudioDeviceSettingsPanel::refreshControls()
{
    refreshOutputRow();
    refreshControlPanelButton();
    refreshResetButton();

    if (auto* device = setup.manager->getCurrentAudioDevice())
    {
        // The channel list appears when there is something to choose: with a minimum of 2, a
        // device with two outputs gets none and one with four does.
        if (setup.maxNumOutputChannels >= 1 && setup.minNumOutputChannels < device->getOutputChannelNames().size())
        {
            if (outputChannelList == nullptr)
            {
                outputChannelList = std::make_unique<ChannelSelectorListBox>(setup, TRANS("(no audio output channels found)"));
                addAndMakeVisible(*outputChannelList);
                outputChannelLabel = std::make_unique<juce::Label>(juce::String(), TRANS("Active output channels:"));
                outputChannelLabel->setJustificationType(juce::Justification::centredRight);
                outputChannelLabel->attachToComponent(outputChannelList.get(), true);
            }
            outputChannelList->reload();
        }
        else
        {
            outputChannelLabel.reset();
            outputChannelList.reset();
        }

        refreshSampleRates(*device);
        refreshBufferSizes(*device);
    }
    else
    {
        outputChannelLabel.reset();
        outputChannelList.reset();
        sampleRateLabel.reset();
        sampleRateList.reset();
        bufferSizeLabel.reset();
        bufferSizeList.reset();
        if (outputDeviceList != nullptr)
            outputDeviceList->setSelectedId(-1, juce::dontSendNotification);
    }

    sendLookAndFeelChange();
    resized();
    setSize(getWidth(), lowestChildBottom(*this) + 4);
}

void AudioDeviceSettingsPanel::refreshOutputRow()
{
    // No outputs are wanted and the type keeps inputs and outputs apart, so no device row is made.
    // A type with combined devices still gets one, labelled "Device:".
    if (setup.maxNumOutputChannels <= 0 && type.hasSeparateInputsAndOutputs())
    {
        showChosenOutput();
        return;
    }

    if (outputDeviceList == nullptr)
    {
        outputDeviceList = std::make_unique<juce::ComboBox>();
        outputDeviceList->onChange = [this] { applyChoice(Choice::outputDevice); };
        addAndMakeVisible(*outputDeviceList);
        outputDeviceLabel = std::make_unique<juce::Label>(
            juce::String(), type.hasSeparateInputsAndOutputs() ? TRANS("Output:") : TRANS("Device:"));
        outputDeviceLabel->attachToComponent(outputDeviceList.get(), true);

        if (setup.maxNumOutputChannels > 0)
        {
            testButton = std::make_unique<juce::TextButton>(TRANS("Test"), TRANS("Plays a test tone"));
            addAndMakeVisible(*testButton);
            testButton->onClick = [this] { setup.manager->playTestSound(); };
        }
    }

    fillDeviceList(*outputDeviceList);
    showChosenOutput();
}

// Decides whether a device goes on the list. One with the rates 8000 and 16000 is left out, one
// with 16000 and 44100 is kept, and one that reports no rates is left out.
bool AudioDeviceSettingsPanel::offersFullRate(const juce::String& name)
{
    const auto fullRate = [](const juce::Array<double>& rates) {
        double highest = 0.0;
        for (auto r : rates)
            highest = juce::jmax(highest, r);
        return !rates.isEmpty() && highest >= lowestOfferedRate;
    };

    // The open device answers for itself: opening it again for a probe would find it busy.
    if (auto* open = setup.manager->getCurrentAudioDevice())
        if (open->getTypeName() == type.getTypeName() && open->getName() == name)
            return fullRate(open->getAvailableSampleRates());

    // fillDeviceList asks about the names at each refresh, and an answer may need a new device
    // object, so it is remembered per name. A refusal is remembered as well, so such a device
    // isn't tried again.
    if (auto known = probed.find(name); known != probed.end())
        return known->second;

    // A name the type cannot make a device for has nothing to offer.
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice(name, name));
    const bool ok = device != nullptr && fullRate(device->getAvailableSampleRates());
    probed[name] = ok;
    return ok;
}

// Item ids are the position in the type's full name list plus 1, not the position in the box: if
// the second of three names is left out, the third still has id 3. showChosenOutput counts on
// this. The entry for no device has id -1, since a ComboBox reserves 0 for nothing selected.
void AudioDeviceSettingsPanel::fillDeviceList(juce::ComboBox& list)
{
    const auto names = type.getDeviceNames(false);
    // Silent, because a notification would reach applyChoice and set the device during a mere
    // refresh.
    list.clear(juce::dontSendNotification);

    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty() && offersFullRate(names[i]))
            list.addItem(names[i], i + 1);

    list.addItem(DeviceSelectorComponent::getNoDeviceString(), -1);
    list.setSelectedId(-1, juce::dontSendNotification);
}

int AudioDeviceSettingsPanel::findChosenDeviceIndex() const
{
    return type.getDeviceNames(false).indexOf(setup.manager->getAudioDeviceSetup().outputDeviceName, false);
}

void AudioDeviceSettingsPanel::showChosenOutput()
{
    const int index = findChosenDeviceIndex();
    if (outputDeviceList != nullptr)
        outputDeviceList->setSelectedId(index < 0 ? -1 : index + 1, juce::dontSendNotification);
    if (testButton != nullptr)
        testButton->setEnabled(index >= 0);
}

void AudioDeviceSettingsPanel::refreshControlPanelButton()
{
    controlPanelButton.reset();
    auto* device = setup.manager->getCurrentAudioDevice();
    if (device != nullptr && device->hasControlPanel())
    {
        controlPanelButton = std::make_unique<juce::TextButton>(TRANS("Control Panel"),
                                                                TRANS("Opens the device's own control panel"));
        addAndMakeVisible(*controlPanelButton);
        controlPanelButton->onClick = [this] {
            if (openDeviceControlPanel())
            {
                // When the device's panel reports true, the device is closed and started again so
                // that it runs with the changed settings.
                setup.manager->closeAudioDevice();
                setup.manager->restartLastAudioDevice();
                if (auto* top = getTopLevelComponent())
                    top->toFront(true);
            }
        };
    }
    resized();
}

// Present for devices that have a control panel, and kept across refreshes: its handler goes
// through the manager, so it serves whichever device was opened last.
void AudioDeviceSettingsPanel::refreshResetButton()
{
    auto* device = setup.manager->getCurrentAudioDevice();
    if (device != nullptr && device->hasControlPanel())
    {
        if (resetButton == nullptr)
        {
            resetButton = std::make_unique<juce::TextButton>(
                TRANS("Reset Device"),
                TRANS("Resets the audio interface - sometimes needed after changing a device's properties in its "
                      "custom control panel"));
            addAndMakeVisible(*resetButton);
            resetButton->onClick = [this] {
                setup.manager->closeAudioDevice();
                setup.manager->restartLastAudioDevice();
            };
            resized();
        }
        return;
    }
    resetButton.reset();
}

bool AudioDeviceSettingsPanel::openDeviceControlPanel()
{
    auto* device = setup.manager->getCurrentAudioDevice();
    if (device == nullptr)
        return false;

    // While the device's own panel is open, a modal window of ours keeps input away
    // from the program's windows.
    juce::Component blocker;
    blocker.setOpaque(true);
    blocker.addToDesktop(0);
    // The modal state lasts as long as blocker, a local object: its destructor ends it once
    // showControlPanel has returned.
    blocker.enterModalState(true);
    return device->showControlPanel();
}

// Gives the caller an empty list, new or reused, without a handler. The caller fills it and then
// has to set onChange, or choices would have no effect.
void AudioDeviceSettingsPanel::prepareList(std::unique_ptr<juce::ComboBox>& list, std::unique_ptr<juce::Label>& label,
                                           const juce::String& caption)
{
    if (list != nullptr)
    {
        list->clear();
        list->onChange = nullptr;
        return;
    }
    list = std::make_unique<juce::ComboBox>();
    addAndMakeVisible(*list);
    label = std::make_unique<juce::Label>(juce::String(), caption);
    label->attachToComponent(list.get(), true);
}

void AudioDeviceSettingsPanel::refreshSampleRates(juce::AudioIODevice& device)
{
    prepareList(sampleRateList, sampleRateLabel, TRANS("Sample rate:"));

    for (auto rate : device.getAvailableSampleRates())
    {
        const int n = juce::roundToInt(rate);
        if (n >= (int) lowestOfferedRate)
            sampleRateList->addItem(juce::String(n) + " Hz", n);
    }
    // If the text equals an item's, that item becomes selected. A current rate that isn't listed,
    // such as 32000 Hz, is shown as plain text with id 0, which applyChoice ignores.
    sampleRateList->setText(juce::String(juce::roundToInt(device.getCurrentSampleRate())) + " Hz",
                            juce::dontSendNotification);
    sampleRateList->onChange = [this] { applyChoice(Choice::sampleRate); };
}

void AudioDeviceSettingsPanel::refreshBufferSizes(juce::AudioIODevice& device)
{
    prepareList(bufferSizeList, bufferSizeLabel, TRANS("Audio buffer size:"));

    // A rate of 0 would mean a division by zero in bufferSizeText; 48000 is used for the displayed
    // milliseconds and isn't set on the device.
    double rate = device.getCurrentSampleRate();
    if (rate == 0.0)
        rate = 48000.0;
    for (auto n : device.getAvailableBufferSizes())
        bufferSizeList->addItem(bufferSizeText(n, rate), n);
    bufferSizeList->setText(bufferSizeText(device.getCurrentBufferSizeSamples(), rate), juce::dontSendNotification);
    bufferSizeList->onChange = [this] { applyChoice(Choice::bufferSize); };
}

// Starts from the manager's present setup, so that settings the user didn't touch keep their
// values. The manager returns an empty string on success; other text goes to showError.
void AudioDeviceSettingsPanel::applyChoice(Choice what)
{
    auto config = setup.manager->getAudioDeviceSetup();
    juce::String error;

    switch (what)
    {
        case Choice::outputDevice:
            if (outputDeviceList == nullptr)
                return;
            // The entry for no device has a negative id and becomes an empty name, which tells the
            // manager to use none.
            config.outputDeviceName = outputDeviceList->getSelectedId() < 0 ? juce::String() : outputDeviceList->getText();
            if (!type.hasSeparateInputsAndOutputs())
                config.inputDeviceName = config.outputDeviceName;
            // The channel mask was chosen for the previous device, so the new one starts with its
            // default channels.
            config.useDefaultOutputChannels = true;
            error = setup.manager->setAudioDeviceSetup(config, true);
            showChosenOutput();
            refreshControlPanelButton();
            resized();
            break;

        case Choice::sampleRate:
            if (sampleRateList != nullptr && sampleRateList->getSelectedId() > 0)
            {
                config.sampleRate = sampleRateList->getSelectedId();
                error = setup.manager->setAudioDeviceSetup(config, true);
            }
            break;

        case Choice::bufferSize:
            if (bufferSizeList != nullptr && bufferSizeList->getSelectedId() > 0)
            {
                config.bufferSize = bufferSizeList->getSelectedId();
                error = setup.manager->setAudioDeviceSetup(config, true);
            }
            break;
    }

    if (error.isNotEmpty())
        showError(error);
}

void AudioDeviceSettingsPanel::showError(const juce::String& error)
{
    // A newer error replaces the box still shown; the box goes with the panel.
    delete errorBox.getComponent();
    auto* box = new juce::AlertWindow(TRANS("Error when trying to open audio device!"), error,
                                      juce::MessageBoxIconType::WarningIcon);
    box->addButton(TRANS("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    errorBox = box;
    box->enterModalState(true, nullptr, true);
}

void AudioDeviceSettingsPanel::resized()
{
    const int h = owner.getItemHeight();
    const int g = h / 4;
    // The rectangle is taller than needed: rows are cut off its top, so r.getY() at the end is the
    // height used. The left 35 per cent stays free for the attached labels.
    juce::Rectangle<int> r(proportionOfWidth(0.35f), 0, proportionOfWidth(0.6f), 3000);

    if (outputDeviceList != nullptr)
    {
        auto row = r.removeFromTop(h);
        if (testButton != nullptr)
        {
            testButton->changeWidthToFitText(h);
            testButton->setBounds(row.removeFromRight(testButton->getWidth()));
            row.removeFromRight(g);
        }
        outputDeviceList->setBounds(row);
        r.removeFromTop(g);
    }

    if (outputChannelList != nullptr)
    {
        outputChannelList->setRowHeight(juce::jmin(22, h));
        const int rowHeight = outputChannelList->getRowHeight();
        // At least two rows, and at most what fits in 100 pixels: at a row height of 22, 100 / 22
        // gives 4, so eight channels show four rows and scroll. With the outline of 1 set in the
        // constructor that is 90 pixels.
        const int rows = juce::jlimit(2, juce::jmax(2, 100 / rowHeight), outputChannelList->getItems().size());
        const int height = rowHeight * rows + outputChannelList->getOutlineThickness() * 2;
        outputChannelList->setBounds(r.removeFromTop(juce::jmin(height, r.getHeight())));
        if (outputChannelLabel != nullptr)
            outputChannelLabel->setBounds(0, outputChannelList->getBounds().getCentreY() - h / 2, r.getX(), h);
        r.removeFromTop(g);
    }

    r.removeFromTop(2 * g);

    if (sampleRateList != nullptr)
    {
        sampleRateList->setVisible(true);
        sampleRateList->setBounds(r.removeFromTop(h));
        r.removeFromTop(g);
    }

    if (bufferSizeList != nullptr)
    {
        bufferSizeList->setVisible(true);
        bufferSizeList->setBounds(r.removeFromTop(h));
        r.removeFromTop(g);
    }

    r.removeFromTop(g);

    if (controlPanelButton != nullptr || resetButton != nullptr)
    {
        auto buttons = r.removeFromTop(h);
        if (controlPanelButton != nullptr)
        {
            controlPanelButton->setVisible(true);
            controlPanelButton->changeWidthToFitText(h);
            controlPanelButton->setBounds(buttons.removeFromLeft(controlPanelButton->getWidth()));
            buttons.removeFromLeft(g);
        }
        if (resetButton != nullptr)
        {
            resetButton->setVisible(true);
            resetButton->changeWidthToFitText(h);
            resetButton->setBounds(buttons.removeFromLeft(resetButton->getWidth()));
        }
        r.removeFromTop(g);
    }

    // A changed height calls resized again, but the layout depends on the width, so the second
    // pass arrives at the same height and stops.
    setSize(getWidth(), r.getY());
}

//==============================================================================
DeviceSelectorComponent::DeviceSelectorComponent(juce::AudioDeviceManager& manager, int maxOutputs)
    : deviceManager(manager), maxOutputChannels(maxOutputs)
{
    const auto& types = deviceManager.getAvailableDeviceTypes();
    if (types.size() > 1)
    {
        deviceTypeList = std::make_unique<juce::ComboBox>();
        for (int i = 0; i < types.size(); ++i)
        {
            // A type without a name is skipped but still counted, so an item's id minus 1 is its
            // index in the manager's list, as updateAllControls and switchDeviceType assume.
            const auto name = types.getUnchecked(i)->getTypeName();
            if (name.isNotEmpty())
                deviceTypeList->addItem(name, i + 1);
        }
        addAndMakeVisible(*deviceTypeList);
        deviceTypeList->onChange = [this] { switchDeviceType(); };

        deviceTypeLabel = std::make_unique<juce::Label>(juce::String(), TRANS("Audio device type:"));
        deviceTypeLabel->setJustificationType(juce::Justification::centredRight);
        deviceTypeLabel->attachToComponent(deviceTypeList.get(), true);
    }

    deviceManager.addChangeListener(this);
    updateAllControls();
}

DeviceSelectorComponent::~DeviceSelectorComponent()
{
    deviceManager.removeChangeListener(this);
    settingsPanel.reset();
    deviceTypeLabel.reset();
    deviceTypeList.reset();
}

juce::String DeviceSelectorComponent::getNoDeviceString()
{
    return "<< " + TRANS("none") + " >>";
}

AudioDeviceSettingsPanel* DeviceSelectorComponent::getSettingsPanel() const noexcept
{
    return dynamic_cast<AudioDeviceSettingsPanel*>(settingsPanel.get());
}

void DeviceSelectorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateAllControls();
}

void DeviceSelectorComponent::updateAllControls()
{
    const auto current = deviceManager.getCurrentAudioDeviceType();
    // Setting the text also selects the item of that name, and the index of the type is taken from
    // its id below.
    if (deviceTypeList != nullptr)
        deviceTypeList->setText(current, juce::dontSendNotification);

    // While the type is the same the panel stays and refreshes through its own listener.
    if (settingsPanel == nullptr || panelTypeName != current)
    {
        panelTypeName = current;
        settingsPanel.reset();

        const int index = deviceTypeList != nullptr ? deviceTypeList->getSelectedId() - 1 : 0;
        const auto& types = deviceManager.getAvailableDeviceTypes();
        if (auto* type = juce::isPositiveAndBelow(index, types.size()) ? types.getUnchecked(index) : nullptr)
        {
            PanelSetup setup;
            setup.manager = &deviceManager;
            setup.minNumOutputChannels = minOutputChannels;
            setup.maxNumOutputChannels = maxOutputChannels;
            setup.useStereoPairs = useStereoPairs;
            settingsPanel = std::make_unique<AudioDeviceSettingsPanel>(*type, setup, *this);
            addAndMakeVisible(*settingsPanel);
        }
    }

    resized();
}

void DeviceSelectorComponent::switchDeviceType()
{
    if (deviceTypeList == nullptr)
        return;
    const int index = deviceTypeList->getSelectedId() - 1;
    const auto& types = deviceManager.getAvailableDeviceTypes();
    if (!juce::isPositiveAndBelow(index, types.size()))
        return;

    // The panel goes before the manager changes type, so its controls don't outlast the type they
    // were built for. With it gone, updateAllControls is bound to try to build a new one.
    settingsPanel.reset();
    deviceManager.setCurrentAudioDeviceType(types.getUnchecked(index)->getTypeName(), true);
    updateAllControls();
}

void DeviceSelectorComponent::resized()
{
    juce::Rectangle<int> r(proportionOfWidth(0.35f), 15, proportionOfWidth(0.6f), 3000);
    const int g = itemHeight / 4;

    if (deviceTypeList != nullptr)
    {
        deviceTypeList->setBounds(r.removeFromTop(itemHeight));
        r.removeFromTop(3 * g);
    }

    if (settingsPanel != nullptr)
    {
        // Called directly so that the panel has settled its height before the next lines use it,
        // even if its bounds don't change.
        settingsPanel->resized();
        settingsPanel->setBounds(0, r.getY(), getWidth(), settingsPanel->getHeight());
        r.removeFromTop(settingsPanel->getHeight() + g);
    }

    r.removeFromTop(itemHeight);
    setSize(getWidth(), r.getY());
}

// Follows the panel when it changes height by itself. resized sets the panel's bounds in turn;
// once they are unchanged no further call comes, which ends the loop.
void DeviceSelectorComponent::childBoundsChanged(juce::Component* child)
{
    if (child != nullptr && child == settingsPanel.get())
        resized();
}
