/*
 * Draws and runs one link's strip in a rack: meters, a loudness readout, gain faders and the
 * buttons that link, mirror or balance them. Controls write to the rack's value tree; the strip
 * listens to that tree, and refreshFromTree copies it back into the controls and starts a 100 ms
 * timer that sends the link. A second tick reads the link's state from the session and feeds the
 * balance logic, meters and loudness. The balance object calls back into the strip for readings,
 * gains and commands. The stereo and mono classes choose visibility and layout.
 */
#include "MeterGainComp.h"

#include "Session.h"

#include <cmath>

namespace
{
const juce::Colour darkGrey(0xFF555555), grey(0xFF808080), lightGreen(0xFF90EE90), lightGrey(0xFFD3D3D3);
const juce::Colour trackColour(0xFF3C3C3C); // dark grey darkened by 0.4
const juce::Colour offText(0xFF747474);     // grey darkened by 0.1

double hiResNow()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::ColourGradient meterGradient(juce::Rectangle<int> area)
{
    // Position 0 is the top of the area and 1 the bottom. Both x values are equal, so the colour
    // changes with height alone.
    juce::ColourGradient g(juce::Colour(0xFFFF6A00), 0.0f, (float) area.getY(), juce::Colour(0xFF48A448), 0.0f,
                           (float) area.getBottom(), false);
    g.addColour(0.15, juce::Colour(0xFFFF9000));
    g.addColour(0.30, juce::Colour(0xFFE8D030));
    g.addColour(0.45, juce::Colour(0xFF7CC83C));
    return g;
}

double snapGain(double dB)
{
    // Limits to the fader range and rounds to its 0.1 dB step: 3.14 becomes 31.4, then 31, then
    // 3.1, and 27 becomes 20.
    return std::round(juce::jlimit(-20.0, 20.0, dB) * 10.0) / 10.0;
}
} // namespace

LinkBalance::Reading balanceReadingOf(const AudioLinkState& s)
{
    LinkBalance::Reading r;
    r.levelLeft = s.level_left;
    r.levelRight = s.level_right;
    r.serverBalance = s.balance_available;
    r.balanceState = s.balance_state;
    r.balanceLeft = s.balance_left;
    r.balanceRight = s.balance_right;
    r.balanceId = s.balance_id;
    return r;
}

//==============================================================================
MeterComp::MeterComp()
{
    // Lamp and bar are separate opaque children, so a change in one repaints neither the other nor
    // the strip behind it.
    for (auto* part : { (juce::Component*) &lamp, (juce::Component*) &bar })
    {
        part->setOpaque(true);
        part->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*part);
    }
}

void MeterComp::setLevels(float level, float peak, bool clip, bool extendedMeters)
{
    setLevels(level, peak, clip, extendedMeters, hiResNow());
}

void MeterComp::setLevels(float level, float peak, bool clip, bool extendedMeters, double nowMs)
{
    // The cast goes through int64 because turning a double too large for uint32 straight into one
    // is undefined. This way the counter wraps: 4294967301.5 ms becomes 5.
    ballistics.update(level, peak, clip, extendedMeters, nowMs, (juce::uint32) (juce::int64) nowMs);
    if (lamp.lit != ballistics.isClipLit())
    {
        lamp.lit = ballistics.isClipLit();
        lamp.repaint();
    }
    // The ballistics move on with each call, but the bar repaints just when the rows or colour it
    // would draw have changed. Small level changes that land on the same row cost no painting.
    const auto look = lookFor(meterArea.getHeight());
    if (! (look == bar.look))
    {
        bar.look = look;
        bar.repaint();
    }
}

void MeterComp::resized()
{
    clipArea = { 0, 0, getWidth(), 4 };
    // The lamp takes rows 0 to 3 and the bar starts at row 6, after a gap of two. A meter 211 high
    // gets a bar of 205 rows; jmax keeps the height from going negative in a very small one.
    meterArea = { 0, 6, getWidth(), juce::jmax(0, getHeight() - 6) };
    lamp.setBounds(clipArea.getIntersection(getLocalBounds()));
    bar.setBounds(meterArea);
    // The look is counted in rows, so it has to be worked out again for the new height; otherwise
    // the bar would paint the old rows until the next level change.
    bar.look = lookFor(meterArea.getHeight());
}

