#pragma once
// The gain and meter strip of one rack position (the link before, between or after the
// units): left and right gain faders (-20..+20 dB, optionally linked), an "I/O Link"
// that mirrors an input gain onto the next position negated, the Standard/Analog choice
// of the link, the level meters with clip lamps and peak marks, the integrated loudness,
// and in output strips the automatic left/right balance with its status line.
//
// The strip reads and writes the position's properties in the rack tree and listens to
// the whole tree: any change refreshes it and sends its link 100 ms later. The tree may
// change on a host thread (a state restore); those callbacks only trigger an
// asynchronous refresh on the message thread, so no host thread ever waits for the
// message thread here. Everything else runs on the message thread.
//
// MeterComp is one channel's meter, also used by the slot frames' meter panels.
#include "LinkBalance.h"
#include "MeterBallistics.h"
#include "SharedTick.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <utility>

class Session;
struct AudioLinkState;

class MeterComp : public juce::Component
{
public:
    MeterComp();

    // Feeds one tick; repaints the lamp or the bar only where what they show changed.
    // The clock (high-resolution ms) defaults to the system's.
    void setLevels(float level, float peak, bool clip, bool extendedMeters);
    void setLevels(float level, float peak, bool clip, bool extendedMeters, double nowMs);

    void resized() override;

    const MeterBallistics& getBallistics() const noexcept { return ballistics; }
    juce::Rectangle<int> getMeterArea() const noexcept { return meterArea; }
    // The meter gradient's colour at p (0 top, 1 bottom of the meter area).
    static juce::Colour gradientColourAt(float p);

private:
    // What the bar shows, in whole pixels: two equal looks paint the same pixels.
    struct Look
    {
        int blackRows = 0, peakY = 0;
        juce::uint32 peakColour = 0;
        bool peak = false;
        bool operator==(const Look& o) const noexcept
        {
            return blackRows == o.blackRows && peak == o.peak && (! peak || (peakY == o.peakY && peakColour == o.peakColour));
        }
    };
    Look lookFor(int barHeight) const;

    // The clip lamp and the bar are opaque children, so that a meter's repaint paints
    // the meter alone and nothing of the pictures behind it; the two rows between them
    // show the parent.
    struct Lamp : juce::Component
    {
        bool lit = false;
        void paint(juce::Graphics&) override;
    };
    struct Bar : juce::Component
    {
        Look look;
        void paint(juce::Graphics&) override;
    };

    MeterBallistics ballistics;
    juce::Rectangle<int> clipArea, meterArea;
    Lamp lamp;
    Bar bar;
};

class LoudnessReadout : public juce::Component, public juce::SettableTooltipClient
{
public:
    LoudnessReadout();
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;

    std::function<void()> onClick;
    double value = 0.0;
    bool valid = false;
    juce::String getText() const { return valid ? juce::String(value, 1) : juce::String("--"); }
};

class ChainLinkButton : public juce::Button
{
public:
    explicit ChainLinkButton(const juce::String& name) : juce::Button(name) {}
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

class BalanceStatusLabel : public juce::Label
{
public:
    BalanceStatusLabel();
    void paint(juce::Graphics&) override;

    bool showSplit = false;
    juce::String leftText, rightText;
    // The colour and the trim state the label was last given (its tooltip and cursor
    // follow the trim state); none before the first status update.
    std::optional<std::pair<juce::uint32, bool>> shownStyle;
    // The text and font height the status update last gave it (it alone sets them after
    // the constructor); none before the first update.
    std::optional<juce::String> shownText;
    std::optional<float> shownHeight;
};

class MeterGainComp : public juce::Component,
                      public juce::MultiTimer,
                      public juce::ValueTree::Listener,
                      public juce::Slider::Listener,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener,
                      private juce::AsyncUpdater,
                      private LinkBalance::Host
{
public:
    static constexpr int meterTimer = 0, linkTimer = 1;

    MeterGainComp(int position, Session& session, bool chain);
    ~MeterGainComp() override;

    void timerCallback(int timerId) override;
    void mouseDown(const juce::MouseEvent&) override;
    void sliderValueChanged(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override;

    void resetLoudness();
    void refreshFromTree();
    void mirrorToNextLink();

    int getPosition() const noexcept { return position; }
    bool isStereo() const noexcept { return stereo; }
    float getLinkOffset() const noexcept { return linkOffset; }
    // The strip sits right of half its window: an output strip (balance), else an input
    // strip (I/O Link).
    bool isInRightHalf() const;

    // The clock (high-resolution ms) of the meters, loudness and balance; tests set it.
    void setClock(std::function<double()> clock);

    juce::Slider& getLeftFader() noexcept { return leftFader; }
    juce::Slider& getRightFader() noexcept { return rightFader; }
    ChainLinkButton& getLinkButton() noexcept { return linkButton; }
    LoudnessReadout& getLoudnessReadout() noexcept { return loudnessReadout; }
    juce::ComboBox& getConnectionCombo() noexcept { return connectionCombo; }
    juce::TextButton& getBalanceButton() noexcept { return balanceButton; }
    BalanceStatusLabel& getStatusLabel() noexcept { return statusLabel; }
    MeterComp& getLeftMeter() noexcept { return leftMeter; }
    MeterComp& getRightMeter() noexcept { return rightMeter; }
    juce::TextButton& getIoLinkButton() noexcept { return ioLinkButton; }
    LinkBalance& getBalance() noexcept { return balance; }

protected:
    // The meter scale beside the meters and the gain scale beside the fader.
    void paintScale(juce::Graphics&, bool bothMeters);

    Session& session;
    juce::ValueTree rack;
    const int position;
    float linkOffset = 0.0f;
    const bool chain;
    LinkBalance balance;
    bool stereo = true;
    Loudness loudness;

    juce::Slider leftFader, rightFader;
    ChainLinkButton linkButton { "Link L/R" };
    LoudnessReadout loudnessReadout;
    juce::ComboBox connectionCombo;
    juce::TextButton balanceButton { "Balance" };
    BalanceStatusLabel statusLabel;
    MeterComp leftMeter, rightMeter;
    juce::TextButton ioLinkButton { "I/O Link" };

private:
    void handleAsyncUpdate() override;
    void treeChanged();
    juce::ValueTree here() const { return rack.getChild(position); }
    void updateStatusLabel();
    void writeGain(const char* name, double value, bool notifyThisStrip);
    double now() const;

    // LinkBalance::Host
    LinkBalance::Reading reading(int position) override;
    bool isAudioActive() override;
    double delayMs() override;
    void sendBalanceCommand(int position, int pre, bool start, int request) override;
    void sendAudioLink(int position) override;
    bool canBalance() override;
    double getGain(bool right) override;
    bool setGains(double left, double right) override;
    void log(const juce::String& text) override;

    std::function<double()> clock;
    bool ignoreTree = false;
    bool lastAnalogShown = false;
    // The meter step (timerCallback with meterTimer): every strip on one 30 ms timer.
    SharedTick meterTick { 30, [this] { timerCallback(meterTimer); } };
    JUCE_DECLARE_WEAK_REFERENCEABLE(MeterGainComp)
};

class StereoMeterGainComp : public MeterGainComp
{
public:
    StereoMeterGainComp(int position, Session& session, bool chain);
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
};

class MonoMeterGainComp : public MeterGainComp
{
public:
    MonoMeterGainComp(int position, Session& session);
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
};

// The link-state fields the balance reads.
LinkBalance::Reading balanceReadingOf(const AudioLinkState& state);
