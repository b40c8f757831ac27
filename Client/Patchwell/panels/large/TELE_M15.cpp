/*
 * Turns the unit's readings into counters, a status line, button states and turning reels, and
 * turns button presses into messages. Each updateMeters call refreshes the texts, but calls
 * applyState only when the reported state differs from lastState. A press that is sent lights its
 * button ahead of the machine's answer, and the next change of state sets all the buttons again.
 * applyState also starts and stops the timer whose callback turns the reels.
 */
#include "TELE_M15.h"

#include "EmbeddedFonts.h"
#include "Equip.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace
{
// A reading as whole seconds: taken as single precision, truncated toward zero, kept
// within the range of an int.
juce::int64 whole(double reading)
{
    const float f = (float) reading;
    // The bound is tested before the cast because converting a float outside the range of int is
    // undefined; 2147483647 itself would round up to 2^31 as a float.
    constexpr float top = 2147483520.0f; // the largest float below 2^31
    if (f >= top)
        return std::numeric_limits<int>::max();
    if (f <= -top)
        return std::numeric_limits<int>::min();
    return (juce::int64) (int) f;
}

} // namespace

TELE_M15::TELE_M15(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("TELE_M15").background, parameters),
      engine(*this, panelTable("TELE_M15"), parameters)
{
    const char* ids[3] = { "wind", "recplay", "stop" };
    for (int t = 0; t < 3; ++t)
    {
        buttons[t] = &engine.require<juce::Button>(ids[t]);
        // Only the panel lights them.
        buttons[t]->setClickingTogglesState(false);
        buttons[t]->addListener(this);
    }
    leftReel = &engine.require<Indicator>("leftreel");
    rightReel = &engine.require<Indicator>("rightreel");
    endCounter = &engine.require<juce::Label>("endcounter");
    positionCounter = &engine.require<juce::Label>("positioncounter");
    status = &engine.require<juce::Label>("status");
    const auto segments = juce::Font(getEmbeddedSevenSegment()).withHeight(18.0f);
    endCounter->setFont(segments);
    positionCounter->setFont(segments);
}

TELE_M15::~TELE_M15()
{
    // The engine is a member, so it still exists here while the timer and the listeners are taken
    // off.
    stopTimer(reelTimer);
    for (auto* b : buttons)
        if (b != nullptr)
            b->removeListener(this);
}

juce::String TELE_M15::counterText(juce::int64 seconds)
{
    char text[80];
    // 3725 gives "01:02:05" and -90 gives "00:-1:-30"; hours widen past two digits when they need
    // to.
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", (long long) (seconds / 3600),
                  (long long) ((seconds % 3600) / 60), (long long) (seconds % 60));
    return text;
}

juce::String TELE_M15::statusText(int state, juce::int64 position, juce::int64 endTime)
{
    const auto left = endTime - position;
    const juce::String n(left > 0 ? left : 0);
    if (state == autoRewinding)
        return "Auto-rewind in progress, please wait...";
    // Within the last 600 seconds: with an end of 3600, position 3100 while running announces 500
    // seconds. Past the end the count stays at 0.
    if (position >= endTime - 600)
    {
        if (state == running)
            return "Auto-rewind will occur in " + n + " seconds";
        if (state == stopped)
            return "Tape remaining: " + n + " seconds";
    }
    return {};
}

void TELE_M15::updateMeters()
{
    engine.updateMeters();
    const auto unit = getEquip();
    const auto reading = [&unit](int m) { return unit != nullptr ? unit->getMeter(m) : 0.0; };
    const auto position = whole(reading(0));
    // The end is brought forward by 90 seconds, for the counter and the status line alike.
    const auto endTime = whole(reading(1)) - 90;
    positionCounter->setText(counterText(position), juce::dontSendNotification);
    endCounter->setText(counterText(endTime), juce::dontSendNotification);

    const int state = (int) whole(reading(3));
    // Applying only changes lets the lamp lit by a press stay until the machine reports another
    // state. lastState starts at -1, so the first reading is applied.
    if (state != lastState)
    {
        applyState(state);
        lastState = state;
    }
    // Must follow applyState, which enables Wind in these states, and runs at each update because
    // the position moves while the state stays: 240 disables Wind, 241 enables it.
    if (state == stopped || state == running)
        buttons[wind]->setEnabled(position > 240);
    status->setText(statusText(state, position, endTime), juce::dontSendNotification);
}

void TELE_M15::applyState(int state)
{
    struct Row
    {
        Transport lit;
        bool windOn, playOn, stopOn, reels;
    };
    // Indexed by the state number, so the rows must keep the order of State.
    static const Row rows[4] = {
        { stop, true, true, true, false },     // stopped
        { recPlay, true, true, true, true },   // running
        { wind, false, false, false, false },  // rewinding by itself
        { wind, false, false, true, false },   // winding
    };
    // An unknown state leaves the buttons and the reels as they were.
    if (state < 0 || state > 3)
        return;
    const auto& row = rows[state];
    for (int t = 0; t < 3; ++t)
        buttons[t]->setToggleState(t == row.lit, juce::dontSendNotification);
    buttons[wind]->setEnabled(row.windOn);
    buttons[recPlay]->setEnabled(row.playOn);
    buttons[stop]->setEnabled(row.stopOn);
    if (row.reels)
        startTimer(reelTimer, reelMs);
    else
        stopTimer(reelTimer);
}

void TELE_M15::buttonClicked(juce::Button* button)
{
    for (int t = 0; t < 3; ++t)
    {
        if (button != buttons[t])
            continue;
        // Not sent: the lamps keep showing what the machine last reported.
        if (getEquip() == nullptr || ! sendDirect(t, 1.0))
            return;
        // The buttons don't toggle themselves, so all three are set here to keep just one lit.
        for (int other = 0; other < 3; ++other)
            buttons[other]->setToggleState(other == t, juce::dontSendNotification);
        return;
    }
    EquipComp::buttonClicked(button);
}

void TELE_M15::turnReels()
{
    for (auto* phase : { &leftPhase, &rightPhase })
    {
        *phase = (float) ((double) *phase + 0.01666667);
        // From 0 the 59th step reaches 0.983 and wraps, a turn of about 2.7 seconds at 45 ms a
        // step. Both phases step alike, so the reels stay about half a turn apart.
        if (*phase >= 0.98f)
            *phase = 0.0f;
    }
    leftReel->setValue(leftPhase);
    rightReel->setValue(rightPhase);
}

void TELE_M15::timerCallback(int timerId)
{
    if (timerId == reelTimer)
        turnReels();
    ControlMgr::timerCallback(timerId);
}