juce::Colour MeterComp::gradientColourAt(float p)
{
    return meterGradient({ 0, 0, 1, 100 }).getColourAtPosition(juce::jlimit(0.0, 1.0, (double) p));
}

MeterComp::Look MeterComp::lookFor(int barHeight) const
{
    Look look;
    const float fill = ballistics.getFill();
    // The rows above the level are black. With a fill of 0.75 and 205 rows, 0.25 * 205 = 51.25 is
    // cut to 51 black rows.
    look.blackRows = juce::jlimit(0, barHeight, (int) ((1.0f - fill) * (float) barHeight));
    const float held = ballistics.getHeldPeak();
    if (held >= -40.0f)
    {
        // Maps -40..0 dB to 1..0 from the top, and anything above 0 stays at the top. A held peak
        // of -10 dB gives p = 1 - 30 / 40 = 0.25. With 205 rows that is 203 * 0.25 = 50.75, so row
        // 51. The - 2 leaves room for the two-row line, which at -40 dB lies on the last two rows.
        const float p = 1.0f - (juce::jmin(held, 0.0f) + 40.0f) / 40.0f;
        look.peak = true;
        look.peakY = (int) std::nearbyint((float) (barHeight - 2) * p);
        look.peakColour = gradientColourAt(p).brighter(0.3f).getARGB();
    }
    return look;
}

void MeterComp::Lamp::paint(juce::Graphics& g)
{
    g.fillAll(lit ? juce::Colours::red : juce::Colours::black);
}

void MeterComp::Bar::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (look.blackRows < h)
    {
        // The gradient spans the whole bar, not just the lit part, so a given row keeps its colour
        // whatever the level. Together with the black rows it covers the full area, which an
        // opaque component must do.
        g.setGradientFill(meterGradient({ 0, 0, w, h }));
        g.fillRect(0, look.blackRows, w, h - look.blackRows);
    }
    g.setColour(juce::Colours::black);
    g.fillRect(0, 0, w, look.blackRows);
    if (look.peak)
    {
        g.setColour(juce::Colour(look.peakColour));
        g.fillRect(0, look.peakY, w, 2);
    }
}

//==============================================================================
LoudnessReadout::LoudnessReadout()
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTooltip("Integrated loudness (ITU-R BS.1770) at this point in the chain. Restarts each time playback "
               "starts; click to reset.");
}

void LoudnessReadout::paint(juce::Graphics& g)
{
    // The half-pixel offset and the size less one put the one-pixel outline on whole pixels inside
    // the bounds.
    const float w = (float) juce::jmax(0, getWidth() - 1), h = (float) juce::jmax(0, getHeight() - 1);
    const juce::Rectangle<float> box(0.5f, 0.5f, w, h);
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(box, 4.0f);
    g.setColour(darkGrey);
    g.drawRoundedRectangle(box, 4.0f, 1.0f);

    // The unit takes up to 30 pixels at the right and the number gets the rest, less a gap of 4.
    // For a readout 80 wide, inner is 67, "LUFS" starts at 43.5 and the number has 33 pixels from
    // 6.5. The jmax calls keep widths from going negative.
    const float inner = juce::jmax(0.0f, w - 12.0f);
    const float u = juce::jmin(inner, 30.0f);
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x80));
    g.setFont(juce::Font(10.0f));
    g.drawText("LUFS", juce::Rectangle<float>(inner + 6.5f - u, 0.5f, u, h), juce::Justification::centredLeft, false);

    // An invalid value is still drawn, but fainter.
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) (valid ? 0xE6 : 0x59)));
    g.setFont(juce::Font(12.0f));
    g.drawText(getText(), juce::Rectangle<float>(6.5f, 0.5f, juce::jmax(0.0f, inner - u - 4.0f), h),
               juce::Justification::centredRight, false);
}

