#pragma once
// The behaviour of BM_LIM2's three pages over the widgets its table makes (the engine
// builds them into the panel, one page shown at a time): which controls are enabled,
// the value texts, the LIMITER page's gain link and threshold markers, and the radio
// twins that have no control of their own ("2 kHz", "Mid", "Even"). A twin is lit exactly
// while the control it stands against is off, from construction on; a click on it turns
// that control off through the radio group. Each page reacts to its controls through
// the engine's change hooks, so host automation and state loads count like clicks.
// Message thread only; made and destroyed with the panel, after and before its engine.
#include "BMLevelMeter.h"
#include "PanelEngine.h"

// The common toggle text colours: grey brighter by 0.1 when off, cyan brighter by 0.4
// when on.
namespace bmlim2
{
constexpr juce::uint32 toggleOffText = 0xff8b8b8b;
constexpr juce::uint32 toggleOnText = 0xff48ffff;
void styleToggle(juce::Button& b);
// A toggle without a control that forms a radio group with `twin`, added to the twin's
// parent just before it.
void makeTwin(juce::TextButton& b, const juce::String& text, juce::Button& twin, int groupId);
}

class LimiterTab
{
public:
    LimiterTab(PanelEngine& engine, BMLevelMeter* inputMeterFirst, BMLevelMeter* inputMeterSecond);

    // "2 kHz" under "Mid Boost", beside "7 kHz" (after the engine's layout).
    void placeParts();
    // The bracket under the two gain knobs, broken by LINK (panel coordinates).
    void paintConnector(juce::Graphics& g) const;
    // State loads set every control in turn: the gains are not linked meanwhile, and
    // LINK keeps the loaded gains as its reference.
    void beginLoad() noexcept { loading = true; }
    void endLoad();

    juce::TextButton& getTwoKhz() noexcept { return twoKhz; }
    double getLinkInputGain() const noexcept { return linkInputGain; }
    double getLinkOutputGain() const noexcept { return linkOutputGain; }

private:
    void recordLink();
    void inputMoved();
    void outputMoved();
    void updateMarkers();

    PanelEngine& engine;
    juce::Button& msToggle;
    SliderCustom &inputGain, &outputGain;
    juce::Button& link;
    SliderCustom &width, &release;
    juce::Button &irel, &midBoost, &sevenKhz, &hpf;
    juce::ComboBox& hpfFreq;
    juce::Button& grRange;
    SliderCustom& grRangeValue;
    BMLevelMeter* const inputMeterFirst;
    BMLevelMeter* const inputMeterSecond;
    juce::TextButton twoKhz;
    double linkInputGain = 0.0, linkOutputGain = 0.0;
    bool linking = false; // a linked move in progress: its echo is not linked back
    bool loading = false;
};

class ColorTab
{
public:
    explicit ColorTab(PanelEngine& engine);

    void updateEnables();
    // "Mid" beside "Link M/S", "Even" above "Odd" (after the engine's layout).
    void placeParts();
    juce::TextButton& getMid() noexcept { return mid; }
    juce::TextButton& getEven() noexcept { return even; }

    static const juce::StringArray& freqTexts();
    // "MIN", "5 %" ... "95 %", "MAX" for the knob's whole steps 0 to 20.
    static juce::String amountText(double value);
    static juce::String freqText(double value);

private:
    struct Knob
    {
        int control;
        const char* label;
        bool frequency;
    };
    void showValue(const Knob& k);

    PanelEngine& engine;
    juce::Button &color, &msToggle, &linkMS, &harmA, &harmB, &side, &focus, &odd;
    juce::TextButton mid, even;
    std::vector<Knob> knobs;
};

class ClipperTab
{
public:
    explicit ClipperTab(PanelEngine& engine);

    static const juce::StringArray& mixTexts();
    // The text of the mix knob's value, truncated to its whole step (empty outside 0..100).
    static juce::String mixText(double value);

private:
    void updateEnables();

    PanelEngine& engine;
    juce::Button& clipper;
    SliderCustom &mix, &trim;
    juce::Label& mixTime;
    juce::Button &saturation, &hardClip;
};
