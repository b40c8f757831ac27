/*
 * Keeps two message images in step with the knobs, menus and parameters, and sends them one at a
 * time. A knob move goes through knobMoved and a menu choice through presetChosen, timeChosen or
 * audioFormatChosen; these write nibbles into an image and mark it dirty. The tick then calls
 * sendImage, which adds the check value, and clears the mark only when the send succeeds.
 * Construction and a state load both run applySystemParameters and applyPresetParameter, which
 * refill the images from the parameters and mark both dirty.
 */
#include "BRIC_M7.h"

#include "Equip.h"
#include "ReverbPanelSupport.h"

namespace
{
using namespace reverb;

// The texts of knob k's positions (1 to 15; the mix knobs read bricMixLevels).
const juce::StringArray* labelsOf(int k)
{
    // The constructor and showKnobLabel dereference the result unchecked for positions 1 to 15, so
    // each of those needs a case here.
    switch (k)
    {
        case 1: return &bricModulationLabels();
        case 2: return &bricDiffusionLabels();
        case 3: return &bricDensityLabels();
        case 4: return &bricVlfLabels();
        case 5: return &bricSizeLabels();
        case 6:
        case 7: return &bricRolloffLabels();
        case 8: return &bricEarlySelectLabels();
        case 9: return &bricEarlyMixLabels();
        case 10: return &bricDelayLevelLabels();
        case 11: return &bricDelayModLabels();
        case 12: return &bricHfMultLabels();
        case 13: return &bricHfXoverLabels();
        case 14: return &bricLfMultLabels();
        case 15: return &bricLfXoverLabels();
        default: return nullptr;
    }
}

// Null for a parameter that has no place in the program message, such as Wet Mix, Dry Mix or Audio
// Format, which live in the settings image.
const BricProgramSlot* slotOf(int parameter)
{
    for (const auto& slot : bricProgramSlots())
        if (slot.parameter == parameter)
            return &slot;
    return nullptr;
}

// The order is the coding: an entry's index is the parameter value, the nibble at
// settingsImage[13] and the menu id less one.
const juce::StringArray audioFormats { "Stereo", "Mono L", "Mono R" };

void whiteOnNothing(juce::TextButton& b)
{
    // Alpha 0 for both button colours and the outline leaves only the white text over the panel's
    // background.
    b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    b.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    b.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00000000));
    b.setColour(juce::ComboBox::outlineColourId, juce::Colour(0x00000000));
}
} // namespace

// list is a reference, so the ParameterList must outlive the panel. The order in the body matters:
// labels and base images have to exist before the apply calls fill them, and the tick starts last.
PW_TABLE_PANEL_CONSTRUCTOR(BRIC_M7), list(parameters)
{
    // The settings without a knob reach the unit in the images only.
    for (int k : { reverbTime, preDelay, delayTime, audioFormat, factoryPreset })
        keepOutOfMessages(k);

    for (int k = 1; k <= 17; ++k)
    {
        // Whole positions only, as the unit's values are.
        if (auto* knob = engine.control<juce::Slider>(k))
            knob->setRange(knob->getMinimum(), knob->getMaximum(), 1.0);
        auto label = std::make_unique<juce::Label>();
        label->setFont(juce::Font(15.0f));
        label->setColour(juce::Label::textColourId, juce::Colour(0xffff0000));
        label->setJustificationType(juce::Justification::centred);
        // The label overlaps the knob's lower edge by 8 pixels, so it must let clicks through to
        // the knob.
        label->setInterceptsMouseClicks(false, false);
        label->setText(k <= 15 ? (*labelsOf(k))[0] : bricMixLevels()[0].label, juce::dontSendNotification);
        addAndMakeVisible(*label);
        // Indexed by parameter position, which leaves labels[0] null.
        labels[(size_t) k] = std::move(label);
        engine.onChange({ k }, [this, k] { knobMoved(k); });
    }

    std::copy(bricSystemMessage().begin(), bricSystemMessage().end(), settingsImage.begin());
    // Program 0 supplies the header, the fixed bytes and the end byte, so the image is a whole
    // message even if "Factory Preset" holds a number outside the list.
    const auto& first = bricFactoryPresets()[0].sysex;
    std::copy(first.begin(), first.end(), programImage.begin());

    const std::pair<juce::TextButton*, std::function<void()>> buttons[] = {
        { &presetButton, [this] { showMenu(*this, presetMenu(), [this](int r) { presetChosen(r); }); } },
        { &audioFormatButton, [this] { showMenu(*this, audioFormatMenu(), [this](int r) { audioFormatChosen(r); }); } },
        { &reverbTimeButton, [this] { showMenu(*this, timeMenu(reverbTime), [this](int r) { timeChosen(reverbTime, r); }); } },
        { &preDelayButton, [this] { showMenu(*this, timeMenu(preDelay), [this](int r) { timeChosen(preDelay, r); }); } },
        { &delayTimeButton, [this] { showMenu(*this, timeMenu(delayTime), [this](int r) { timeChosen(delayTime, r); }); } },
    };
    for (const auto& [button, open] : buttons)
    {
        whiteOnNothing(*button);
        // Clicks count from the timer's first tick on.
        button->onClick = [this, open = open] {
            // Until the first tick a click does nothing; timerCallback clears the flag even when
            // no image could be sent.
            if (! listenersPending)
                open();
        };
        addAndMakeVisible(*button);
    }

    // Both calls leave their image marked. The first tick, after 1.5 s, therefore sends the
    // settings and the second, at 3 s, the program, if each send succeeds.
    applySystemParameters();
    applyPresetParameter();
    imageTick.start();
}