void LoudnessReadout::mouseDown(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

//==============================================================================
void ChainLinkButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) juce::jmax(0, getWidth() - 3), h = (float) juce::jmax(0, getHeight() - 3);
    auto c = getToggleState() ? lightGreen : offText;
    if (highlighted || down)
        c = c.brighter(0.4f);
    const bool disabled = ! isEnabled() || (getParentComponent() != nullptr && ! getParentComponent()->isEnabled());
    if (disabled)
        c = c.withAlpha((juce::uint8) juce::jmin(255, juce::roundToInt(c.getAlpha() * 0.4f)));

    // s is the height of a chain ring, limited by both the width and the height. In a 22 x 15
    // button w is 19 and h is 12, so s is 6.08.
    const float s = juce::jmin(0.32f * w, h);
    const float cx = w / 2.0f + 1.5f, cy = h / 2.0f + 1.5f;
    // o shifts the two rings against each other. Switched on, they overlap by 0.8 * s and look
    // joined; switched off, the negative o leaves a gap of 0.5 * s.
    const float k = 1.8f * s, o = getToggleState() ? 0.4f * s : -0.25f * s, y = cy - s / 2.0f;
    g.setColour(c);
    g.drawRoundedRectangle(cx - k + o, y, k, s, s / 2.0f, 1.6f);
    g.drawRoundedRectangle(cx - o, y, k, s, s / 2.0f, 1.6f);
}

//==============================================================================
BalanceStatusLabel::BalanceStatusLabel()
{
    setText("Balancing...", juce::dontSendNotification);
    setFont(juce::Font(14.0f));
    setColour(juce::Label::textColourId, juce::Colour(0xFFFDC714));
    setJustificationType(juce::Justification::centred);
    setVisible(false);
}

void BalanceStatusLabel::paint(juce::Graphics& g)
{
    if (! showSplit)
    {
        juce::Label::paint(g);
        return;
    }
    // The left half ends at m, the divider takes column m and the right half starts at m + 1. A
    // width of 101 gives 50 columns, the divider at 50 and 50 more.
    const int w = getWidth(), h = getHeight(), m = w / 2;
    const auto line = lightGrey.withAlpha((juce::uint8) 0x80);
    g.setColour(line);
    g.drawRoundedRectangle(0.5f, 0.5f, (float) juce::jmax(0, w - 1), (float) juce::jmax(0, h - 1), 3.0f, 1.0f);
    // The divider is inset three rows at both ends and left out when no row would remain.
    if (h - 3 > 3)
        g.fillRect(m, 3, 1, h - 6);
    g.setColour(findColour(juce::Label::textColourId));
    g.setFont(getFont());
    g.drawText(leftText, juce::Rectangle<int>(0, 0, m, h), juce::Justification::centred, false);
    g.drawText(rightText, juce::Rectangle<int>(m + 1, 0, juce::jmax(0, w - m - 1), h), juce::Justification::centred,
               false);
}

//==============================================================================
MeterGainComp::MeterGainComp(int p, Session& s, bool isChain)
    : session(s), rack(s.getRack()), position(p), chain(isChain), balance(*this, rack, p, isChain)
{
    for (auto* fader : { &leftFader, &rightFader })
    {
        fader->setSliderStyle(juce::Slider::LinearVertical);
        fader->setTextBoxStyle(juce::Slider::TextBoxAbove, false, 40, 16);
        fader->setRange(-20.0, 20.0, 0.1);
        fader->setColour(juce::Slider::trackColourId, trackColour);
        fader->addListener(this);
        // The strip listens to the faders' mouse events so that mouseDown can see a double click
        // on them.
        fader->addMouseListener(this, false);
        addAndMakeVisible(*fader);
    }

    linkButton.setClickingTogglesState(true);
    linkButton.setTooltip("Link the left and right gain faders.");
    linkButton.addListener(this);
    addAndMakeVisible(linkButton);

    loudnessReadout.onClick = [this] { resetLoudness(); };
    addAndMakeVisible(loudnessReadout);

    connectionCombo.addItem("Standard", 1);
    connectionCombo.addItem("Analog", 2);
    connectionCombo.setTooltip("This changes the type of connection between the devices.  A standard connection is "
                               "routed through the converter in the digital domain and enables a digital gain, "
                               "bypass, and balance functionality.  Analog routes through a hardware relay for a "
                               "full analog path.");
    connectionCombo.addListener(this);
    addChildComponent(connectionCombo);

    // The first link has no device before it, so its balance button and status label never become
    // children and cannot show, even though the timer still sets the button's visibility.
    if (position > 0)
    {
        balanceButton.setTooltip("Provides automatic left/right balance correction for any imbalance introduced by "
                                 "the preceding device. Click once during playback; Cancel stops it. The trim being "
                                 "applied is shown below the button (click it to clear).");
        balanceButton.addListener(this);
        addChildComponent(balanceButton);
        addChildComponent(statusLabel);
    }

    // The meters start hidden; the stereo and mono constructors show the ones they use.
    addChildComponent(leftMeter);
    addChildComponent(rightMeter);

    ioLinkButton.setClickingTogglesState(true);
    ioLinkButton.setColour(juce::TextButton::textColourOffId, offText);
    ioLinkButton.setColour(juce::TextButton::textColourOnId, lightGreen);
    ioLinkButton.addListener(this);
    addAndMakeVisible(ioLinkButton);

    // The faders registered above already, so they are left out. This runs after the children have
    // been added because it walks the list of children.
    for (auto* c : getChildren())
        if (c != &leftFader && c != &rightFader)
            c->addMouseListener(this, false);

    rack.addListener(this);
    // The controls take their first values from the tree before the tick starts. This also starts
    // the link timer, so a new strip sends its link once after about 100 ms.
    refreshFromTree();
    meterTick.start();
}

