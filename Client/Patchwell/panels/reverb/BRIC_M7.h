#pragma once
// BRIC_M7: a digital reverb that takes two system-exclusive messages, a program (157
// bytes: its name and eighteen values) and the settings (77 bytes: wet and dry level,
// audio format). The panel keeps both as images, writes every knob and menu value into
// them as nibbles and sends a changed image from its timer, one per tick; only Input
// Gain is a control change. Its 236 factory programs sit behind the program button, so
// the slot shows no generic preset controls.
//
// Its own behaviour beyond the table (BRIC_M7.panel): the value text under each knob,
// the five menu buttons (program, audio format and the three times), the images and
// their timer. A state load (preset, restored slot) lays the loaded values over the
// images and sends them, as building a panel does.
#include "ReverbTables.h"
#include "SharedTick.h"
#include "TablePanel.h"

#include <array>

class BRIC_M7 : public EquipComp
{
    PW_TABLE_PANEL_PARTS(BRIC_M7)

public:
    ~BRIC_M7() override;

    bool hasOwnPresets() override { return true; }
    void resized() override;
    void timerCallback(int timerId) override;

    static constexpr int imageTimer = 10;
    static constexpr int imageMs = 1500;
    // Parameter positions of the settings without a knob.
    static constexpr int reverbTime = 18, preDelay = 19, delayTime = 20, audioFormat = 21, factoryPreset = 22;
    static constexpr int wetMix = 16, dryMix = 17;

    // The menus' contents and what a choice does (item ids from 1; 0 is a dismissal).
    juce::PopupMenu presetMenu() const;
    juce::PopupMenu timeMenu(int parameter) const;
    juce::PopupMenu audioFormatMenu() const;
    void presetChosen(int result);
    void timeChosen(int parameter, int result);
    void audioFormatChosen(int result);

    // Loads factory program i (0 to 235) into the program image and the parameters.
    void selectPreset(int index);
    // Rebuilds the program image, knobs and buttons from "Factory Preset" and the
    // other parameters; the settings image from Wet Mix, Dry Mix and Audio Format.
    void applyPresetParameter();
    void applySystemParameters();

    const std::array<juce::uint8, reverb::bricProgramSize>& getProgramImage() const noexcept { return programImage; }
    const std::array<juce::uint8, reverb::bricSettingsSize>& getSettingsImage() const noexcept { return settingsImage; }
    bool isProgramDirty() const noexcept { return programDirty; }
    bool isSettingsDirty() const noexcept { return settingsDirty; }
    // The value text under knob k (1 to 17), null for others.
    juce::Label* valueLabel(int k) const;
    juce::TextButton& buttonFor(int parameter);
    juce::TextButton& getPresetButton() noexcept { return presetButton; }
    // Whether the buttons open their menus (from the timer's first tick on).
    bool takesClicks() const noexcept { return ! listenersPending; }

protected:
    void afterStateLoad() override;

private:
    void knobMoved(int k);
    void showKnobLabel(int k, int v);
    void showTimeButton(int parameter);
    void showPresetName();
    bool sendImage(bool program);
    const reverb::TimeMenu* menuOf(int parameter) const;

    const ParameterList& list;
    std::array<juce::uint8, reverb::bricProgramSize> programImage {};
    std::array<juce::uint8, reverb::bricSettingsSize> settingsImage {};
    bool programDirty = false, settingsDirty = false, listenersPending = true;
    bool programSentLast = true; // so that the settings go first when both wait

    std::array<std::unique_ptr<juce::Label>, 18> labels; // by parameter position, 1 to 17
    juce::TextButton presetButton, audioFormatButton, reverbTimeButton, preDelayButton, delayTimeButton;
    // The images go on the shared frames (50 of them), the first a whole period after
    // the panel is built. Last, so that it stops before anything it reads goes.
    SharedTick imageTick { imageMs, [this] { timerCallback(imageTimer); } };
};
