/*
 * Keeps a two-channel panel's buttons, lamps and labels in step with its mode, its Dist Mode
 * buttons and its solos. Clicks arrive in buttonClicked, which applies side effects such as
 * mirroring left to right or dropping a solo, and then mostly calls RefreshUI. RefreshUI works out
 * afresh what is enabled from the current switch states, so it can be called repeatedly and from
 * outside changes too. A state load is bracketed by beforeStateLoad and afterStateLoad, which
 * leave both Dist Mode buttons off.
 */
#include "SSL_BUSPLUS.h"

#include "model/Equip.h"

namespace
{
// Controls by name.
enum
{
    // Each value is the index given to the engine's control lookups, so inserting or moving a name
    // shifts those after it. The right channel does not follow the left one's order: ratioL is 2
    // and ratioR is 50, while hfBandL is 20 and hfBandR is 28. Left and right twins therefore need
    // mirrorTable rather than a fixed offset.
    lowThdL = 0, threshholdL, ratioL, feedbackL, fourKL, attackL, releaseL, makeupL, postDeqL, fineL, mixL,
    scHpfL, lfGainL, gSeriesL, lfCompExpL, lfDeqL, hfCompExpL, hfDeqL, ch1In, midSolo, hfBandL, hfFastL,
    hfFastAutoL, lfFastL, lfFastAutoL, modeControl, ch2In, sideSolo, hfBandR, hfFastR, hfFastAutoR, lfFastR,
    lfFastAutoR, lfCompExpR, lfDeqR, hfCompExpR, hfDeqR, scHpfR, lfGainR, gSeriesR, makeupR, postDeqR, fineR,
    mixR, fourKR, attackR, releaseR, feedbackR, lowThdR, threshholdR, ratioR, distLControl, distRControl
};

} // namespace

PW_TABLE_PANEL_CONSTRUCTOR(SSL_BUSPLUS),
      modeButton(&engine.require<juce::Button>("mode")),
      distModeL(&engine.require<juce::Button>("distModeL")),
      distMinusL(&engine.require<juce::Button>("distMinusL")),
      distPlusL(&engine.require<juce::Button>("distPlusL")),
      distModeR(&engine.require<juce::Button>("distModeR")),
      distMinusR(&engine.require<juce::Button>("distMinusR")),
      distPlusR(&engine.require<juce::Button>("distPlusR")),
      modeLamps(&engine.requireControl<SliderCustom>(modeControl)),
      distL(&engine.requireControl<SliderCustom>(distLControl)),
      distR(&engine.requireControl<SliderCustom>(distRControl)),
      distLabelL(&engine.require<juce::Label>("distL")),
      distLabelR(&engine.require<juce::Label>("distR")),
      linkLamp(&engine.require<LED>("link"))
{
    auto c = [this](int k) { return &engine.requireControl<juce::Component>(k); };
    // These groups are what the Enable methods switch as a whole. The solos and the Dist step
    // buttons are in none of the three, because their state depends on more than their channel;
    // RefreshUI sets them one by one.
    commonControls = { c(ch1In), modeButton, c(ch2In) };
    leftControls = { c(lowThdL), c(threshholdL), c(ratioL), c(feedbackL), c(fourKL), distModeL, c(attackL),
                     c(releaseL), c(postDeqL), c(fineL), c(makeupL), c(mixL), c(scHpfL), c(gSeriesL), c(lfGainL),
                     c(lfCompExpL), c(lfDeqL), c(hfCompExpL), c(hfDeqL), c(hfBandL), c(hfFastL), c(lfFastL),
                     c(hfFastAutoL), c(lfFastAutoL), distLabelL };
    rightControls = { c(hfBandR), c(hfFastR), c(lfFastR), c(hfFastAutoR), c(lfFastAutoR), c(lfCompExpR), c(lfDeqR),
                      c(hfCompExpR), c(hfDeqR), c(scHpfR), c(gSeriesR), c(lfGainR), c(postDeqR), c(fineR), c(makeupR),
                      c(mixR), c(fourKR), distModeR, c(attackR), c(releaseR), c(feedbackR), c(lowThdR),
                      c(threshholdR), c(ratioR), distLabelR };
    soloAndStepButtons = { c(midSolo), c(sideSolo), distMinusL, distPlusL, distMinusR, distPlusR };
    for (auto* b : listened())
        b->addListener(this);
    // The step buttons: the engine steps their control first, then the panel reacts.
    for (auto* id : { "mode", "distMinusL", "distPlusL", "distMinusR", "distPlusR" })
        engine.afterStep(id, [this, b = engine.find<juce::Button>(id)] { buttonClicked(b); });
    // The mode and the Dist levels may change from outside (automation, a load): the
    // enabling and the labels follow at once.
    engine.onChange({ modeControl, distLControl, distRControl }, [this] { RefreshUI(); });

    // RefreshUI leaves the right channel and the solos' visibility alone when the mode is none of
    // 0 to 3, so these calls give them a defined start.
    EnableControl(true);
    EnableLeftChan(true);
    EnableRightChan(false);
    EnableMidSide(false);
    RefreshUI();
}