MeterGainComp::~MeterGainComp()
{
    cancelPendingUpdate();
    rack.removeListener(this);
    leftFader.removeListener(this);
    rightFader.removeListener(this);
    linkButton.removeListener(this);
    balanceButton.removeListener(this);
    ioLinkButton.removeListener(this);
    connectionCombo.removeListener(this);
    meterTick.stop();
    // Stopping the timer drops a send that is still waiting.
    stopTimer(linkTimer);
}

void MeterGainComp::setClock(std::function<double()> c)
{
    clock = std::move(c);
}

double MeterGainComp::now() const
{
    return clock ? clock() : hiResNow();
}

bool MeterGainComp::isInRightHalf() const
{
    auto* top = getTopLevelComponent();
    if (top == nullptr || top == this)
        return false;
    // Judged by the strip's left edge, and a strip exactly at the middle counts as left: in a
    // window 800 wide, x 400 is left and 401 is right.
    return top->getLocalPoint(this, juce::Point<int>()).x > top->getWidth() / 2;
}

//==============================================================================
void MeterGainComp::timerCallback(int timerId)
{
    if (timerId == linkTimer)
    {
        // This timer is used as a one-shot, so it stops itself before sending. refreshFromTree
        // starts it again after the next change.
        stopTimer(linkTimer);
        session.sendAudioLink(position);
        return;
    }
    if (timerId != meterTimer)
        return;

    const double t = now();
    // Balance, meters and loudness all work from this one snapshot and one time, so they agree
    // within a tick.
    const auto s = session.getLinkState(position);
    if (position > 0)
        balance.tick(balanceReadingOf(s), t);

    leftMeter.setLevels(s.level_left, s.peakLeft, s.clipLeft, s.loudness_valid, t);
    rightMeter.setLevels(s.level_right, s.peakRight, s.clipRight, s.loudness_valid, t);

    // update reports whether the readout has to be redrawn, which spares a repaint on ticks
    // without news.
    if (loudness.update(s.loudness_valid, session.isAudioActive(), s.power_left, s.power_right, stereo, t))
    {
        loudnessReadout.valid = loudness.isValid();
        loudnessReadout.value = loudness.getValue();
        loudnessReadout.repaint();
    }

    if (s.analog_option != lastAnalogShown || connectionCombo.isVisible() != s.analog_option)
    {
        lastAnalogShown = s.analog_option;
        connectionCombo.setVisible(s.analog_option);
    }

    // On the screen, a strip out of sight (in the view of a slot not selected) keeps its
    // balance, meters and loudness going; its buttons and status line are brought up to
    // date on the first tick it shows. Not isShowing(): that asks the X server whether
    // the window is minimised, a round trip on every call. Nor getPeer(): that looks the
    // window up among all of them; a strip is on a window when its top parent is.
    bool allVisible = true;
    const juce::Component* top = this;
    for (auto* c = (const juce::Component*) this; c != nullptr; c = c->getParentComponent())
    {
        allVisible = allVisible && c->isVisible();
        top = c;
    }
    // A strip whose top parent is not on the desktop goes on even when hidden, so its buttons and
    // status line are still updated outside a window.
    if (! allVisible && top->isOnDesktop())
        return;

    static const juce::Identifier analogId("analog"); // looked up every 30 ms
    const bool analog = (bool) here().getProperty(analogId, false);
    // leftFader stands for all three controls: its enabled state shows whether the switch has been
    // made, so they are changed together and not on every tick.
    if (analog && leftFader.isEnabled())
        for (juce::Component* c : { (juce::Component*) &leftFader, (juce::Component*) &rightFader,
                                    (juce::Component*) &linkButton })
            c->setEnabled(false);
    else if (! analog && ! leftFader.isEnabled())
        for (juce::Component* c : { (juce::Component*) &leftFader, (juce::Component*) &rightFader,
                                    (juce::Component*) &linkButton })
            c->setEnabled(true);

    const bool digital = balance.isDigitalLink();
    if (balanceButton.isEnabled() != digital)
        balanceButton.setEnabled(digital);

    // Of the two buttons at most one is shown, and in the stereo layout they share the same
    // bounds. canBalance reads balanceButton's visibility, so hiding it here also turns balancing
    // off.
    if (session.getUserSettings().isPartnerServerSelected())
    {
        balanceButton.setVisible(false);
        ioLinkButton.setVisible(false);
    }
    else if (isInRightHalf())
    {
        balanceButton.setVisible(position > 0);
        ioLinkButton.setVisible(false);
    }
    else
    {
        balanceButton.setVisible(false);
        ioLinkButton.setVisible(true);
        // After the last child getChild gives an invalid tree, whose property reads as the default
        // false. Mirroring needs digital gain on both links, so an analog one on either side
        // disables the button.
        const bool nextAnalog = (bool) rack.getChild(position + 1).getProperty(analogId, false);
        ioLinkButton.setEnabled(! analog && ! nextAnalog);
    }

    if (position > 0)
        updateStatusLabel();
}

