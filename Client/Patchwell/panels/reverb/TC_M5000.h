#pragma once
// TC_M5000: a digital reverb driven by device messages only. Every knob value goes as
// an 8-byte parameter message from the panel's 500 ms tick (a knob moved several times
// within a tick goes once; the tick runs on the editor's shared frames, 17 of them,
// 510 ms, so that it wakes nothing of its own); choosing a factory preset sends every
// value at once and then a 6-byte program message. The preset button opens the factory
// presets by algorithm; a three-digit display shows the program number, two LED meters
// the unit's levels. Knobs 19 to 22 belong to the second algorithm and show only with it.
//
// Its own behaviour beyond the table (TC_M5000.panel): the value texts, the preset
// menu and display, the knobs' changed marks and the send tick. A state load sends the
// loaded values the unit does not hold yet (without the program message), so a new
// slot's load sends nothing after the panel's own first values. What the link or the
// queue refused stays marked (the program message of a choice waiting behind the
// values) and goes at the next tick that can send it.
#include "ReverbTables.h"
#include "SharedTick.h"
#include "TablePanel.h"

#include <array>

class TC_M5000 : public EquipComp
{
    PW_TABLE_PANEL_PARTS(TC_M5000)

public:
    ~TC_M5000() override;

    bool hasOwnPresets() override { return true; }
    void resized() override;
    void paint(juce::Graphics& g) override;
    // The panel takes no control batch: a timer the base starts is stopped.
    void timerCallback(int timerId) override;
    // One send tick: the marked knobs' messages, then a waiting program message, and
    // the meters (the shared frames call it every sendMs).
    void tick();

    static constexpr int sendMs = 500;
    static constexpr int numKnobs = 23;
    static constexpr int factoryPreset = 23;

    juce::PopupMenu presetMenu() const;
    // What a choice of the menu does (an id a * 256 + i; 0 is a dismissal).
    void presetChosen(int result);
    // Reads "Factory Preset", shows it and sends every knob's value (the second
    // algorithm's four only with it); the knobs it sends are no longer marked, a knob
    // whose message did not go stays marked for the next tick. With onlyChanged, only
    // the knobs whose value the unit was not sent yet (a state load).
    void syncFromParameters(bool onlyChanged = false);
    void showPreset();

    int getAlgorithmIndex() const noexcept { return algorithmIndex; }
    int getPresetIndex() const noexcept { return presetIndex; }
    bool isMarked(int k) const noexcept { return k >= 0 && k < numKnobs && marked[(size_t) k]; }
    juce::Label* valueLabel(int k) const { return k >= 0 && k < numKnobs ? values[(size_t) k].get() : nullptr; }
    juce::TextButton& getPresetButton() noexcept { return presetButton; }
    // Whether the preset button opens its menu (from the timer's first tick on).
    bool takesClicks() const noexcept { return ! listenersPending; }
    // The program number the display shows (its three digits' frames).
    int shownProgram() const;

protected:
    void afterStateLoad() override;

private:
    bool sendParameter(int number, juce::uint16 word);
    bool sendKnob(int k, int v);
    bool sendProgram(int program);
    void showValue(int k);
    void setParametersFromPreset(int result);

    const ParameterList& list;
    bool listenersPending = true;
    int algorithmIndex = 0, presetIndex = 0;
    std::array<bool, numKnobs> marked {};
    // The value each knob's last message that went out carried (-1: none yet).
    std::array<int, numKnobs> told;
    // A preset choice's program message that did not go (-1: none); it goes after the
    // marked knobs at the next tick that can send them all.
    int pendingProgram = -1;
    std::array<std::unique_ptr<juce::Label>, numKnobs> values;
    // Each knob's component (the engine's, as long as it lives), for the paint.
    std::array<juce::Component*, numKnobs> knobs {};
    juce::TextButton presetButton;
    Indicator* ones = nullptr;
    Indicator* tens = nullptr;
    Indicator* hundreds = nullptr;
    juce::Image smallPanel;
    // Last, so that it stops before anything it reads goes.
    SharedTick sendTick { sendMs, [this] { tick(); } };
};