// Takes the listener off the same buttons the constructor gave it to, while the engine that finds
// them still exists.
SSL_BUSPLUS::~SSL_BUSPLUS()
{
    for (auto* b : listened())
        b->removeListener(this);
}

// Used for both adding and removing the listener, so it has to return the same buttons each time.
// Of the right channel it holds the switches that decide whether others are enabled, such as
// lfDeqR and hfFastAutoR; a right switch that gates nothing, such as hfFastR, is left out.
std::vector<juce::Button*> SSL_BUSPLUS::listened() const
{
    // (The step buttons reach buttonClicked through the engine, after their step.)
    std::vector<juce::Button*> buttons { distModeL, distModeR };
    for (int k : { ch1In, ch2In })
        buttons.push_back(switchOf(k));
    for (int k : { lfDeqL, hfDeqL, lfDeqR, hfDeqR, midSolo, sideSolo, lowThdL, feedbackL, fourKL, postDeqL, fineL,
                   gSeriesL, hfBandL, hfFastL, hfFastAutoL, lfFastL, lfFastAutoL, hfFastAutoR, lfFastAutoR })
        buttons.push_back(switchOf(k));
    return buttons;
}

// Left switch first, right twin second. buttonClicked looks up the left column alone, so in the
// linked modes a click on the right never changes the left. A new left entry must also be in
// listened(), or its clicks do not get here.
const std::vector<std::pair<int, int>>& SSL_BUSPLUS::mirrorTable()
{
    static const std::vector<std::pair<int, int>> table {
        { ch1In, ch2In },         { lowThdL, lowThdR },     { feedbackL, feedbackR }, { fourKL, fourKR },
        { postDeqL, postDeqR },   { fineL, fineR },         { gSeriesL, gSeriesR },   { lfDeqL, lfDeqR },
        { hfDeqL, hfDeqR },       { hfBandL, hfBandR },     { hfFastL, hfFastR },     { hfFastAutoL, hfFastAutoR },
        { lfFastL, lfFastR },     { lfFastAutoL, lfFastAutoR },
    };
    return table;
}

// The value is cut to a whole number, so 2.7 gives mode 2. A value that is not finite gives -1,
// which matches no mode branch in RefreshUI, because converting it to int would be undefined.
int SSL_BUSPLUS::mode() const
{
    const double v = modeLamps->getValue();
    return std::isfinite(v) ? (int) v : -1;
}

bool SSL_BUSPLUS::linkedMode() const
{
    const double v = modeLamps->getValue();
    return v == 0.0 || v == 1.0;
}

// A switch that is not found counts as off.
bool SSL_BUSPLUS::on(int k) const
{
    auto* b = switchOf(k);
    return b != nullptr && b->getToggleState();
}

void SSL_BUSPLUS::enable(int k, bool enabled)
{
    if (auto* w = engine.controlComponent(k))
        w->setEnabled(enabled);
}

// Covers the three groups but not the solos or the Dist step buttons, so a caller that locks the
// panel has to set those itself.
void SSL_BUSPLUS::EnableAllInputs(bool enabled)
{
    session.logLine(" EnableAllInputs: " + juce::String((int) enabled));
    for (const auto* group : { &leftControls, &rightControls, &commonControls })
        for (auto* w : *group)
            w->setEnabled(enabled);
}

void SSL_BUSPLUS::EnableLeftChan(bool enabled)
{
    session.logLine(" EnableLeftChan: " + juce::String((int) enabled));
    for (auto* w : leftControls)
        w->setEnabled(enabled);
}

void SSL_BUSPLUS::EnableRightChan(bool enabled)
{
    session.logLine(" EnableRightChan: " + juce::String((int) enabled));
    for (auto* w : rightControls)
        w->setEnabled(enabled);
}

void SSL_BUSPLUS::EnableControl(bool enabled)
{
    session.logLine(" EnableControl: " + juce::String((int) enabled));
    for (auto* w : commonControls)
        w->setEnabled(enabled);
}