void MeterGainComp::updateStatusLabel()
{
    // This runs on the tick, so the label's shown fields remember what was last applied, and
    // fonts, text, colour and cursor are set again just when they differ.
    const auto line = balance.statusLine(now());
    if (balanceButton.getButtonText() != balance.buttonText())
        balanceButton.setButtonText(balance.buttonText());

    if (line.trimShown)
    {
        if (! statusLabel.showSplit || statusLabel.leftText != line.leftText || statusLabel.rightText != line.rightText)
        {
            statusLabel.showSplit = true;
            statusLabel.leftText = line.leftText;
            statusLabel.rightText = line.rightText;
            statusLabel.repaint();
        }
    }
    else if (statusLabel.showSplit)
    {
        statusLabel.showSplit = false;
        statusLabel.repaint();
    }

    const float height = line.trimShown ? 12.0f : 14.0f;
    if (statusLabel.shownHeight != height)
    {
        statusLabel.shownHeight = height;
        statusLabel.setFont(juce::Font(height));
        statusLabel.repaint();
    }
    if (statusLabel.shownText != line.text)
    {
        statusLabel.shownText = line.text;
        statusLabel.setText(line.text, juce::dontSendNotification);
    }
    // Colour and split mode are compared as a pair because the tooltip and the cursor depend on
    // the mode even if the colour stays the same.
    const auto style = std::make_pair((juce::uint32) line.colour, line.trimShown);
    if (statusLabel.shownStyle != style)
    {
        statusLabel.shownStyle = style;
        statusLabel.setColour(juce::Label::textColourId, juce::Colour(line.colour));
        statusLabel.setTooltip(line.trimShown ? "Balance trim applied on the server. Click to clear." : "");
        statusLabel.setMouseCursor(line.trimShown ? juce::MouseCursor::PointingHandCursor
                                                  : juce::MouseCursor::NormalCursor);
    }
    // Split mode draws leftText and rightText instead of the label's text, but it is still the
    // text that decides whether the label shows.
    statusLabel.setVisible(line.text.isNotEmpty());
}

//==============================================================================
void MeterGainComp::resetLoudness()
{
    if (loudness.reset())
    {
        loudnessReadout.valid = false;
        loudnessReadout.repaint();
    }
}