BRIC_M7::~BRIC_M7()
{
    // Stopped before any member is destroyed, since the tick reads the images and the session.
    imageTick.stop();
}

void BRIC_M7::resized()
{
    // Has to come first, because the labels below take their places from the knobs' bounds.
    engine.layout();
    for (int k = 1; k <= 17; ++k)
        if (auto* knob = engine.controlComponent(k))
            // Over the lower edge of the knob's frame.
            labels[(size_t) k]->setBounds(knob->getX(), knob->getBottom() - 8, 60, 20);
    presetButton.setBounds(192, 4, 290, 30);
    audioFormatButton.setBounds(1, 90, 100, 25);
    reverbTimeButton.setBounds(115, 92, 150, 25);
    preDelayButton.setBounds(115, 181, 150, 25);
    delayTimeButton.setBounds(115, 268, 150, 25);
}

juce::Label* BRIC_M7::valueLabel(int k) const
{
    // Position 0 and anything above 17 give null, which showKnobLabel takes as nothing to show.
    return k >= 1 && k <= 17 ? labels[(size_t) k].get() : nullptr;
}

juce::TextButton& BRIC_M7::buttonFor(int parameter)
{
    // Every position other than the three times and the audio format ends at the preset button.
    switch (parameter)
    {
        case reverbTime: return reverbTimeButton;
        case preDelay: return preDelayButton;
        case delayTime: return delayTimeButton;
        case audioFormat: return audioFormatButton;
        default: return presetButton;
    }
}

const TimeMenu* BRIC_M7::menuOf(int parameter) const
{
    // showTimeButton dereferences this without a check, so it may be called for the three times
    // only.
    switch (parameter)
    {
        case reverbTime: return &bricReverbTimeMenu();
        case preDelay: return &bricPreDelayMenu();
        case delayTime: return &bricDelayTimeMenu();
        default: return nullptr;
    }
}

//==============================================================================
void BRIC_M7::showKnobLabel(int k, int v)
{
    auto* label = valueLabel(k);
    if (label == nullptr)
        return;
    if (k <= 15)
    {
        const auto& texts = *labelsOf(k);
        // A value past the end of the texts leaves the old text standing.
        if (juce::isPositiveAndBelow(v, texts.size()))
            label->setText(texts[v], juce::dontSendNotification);
    }
    else if (juce::isPositiveAndBelow(v, (int) bricMixLevels().size()))
        label->setText(bricMixLevels()[(size_t) v].label, juce::dontSendNotification);
}