// Changes visibility only; whether a solo can be clicked is set separately in RefreshUI.
void SSL_BUSPLUS::EnableMidSide(bool visible)
{
    session.logLine(" EnableMidSide: " + juce::String((int) visible));
    switchOf(midSolo)->setVisible(visible);
    switchOf(sideSolo)->setVisible(visible);
}

void SSL_BUSPLUS::showDistLevels()
{
    distLabelL->setText(juce::String((int) distL->getValue()), juce::dontSendNotification);
    distLabelR->setText(juce::String((int) distR->getValue()), juce::dontSendNotification);
}

// Works in layers, and the order matters: first what each channel's own switches allow, then the
// Dist Mode locks, then the solo locks. A later layer overrides an earlier one, so moving a block
// changes which lock wins.
void SSL_BUSPLUS::RefreshUI()
{
    const int m = mode();
    session.logLine(" Refresh UI - current mode: " + juce::String(m));
    EnableControl(true);

    const bool in1 = on(ch1In);
    // Sets the whole left group first; the lines below then narrow single controls, and would be
    // undone if this came after them.
    EnableLeftChan(in1);
    enable(gSeriesL, on(lfDeqL) && in1);
    enable(hfBandL, on(hfDeqL) && in1);
    // The fast switch needs the channel in, its Deq switch on and its auto switch off. With ch1In,
    // hfDeqL and hfFastAutoL all on, hfFastL is disabled while hfFastAutoL stays enabled, so auto
    // can be turned off again.
    enable(hfFastL, ! on(hfFastAutoL) && on(hfDeqL) && in1);
    enable(hfFastAutoL, on(hfDeqL) && in1);
    enable(lfFastL, ! on(lfFastAutoL) && on(lfDeqL) && in1);
    enable(lfFastAutoL, on(lfDeqL) && in1);
    distMinusL->setEnabled(distModeL->getToggleState() && in1);
    distPlusL->setEnabled(distModeL->getToggleState() && in1);
    distModeL->setEnabled(in1);
    enable(midSolo, in1);

    // In the linked modes the right channel takes no input of its own: its controls are disabled
    // and its switches follow the left ones through buttonClicked.
    if (m == 0 || m == 1)
    {
        enable(ch2In, false);
        EnableMidSide(false);
        EnableRightChan(false);
        distMinusR->setEnabled(false);
        distPlusR->setEnabled(false);
        linkLamp->setOn(true);
    }
    else if (m == 2 || m == 3)
    {
        EnableMidSide(m == 3);
        const bool in2 = on(ch2In);
        EnableRightChan(in2);
        enable(gSeriesR, on(lfDeqR) && in2);
        enable(hfBandR, on(hfDeqR) && in2);
        enable(hfFastR, ! on(hfFastAutoR) && on(hfDeqR) && in2);
        enable(hfFastAutoR, on(hfDeqR) && in2);
        enable(lfFastR, ! on(lfFastAutoR) && on(lfDeqR) && in2);
        enable(lfFastAutoR, on(lfDeqR) && in2);
        distMinusR->setEnabled(distModeR->getToggleState() && in2);
        distPlusR->setEnabled(distModeR->getToggleState() && in2);
        distModeR->setEnabled(in2);
        enable(sideSolo, in2);
        linkLamp->setOn(false);
    }

    // While Dist Mode is on, just its own button, label and step buttons are enabled again after
    // the lock, so it can be adjusted and left.
    if (distModeL->getToggleState())
    {
        EnableAllInputs(false);
        enable(midSolo, false);
        enable(sideSolo, false);
        distModeL->setEnabled(true);
        distLabelL->setEnabled(true);
        distMinusL->setEnabled(true);
        distPlusL->setEnabled(true);
    }
    // With both Dist Modes on, this block runs last, so distModeL stays disabled until distModeR
    // is turned off.
    if (distModeR->getToggleState())
    {
        EnableAllInputs(false);
        enable(midSolo, false);
        enable(sideSolo, false);
        distModeR->setEnabled(true);
        distLabelR->setEnabled(true);
        distMinusR->setEnabled(true);
        distPlusR->setEnabled(true);
    }
    // The active solo stays enabled so that it can be switched off; that is what releases the
    // lock.
    if (on(midSolo))
    {
        EnableAllInputs(false);
        enable(sideSolo, false);
        enable(midSolo, true);
    }
    if (on(sideSolo))
    {
        EnableAllInputs(false);
        enable(midSolo, false);
        enable(sideSolo, true);
    }
    showDistLevels();
}