void MeterGainComp::writeGain(const char* name, double value, bool notifyThisStrip)
{
    auto p = here();
    if (! p.isValid())
        return;
    // The tree calls its listeners inside setProperty, so the flag has to be set around this call,
    // and the setter puts the old value back on leaving. While it is set, treeChanged returns
    // without a refresh. Other listeners of the rack still hear the change.
    const juce::ScopedValueSetter<bool> quiet(ignoreTree, ! notifyThisStrip);
    p.setProperty(name, value, nullptr);
}

void MeterGainComp::sliderValueChanged(juce::Slider* s)
{
    // A linked partner gets the moved value plus the offset, clamped to what its fader
    // can show, so the server is sent what the user sees.
    if (s == &leftFader)
    {
        // The partner is written first and quietly, the moved side second and with a refresh. The
        // refresh copies both gains from the tree, so in the other order it would put the
        // partner's fader back to its old value. With left 2, right -1 and an offset of -3, moving
        // left to 4 writes right as 1.
        if (linkButton.getToggleState())
            writeGain("gain_right", juce::jlimit(-20.0, 20.0, linkOffset + leftFader.getValue()), false);
        writeGain("gain_left", leftFader.getValue(), true);
    }
    else if (s == &rightFader)
    {
        if (linkButton.getToggleState())
            writeGain("gain_left", juce::jlimit(-20.0, 20.0, rightFader.getValue() - linkOffset), false);
        writeGain("gain_right", rightFader.getValue(), true);
    }
    else
    {
        return;
    }
    if (ioLinkButton.getToggleState())
        mirrorToNextLink();
}

void MeterGainComp::buttonClicked(juce::Button* b)
{
    if (b == &linkButton)
    {
        auto p = here();
        if (p.isValid())
            p.setProperty("gain_link", linkButton.getToggleState(), nullptr);
        // The offset is right minus left at the moment of linking, and linked moves keep that
        // difference.
        if (linkButton.getToggleState())
            linkOffset = (float) (rightFader.getValue() - leftFader.getValue());
    }
    else if (b == &ioLinkButton)
    {
        // Switching on mirrors the present gains at once rather than at the next fader move.
        if (ioLinkButton.getToggleState())
            mirrorToNextLink();
    }
    else if (b == &balanceButton)
    {
        balance.click(now());
        // Shows the new button text and status now instead of on the next tick.
        updateStatusLabel();
    }
}

void MeterGainComp::comboBoxChanged(juce::ComboBox* c)
{
    if (c != &connectionCombo)
        return;
    auto p = here();
    if (p.isValid())
        p.setProperty("analog", connectionCombo.getSelectedId() == 2, nullptr);
    // The connection type goes out through a configure message, not the link message used for
    // gains. refreshFromTree selects the item without notification, so a change read from the tree
    // does not come through here.
    session.sendConfigure();
}

void MeterGainComp::mirrorToNextLink()
{
    const auto p = here();
    auto next = rack.getChild(position + 1);
    if (! p.isValid() || ! next.isValid())
        return;
    const double left = p.getProperty("gain_left", 0.0);
    // The next link gets the opposite gain, so what is added before the device is taken away after
    // it: 3 dB here becomes -3 dB there.
    next.setProperty("gain_left", -left, nullptr);
    // A visible right meter marks a stereo strip; a mono strip leaves the next link's right gain
    // as it is.
    if (rightMeter.isVisible())
        next.setProperty("gain_right", -(double) p.getProperty("gain_right", 0.0), nullptr);
    // The writes above come back through treeChanged and may start the link timer. Stopping it
    // after them avoids a second send of this link, and both links go out together now.
    stopTimer(linkTimer);
    session.sendAudioLink(position);
    session.sendAudioLink(position + 1);
}

void MeterGainComp::mouseDown(const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() >= 2 && (e.eventComponent == &leftFader || e.eventComponent == &rightFader))
    {
        // The reset is posted so that it comes after the fader's own handling of this press, which
        // may move the value. The strip can be deleted before the message runs, hence the weak
        // reference.
        juce::WeakReference<MeterGainComp> weak(this);
        const bool left = e.eventComponent == &leftFader;
        juce::MessageManager::callAsync([weak, left] {
            // The synchronous notification runs sliderValueChanged, so the tree, a linked partner
            // and a mirrored next link follow the reset as they follow a drag.
            if (auto* strip = weak.get())
                (left ? strip->leftFader : strip->rightFader).setValue(0.0, juce::sendNotificationSync);
        });
        return;
    }
    if (e.eventComponent == &statusLabel && statusLabel.showSplit)
        balance.clearTrim();
}