void BRIC_M7::knobMoved(int k)
{
    // The knob's own value: its parameter may hear of the move only after the panel
    // (the knob's listeners are told in turn).
    auto* knob = engine.control<juce::Slider>(k);
    // The parameter is read only when the table has no slider at this position.
    const int v = knob != nullptr ? (int) knob->getValue() : readParameter(list, k);
    showKnobLabel(k, v);
    if (k == wetMix || k == dryMix)
    {
        // The unit takes a code, not the position. Example for Wet Mix: position 56 (-5.5 dB) has
        // code 110, or 0x6E, so byte 8 becomes 6 and byte 9 becomes 14.
        const int code = bricMixCode(v);
        const int at = k == wetMix ? 8 : 10;
        settingsImage[(size_t) at] = (juce::uint8) ((code >> 4) & 0xF);
        settingsImage[(size_t) at + 1] = (juce::uint8) (code & 0xF);
        settingsDirty = true;
    }
    else if (const auto* slot = slotOf(k))
    {
        // Example: Size (5) at 20 is 0x14, and its slot starts at byte 102, so bytes 102 and 103
        // become 1 and 4.
        writePair(programImage.data(), *slot, v);
        programDirty = true;
    }
}

void BRIC_M7::showTimeButton(int parameter)
{
    const auto& texts = menuOf(parameter)->texts;
    const int v = readParameter(list, parameter);
    if (juce::isPositiveAndBelow(v, texts.size()))
        buttonFor(parameter).setButtonText(texts[v]);
}

void BRIC_M7::showPresetName()
{
    // Puts the current program's name back on the button after a dismissed menu.
    const int p = readParameter(list, factoryPreset);
    if (juce::isPositiveAndBelow(p, (int) bricFactoryPresets().size()))
        presetButton.setButtonText(bricFactoryPresets()[(size_t) p].name);
}

void BRIC_M7::applySystemParameters()
{
    // knobMoved takes the slider's value where there is one, so the knobs must already show the
    // loaded state when this runs.
    for (int k : { wetMix, dryMix })
        knobMoved(k);
    const int v = readParameter(list, audioFormat);
    settingsImage[13] = (juce::uint8) (v & 0xF);
    if (juce::isPositiveAndBelow(v, audioFormats.size()))
        audioFormatButton.setButtonText(audioFormats[v]);
    settingsDirty = true;
}

void BRIC_M7::applyPresetParameter()
{
    // The whole program is copied first and the parameters are laid over it. The other way round,
    // the copy would wipe the values the user changed after choosing the program.
    const int p = readParameter(list, factoryPreset);
    if (juce::isPositiveAndBelow(p, (int) bricFactoryPresets().size()))
    {
        const auto& record = bricFactoryPresets()[(size_t) p];
        presetButton.setButtonText(record.name);
        std::copy(record.sysex.begin(), record.sysex.end(), programImage.begin());
    }
    for (const auto& slot : bricProgramSlots())
    {
        const int v = readParameter(list, slot.parameter);
        writePair(programImage.data(), slot, v);
        // Positions up to 15 are knobs with a text below them; the remaining slots, 18 to 20, are
        // the time buttons.
        if (slot.parameter <= 15)
            showKnobLabel(slot.parameter, v);
        else
            showTimeButton(slot.parameter);
    }
    programDirty = true;
}

void BRIC_M7::selectPreset(int index)
{
    if (! juce::isPositiveAndBelow(index, (int) bricFactoryPresets().size()))
        return;
    const auto& record = bricFactoryPresets()[(size_t) index];
    // The image changes before the parameters do, so a knobMoved set off by a write below lands in
    // the new program and not the old one.
    std::copy(record.sysex.begin(), record.sysex.end(), programImage.begin());
    // Values are read from the stored record, not from the image, which knob callbacks may be
    // writing meanwhile. The time buttons and the dirty mark are left to applyPresetParameter,
    // which presetChosen calls next.
    for (const auto& slot : bricProgramSlots())
        writeParameter(list, slot.parameter, readPair(record.sysex.data(), slot));
    writeParameter(list, factoryPreset, index);
    session.logLine(" Set new preset to " + juce::String(index));
}

void BRIC_M7::afterStateLoad()
{
    // A preset or a restored slot: the images take the loaded values and go out again,
    // the settings and the program that "Factory Preset" names.
    applySystemParameters();
    applyPresetParameter();
}

//==============================================================================
juce::PopupMenu BRIC_M7::presetMenu() const
{
    juce::PopupMenu menu;
    // Ids run on across the banks, so id - 1 is the program's index whatever submenu it sits in.
    // This holds because banks and programs are made from the same rows in the same order.
    int id = 1;
    for (int bank = 0; bank < bricBankNames().size(); ++bank)
    {
        juce::PopupMenu sub;
        for (const auto& name : bricPresetNames()[(size_t) bank])
            sub.addItem(id++, name);
        menu.addSubMenu(bricBankNames()[bank], sub);
    }
    return menu;
}