// Each branch ends in the base class call at the bottom. Setting a switch with a synchronous
// notification calls this method again for that switch before the outer call goes on, provided its
// state changes and it is listened to.
void SSL_BUSPLUS::buttonClicked(juce::Button* button)
{
    // A solo that goes off here comes back through the last branch, which refreshes the panel; one
    // that is already off causes no callback.
    auto soloOff = [this](int k) { switchOf(k)->setToggleState(false, juce::sendNotificationSync); };
    // Steps to the next whole number, so 2.6 becomes 3 rather than 3.6, and does nothing at the
    // maximum.
    auto stepUp = [](SliderCustom& s) {
        if (s.getValue() < s.getMaximum())
            s.setValue(std::floor(s.getValue()) + 1.0, juce::sendNotificationSync);
    };
    auto stepDown = [](SliderCustom& s) {
        if (auto* d = dynamic_cast<SliderDiscrete*>(&s))
            d->stepDown();
    };

    if (button == modeButton)
    {
        // The mode lamps were stepped by the button's own row (the new mode is set
        // before the solos go off, so their refreshes show it).
        soloOff(midSolo);
        soloOff(sideSolo);
        RefreshUI();
    }
    else if (button == distModeL && distModeL->getToggleState())
    {
        // Turning Dist Mode on also turns the channel's 4K switch on; turning it off leaves 4K as
        // it is.
        sendDirect(fourKModeL, 1.0);
        switchOf(fourKL)->setToggleState(true, juce::sendNotificationSync);
        // The mirroring in the last branch would set fourKR only if fourKL had just changed.
        // Setting it here also covers a fourKL that was already on.
        if (linkedMode())
        {
            sendDirect(fourKModeR, 1.0);
            switchOf(fourKR)->setToggleState(true, juce::sendNotificationSync);
        }
        sendDirect(distModeLControl, 1.0);
        RefreshUI();
    }
    else if (button == distModeR && distModeR->getToggleState())
    {
        sendDirect(fourKModeR, 1.0);
        switchOf(fourKR)->setToggleState(true, juce::sendNotificationSync);
        sendDirect(distModeRControl, 1.0);
        RefreshUI();
    }
    else if (button == distModeL)
    {
        sendDirect(distModeLControl, 0.0);
        RefreshUI();
    }
    else if (button == distModeR)
    {
        sendDirect(distModeRControl, 0.0);
        RefreshUI();
    }
    else if (button == distPlusL || button == distMinusL)
    {
        // Dist L itself is stepped by the button's own row; the linked modes step Dist R
        // with it.
        if (linkedMode())
            button == distPlusL ? stepUp(*distR) : stepDown(*distR);
        showDistLevels();
    }
    else if (button == distPlusR || button == distMinusR)
    {
        showDistLevels();
    }
    else if (button == switchOf(midSolo) && button->getToggleState())
    {
        // The other solo goes off before the refresh: with both on, RefreshUI's last block would
        // disable midSolo, the one just chosen.
        soloOff(sideSolo);
        RefreshUI();
    }
    else if (button == switchOf(sideSolo) && button->getToggleState())
    {
        soloOff(midSolo);
        RefreshUI();
    }
    else
    {
        // Copying cannot loop: a right switch that calls back is not in the table's left column,
        // so it only refreshes.
        if (linkedMode())
            for (const auto& [left, right] : mirrorTable())
                if (button == switchOf(left))
                    switchOf(right)->setToggleState(button->getToggleState(), juce::sendNotificationSync);
        RefreshUI();
    }
    EquipComp::buttonClicked(button);
}

// Silent, so buttonClicked neither sends a Dist Mode change nor refreshes the panel just before
// the load.
void SSL_BUSPLUS::beforeStateLoad()
{
    distModeL->setToggleState(false, juce::dontSendNotification);
    distModeR->setToggleState(false, juce::dontSendNotification);
}

void SSL_BUSPLUS::afterStateLoad()
{
    // Both Dist Mode buttons are off after a load: the message says so too, whatever
    // the state held for the two controls.
    const auto& list = getParameterList();
    // A parameter already at 0 is not notified again, and an index past the list's end or a null
    // entry is skipped.
    for (int k : { distModeLControl, distModeRControl })
        if (k < (int) list.size() && list[(size_t) k] != nullptr && list[(size_t) k]->getValue() != 0.0f)
            list[(size_t) k]->setValueNotifyingHost(0.0f);
    // The buttons were switched off without a callback, so the enabling is worked out here from
    // the loaded values.
    RefreshUI();
}