//==============================================================================
void MeterGainComp::refreshFromTree()
{
    const auto p = here();
    // The controls are set without notification, or each would write its value back to the tree it
    // was just read from. A missing property reads as 0 dB, unlinked or Standard.
    leftFader.setValue((double) p.getProperty("gain_left", 0.0), juce::dontSendNotification);
    rightFader.setValue((double) p.getProperty("gain_right", 0.0), juce::dontSendNotification);
    linkButton.setToggleState((bool) p.getProperty("gain_link", false), juce::dontSendNotification);
    connectionCombo.setSelectedId((bool) p.getProperty("analog", false) ? 2 : 1, juce::dontSendNotification);
    // The offset is taken again here, so linked faders keep the right distance after gains have
    // been changed from elsewhere.
    if (linkButton.getToggleState())
        linkOffset = (float) (rightFader.getValue() - leftFader.getValue());
    // A running timer is left alone rather than restarted. During a long drag the link is
    // therefore sent about every 100 ms; restarting would hold the send back until the drag
    // paused.
    if (! isTimerRunning(linkTimer))
        startTimer(linkTimer, 100);
    if (position >= 1)
        balance.settingsMayHaveChanged(now());
}

void MeterGainComp::treeChanged()
{
    if (ignoreTree)
        return;
    // A host restoring its state changes the tree on its own thread: the refresh runs on
    // the message thread later, and the host thread never waits for it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshFromTree();
    else
        triggerAsyncUpdate();
}

void MeterGainComp::handleAsyncUpdate()
{
    refreshFromTree();
}

// The strip listens to the whole rack, so changes in other units arrive here as well. Links are
// found by index, so adding, removing or moving a unit can put different settings at this strip's
// place.
void MeterGainComp::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) { treeChanged(); }
void MeterGainComp::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) { treeChanged(); }
void MeterGainComp::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) { treeChanged(); }
void MeterGainComp::valueTreeChildOrderChanged(juce::ValueTree&, int, int) { treeChanged(); }

//==============================================================================
LinkBalance::Reading MeterGainComp::reading(int p)
{
    // From here on come the calls the balance logic makes. p need not be this strip's position, so
    // it can read other links as well.
    return balanceReadingOf(session.getLinkState(p));
}

bool MeterGainComp::isAudioActive()
{
    return session.isAudioActive();
}

double MeterGainComp::delayMs()
{
    return session.getDelayMs();
}

void MeterGainComp::sendBalanceCommand(int p, int pre, bool start, int request)
{
    session.sendBalanceCommand(p, pre, start, request);
}

void MeterGainComp::sendAudioLink(int p)
{
    session.sendAudioLink(p);
}

bool MeterGainComp::canBalance()
{
    // The visibility set by the timer is part of the rule: no balancing in the left half of the
    // window or with a partner server selected.
    return position > 0 && balanceButton.isVisible();
}

double MeterGainComp::getGain(bool right)
{
    return (right ? rightFader : leftFader).getValue();
}

bool MeterGainComp::setGains(double left, double right)
{
    const double oldLeft = leftFader.getValue(), oldRight = rightFader.getValue();
    leftFader.setValue(snapGain(left), juce::dontSendNotification);
    rightFader.setValue(snapGain(right), juce::dontSendNotification);
    auto p = here();
    if (p.isValid())
    {
        p.setProperty("gain_left", leftFader.getValue(), nullptr);
        p.setProperty("gain_right", rightFader.getValue(), nullptr);
    }
    return leftFader.getValue() != oldLeft || rightFader.getValue() != oldRight;
}

void MeterGainComp::log(const juce::String& text)
{
    session.logLine(" " + text);
}

