#pragma once
// TELE_M15: a tape machine (TELE_M15.panel). Its transport is three lamp buttons bound
// to no parameter: a press is sent at once as SET_CONTROL (0 Wind, 1 Rec/Play, 2 Stop,
// value 1) and lights its button only when the session took it. The machine's state
// comes back as readings: 0 the tape position and 1 the tape end (seconds), shown on
// two seven-segment counters ("hh:mm:ss"), and 3 the transport state (0 stopped,
// 1 running, 2 rewinding by itself, 3 winding), which lights the buttons, enables them,
// runs the reels and picks the status line's text. The reels turn by timer 2 while the
// tape runs; nothing drives them from a reading.
//
// The transport's host parameters are kept out of the batch and out of state loads
// (their rows are send=direct): automation of them sends nothing, and a restored slot
// or a preset sends Input Gain alone in its CONTROLS. They are still saved.
//
// Message thread only.
#include "TablePanel.h"

class TELE_M15 : public EquipComp
{
public:
    TELE_M15(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);
    ~TELE_M15() override;

    void resized() override { engine.layout(); }
    int getNaturalWidth() override { return engine.naturalWidth(); }
    int getNaturalHeight() override { return engine.naturalHeight(); }
    void updateMeters() override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback(int timerId) override;

    enum Transport
    {
        wind = 0,
        recPlay = 1,
        stop = 2
    };
    enum State
    {
        stopped = 0,
        running = 1,
        autoRewinding = 2,
        winding = 3
    };
    static constexpr int reelTimer = 2;
    static constexpr int reelMs = 45;

    // "hh:mm:ss" of a count of seconds; fields of a negative count are negative.
    static juce::String counterText(juce::int64 seconds);
    // The status line for a state, a position and an end time (seconds).
    static juce::String statusText(int state, juce::int64 position, juce::int64 endTime);

    juce::Button& transportButton(Transport t) const { return *buttons[t]; }
    juce::Label& endCounterLabel() const { return *endCounter; }
    juce::Label& positionCounterLabel() const { return *positionCounter; }
    juce::Label& statusLabel() const { return *status; }
    Indicator& reel(bool left) const { return left ? *leftReel : *rightReel; }
    float reelPhase(bool left) const noexcept { return left ? leftPhase : rightPhase; }
    int getLastState() const noexcept { return lastState; }

    PanelEngine engine;

private:
    void applyState(int state);
    void turnReels();

    juce::Button* buttons[3] {};
    juce::Label* endCounter = nullptr;
    juce::Label* positionCounter = nullptr;
    juce::Label* status = nullptr;
    Indicator* leftReel = nullptr;
    Indicator* rightReel = nullptr;
    int lastState = -1;
    float leftPhase = 0.0f, rightPhase = 0.5f;
};