juce::PopupMenu BRIC_M7::timeMenu(int parameter) const
{
    juce::PopupMenu menu;
    const auto* time = menuOf(parameter);
    if (time == nullptr)
        return menu;
    // The titles need one entry for each group size, as they are paired by g.
    const auto& titles = parameter == reverbTime ? bricReverbTimeTitles()
                         : parameter == preDelay ? bricPreDelayTitles()
                                                 : bricDelayTimeTitles();
    // Counts on over the groups. In the pre-delay menu the first group has 20 texts with ids 1 to
    // 20, so "40 mSec" opens the second with id 21, which is value 20.
    int index = 0;
    for (size_t g = 0; g < time->groupSizes.size(); ++g)
    {
        juce::PopupMenu sub;
        for (int i = 0; i < time->groupSizes[g]; ++i, ++index)
            sub.addItem(index + 1, time->texts[index]);
        menu.addSubMenu(titles[(int) g], sub);
    }
    return menu;
}

juce::PopupMenu BRIC_M7::audioFormatMenu() const
{
    juce::PopupMenu menu;
    for (int i = 0; i < audioFormats.size(); ++i)
        menu.addItem(i + 1, audioFormats[i]);
    return menu;
}

void BRIC_M7::presetChosen(int result)
{
    // A dismissal (0) falls to the else branch and changes neither image nor parameters.
    if (result >= 1 && result <= (int) bricFactoryPresets().size())
    {
        presetButton.setButtonText(bricFactoryPresets()[(size_t) result - 1].name);
        selectPreset(result - 1);
        applyPresetParameter();
    }
    else
        showPresetName();
}

void BRIC_M7::timeChosen(int parameter, int result)
{
    const auto* time = menuOf(parameter);
    const auto* slot = slotOf(parameter);
    if (time == nullptr || slot == nullptr)
        return;
    if (result >= 1 && result <= time->texts.size())
    {
        const int v = result - 1;
        buttonFor(parameter).setButtonText(time->texts[v]);
        // The times have no knob and so no knobMoved to do this; the image and its mark are set
        // here.
        writePair(programImage.data(), *slot, v);
        writeParameter(list, parameter, v);
        programDirty = true;
    }
    else
        showTimeButton(parameter);
}

void BRIC_M7::audioFormatChosen(int result)
{
    if (result >= 1 && result <= audioFormats.size())
    {
        const int v = result - 1;
        audioFormatButton.setButtonText(audioFormats[v]);
        // Only the low nibble is written, which is enough for the three formats; byte 12 keeps its
        // 0.
        settingsImage[13] = (juce::uint8) (v & 0xF);
        writeParameter(list, audioFormat, v);
        settingsDirty = true;
    }
    else
    {
        const int v = readParameter(list, audioFormat);
        if (juce::isPositiveAndBelow(v, audioFormats.size()))
            audioFormatButton.setButtonText(audioFormats[v]);
    }
}

//==============================================================================
bool BRIC_M7::sendImage(bool program)
{
    auto* bytes = program ? programImage.data() : settingsImage.data();
    const size_t size = program ? programImage.size() : settingsImage.size();
    // Computed here, just before sending, so the code that edits an image need not keep the check
    // value current.
    storeCheckValue(bytes, size);
    const auto e = getEquip();
    return e != nullptr && session.sendMidi(e->id, bytes, size);
}

void BRIC_M7::timerCallback(int timerId)
{
    if (timerId != imageTimer)
    {
        // Input Gain, the one control change, goes through the batch.
        ControlMgr::timerCallback(timerId);
        return;
    }
    // One image per tick. When both wait they take turns, so a stream of settings
    // changes cannot hold the program back; an image whose send fails stays marked
    // and goes at a later tick.
    const bool program = programDirty && (! settingsDirty || ! programSentLast);
    // With both marked, programSentLast picks the other one; with a single one marked, that one
    // goes regardless of turn.
    if (programDirty || settingsDirty)
    {
        if (sendImage(program))
        {
            (program ? programDirty : settingsDirty) = false;
            // Changes only after a successful send, so a failed image is tried again before the
            // turn passes on.
            programSentLast = program;
        }
    }
    listenersPending = false;
}