//==============================================================================
void MeterGainComp::paintScale(juce::Graphics& g, bool bothMeters)
{
    // Trims the lamp and the gap, so the scale lines up with the bar.
    const auto area = leftMeter.getBounds().withTrimmedTop(6);
    const int meterY = area.getY(), meterHeight = area.getHeight();
    const int step = meterHeight / 4;
    // The gain scale goes to the right of the outermost fader, which in a mono strip is the left
    // one.
    const auto& fader = bothMeters ? rightFader : leftFader;
    g.setFont(juce::Font(11.0f));
    int m = 0, gain = 20;
    // One pass draws both scales. For a meter at y 87 and 211 high, the bar starts at 93 with 205
    // rows and step is 51. The lines fall on 100, 150, 200 and 250, marked 0 to -30 for the meter
    // and 20 to -10 for the gain. step - 1 must stay above zero for the loop to advance.
    for (int y = meterY + 7; y <= meterY + meterHeight + 1; y += step - 1)
    {
        g.setColour(darkGrey);
        g.drawHorizontalLine(y, (float) leftMeter.getX(), (float) leftMeter.getRight());
        if (bothMeters)
            g.drawHorizontalLine(y, (float) rightMeter.getX(), (float) rightMeter.getRight());
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x80));
        g.drawText(juce::String(m), leftMeter.getX() - 22, y - 8, 18, 12, juce::Justification::centredRight, false);
        m -= 10;
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0xB2));
        g.drawLine((float) fader.getRight() - 2.0f, (float) y, (float) fader.getRight() + 5.0f, (float) y);
        g.drawText(juce::String(gain), fader.getRight() + 5, y - 8, 20, 12, juce::Justification::centredLeft, false);
        gain -= 10;
    }
}

StereoMeterGainComp::StereoMeterGainComp(int p, Session& s, bool isChain) : MeterGainComp(p, s, isChain)
{
    // A visible right meter also makes mirrorToNextLink copy the right gain.
    leftMeter.setVisible(true);
    rightMeter.setVisible(true);
}

void StereoMeterGainComp::paintOverChildren(juce::Graphics& g)
{
    // The meters are opaque children, so scale lines drawn in paint would be hidden behind them.
    paintScale(g, true);
}

void StereoMeterGainComp::resized()
{
    connectionCombo.setBounds(16, 4, 103, 26);
    leftMeter.setBounds(28, 87, 5, 211);
    rightMeter.setBounds(leftMeter.getRight() + 3, 87, 5, 211);
    // Positions build on the bounds set just before, so the order matters. The left meter spans 28
    // to 33, the right one 36 to 41, and the faders 47 to 77 and 77 to 107. The link button sits
    // across the seam between them.
    leftFader.setBounds(rightMeter.getRight() + 6, 50, 30, 285);
    rightFader.setBounds(leftFader.getRight(), 50, 30, 285);
    linkButton.setBounds(leftFader.getRight() - 12, 73, 22, 15);
    loudnessReadout.setBounds(27, leftFader.getBottom() - 23, 80, 22);
    balanceButton.setBounds(23, loudnessReadout.getBottom() + 14, 90, 24);
    ioLinkButton.setBounds(balanceButton.getBounds());
    statusLabel.setBounds(8, balanceButton.getBottom() + 2, getWidth() - 16, 18);
}

MonoMeterGainComp::MonoMeterGainComp(int p, Session& s) : MeterGainComp(p, s, false)
{
    leftMeter.setVisible(true);
    linkButton.setVisible(false);
    // Passed to the loudness measurement on each tick, to tell it that this strip has one channel.
    stereo = false;
}

void MonoMeterGainComp::paintOverChildren(juce::Graphics& g)
{
    paintScale(g, false);
}

void MonoMeterGainComp::resized()
{
    connectionCombo.setBounds(16, 4, 103, 26);
    leftMeter.setBounds(45, 87, 5, 211);
    leftFader.setBounds(leftMeter.getRight() + 6, 50, 30, 285);
    ioLinkButton.setBounds(23, leftFader.getBottom() - 11, 90, 24);
    loudnessReadout.setBounds(23, ioLinkButton.getBottom() + 5, 90, 26);
    // Empty bounds keep the stereo controls out of the strip. The timer still switches
    // balanceButton's visibility, so hiding it once would not be enough.
    rightFader.setBounds({});
    linkButton.setBounds({});
    balanceButton.setBounds({});
    statusLabel.setBounds({});
}
