/*
 * Keeps the reverb panel's knobs, value texts and program digits in step with the stored
 * parameters, and sends the knob values to the unit as MIDI messages. A knob move only marks its
 * knob and redraws its text; tick() sends what is marked, and a failed send keeps its mark.
 * Choosing a preset writes its record into the parameters, then syncFromParameters() reads them
 * back, redraws the panel and sends the values, with the program message behind them. Three
 * members carry this between calls: marked (values still to send), told (values last sent) and
 * pendingProgram (a program waiting for its values).
 */
#include "TC_M5000.h"

#include "Equip.h"
#include "EquipImages.h"
#include "ImageBlit.h"
#include "ReverbPanelSupport.h"

#include <algorithm>
#include <cstdio>

namespace
{
using namespace reverb;

// How knob k shows its value: a label table, or the value over a divisor and a unit.
struct ValueForm
{
    // When set, the knob's value is an index into this table, and divisor and unit go unused.
    const ValueLabels* labels;
    float divisor;
    const char* unit;
};

ValueForm formOf(int k)
{
    switch (k)
    {
        case 0: return { nullptr, 1.0f, "%" };
        case 1:
        case 2:
        case 15:
        case 16:
        case 21:
        case 22: return { &m5000LevelLabels(), 1.0f, "" };
        case 3: return { nullptr, 10.0f, "Sec" };
        case 4:
        case 5: return { nullptr, 100.0f, "X Mult" };
        case 6: return { nullptr, 1.0f, "" };
        case 7: return { &m5000ShapeLabels(), 1.0f, "" };
        case 8: return { &m5000SizeLabels(), 1.0f, "" };
        case 9:
        case 10: return { nullptr, 10.0f, "ms" };
        case 11: return { &m5000HiCutLabels(), 1.0f, "" };
        case 12: return { &m5000AttLabels(), 1.0f, "" };
        case 13:
        case 14: return { &m5000XOverLabels(), 1.0f, "" };
        case 17:
        case 19: return { nullptr, 1.0f, "%" };
        case 18: return { &m5000OnOffLabels(), 1.0f, "" };
        default: return { nullptr, 1.0f, "" };
    }
}

// Knobs 0 to 2 have no small panel picture behind them, so they are placed and painted differently
// from the rest.
bool named(int k) { return k >= 3; }
// Knobs from here up are shown and sent only while algorithmIndex is 1.
constexpr int firstOfSecondAlgorithm = 19;
// X High's knob stops short of its parameter's end (the unit takes 1 to 200).
constexpr int xHigh = 5;
constexpr double xHighTop = 200.0;

// A knob's box: its frame's corner less the frame's place in it (4, 12 on a named
// knob's small panel picture, 6 down on an unnamed one).
juce::Point<int> boxOf(const juce::Component& knob, int k)
{
    return named(k) ? knob.getPosition() - juce::Point<int>(4, 12) : knob.getPosition() - juce::Point<int>(0, 6);
}
} // namespace

PW_TABLE_PANEL_CONSTRUCTOR(TC_M5000), list(parameters),
      ones(engine.find<Indicator>("ones")), tens(engine.find<Indicator>("tens")), hundreds(engine.find<Indicator>("hundreds")),
      smallPanel(EquipImages::load("TC_M5000/small_panel.jpg"))
{
    // -1 stands for "nothing sent yet"; sendKnob() replaces it once a send succeeds.
    told.fill(-1);
    keepOutOfMessages(factoryPreset);
    if (auto* knob = engine.control<juce::Slider>(xHigh))
        knob->setRange(knob->getMinimum(), xHighTop, 1.0);
    for (int k = 0; k < numKnobs; ++k)
    {
        knobs[(size_t) k] = engine.controlComponent(k);
        auto label = std::make_unique<juce::Label>();
        label->setFont(juce::Font(14.0f));
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setJustificationType(juce::Justification::centred);
        // Lets clicks on the text reach whatever lies beneath it.
        label->setInterceptsMouseClicks(false, false);
        const auto form = formOf(k);
        // front() needs every label table to hold at least one entry.
        label->setText(form.labels != nullptr ? form.labels->front().text : juce::String("0") + form.unit,
                       juce::dontSendNotification);
        addAndMakeVisible(*label);
        values[(size_t) k] = std::move(label);
        // A user's move or the host's: the knob's value goes at the next tick.
        engine.onChange({ k }, [this, k] {
            // Marking instead of sending folds several moves between two ticks into one message,
            // because tick() reads the knob's value only when it sends.
            marked[(size_t) k] = true;
            showValue(k);
        });
    }

    presetButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    presetButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    presetButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    presetButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00000000));
    presetButton.setColour(juce::ComboBox::outlineColourId, juce::Colours::white);
    presetButton.onClick = [this] {
        // The button does nothing until the first tick has cleared listenersPending.
        if (! listenersPending)
            showMenu(*this, presetMenu(), [this](int r) { presetChosen(r); });
    };
    addAndMakeVisible(presetButton);

    // Has to follow the loop above: it reaches into knobs and values, and showValue() uses the
    // value labels without a null check.
    syncFromParameters();
    sendTick.start();
}

TC_M5000::~TC_M5000()
{
    sendTick.stop();
}

void TC_M5000::resized()
{
    engine.layout();
    for (int k = 0; k < numKnobs; ++k)
        if (auto* knob = engine.control<SliderCustom>(k))
        {
            // The name on top of the box, the value 5 under the frame's height (right
            // under it on an unnamed knob).
            const auto box = boxOf(*knob, k);
            const int fh = knob->getFrameHeight();
            values[(size_t) k]->setBounds(box.x + 3, box.y + fh + (named(k) ? 5 : 0), 60, 15);
            if (auto* name = engine.find<juce::Label>("name" + juce::String(k)))
                name->setBounds(box.x + 3, box.y, knob->getFrameWidth(), 20);
        }
    presetButton.setBounds(150, 0, 330, 40);
}

void TC_M5000::paint(juce::Graphics& g)
{
    EquipComp::paint(g);
    if (! smallPanel.isValid())
        return;
    // Starts at the first named knob. A hidden knob's picture is left out too, which is why
    // syncFromParameters() repaints the panel after changing visibility.
    for (int k = 3; k < numKnobs; ++k)
        if (auto* knob = knobs[(size_t) k]; knob != nullptr && knob->isVisible())
        {
            const auto box = boxOf(*knob, k);
            imageblit::drawAt(g, smallPanel, box.x, box.y);
        }
}

//==============================================================================
void TC_M5000::showValue(int k)
{
    auto* knob = engine.control<juce::Slider>(k);
    if (knob == nullptr)
        return;
    const int v = (int) knob->getValue();
    const auto form = formOf(k);
    if (form.labels != nullptr)
    {
        // A value outside the table leaves the previous text standing.
        if (juce::isPositiveAndBelow(v, (int) form.labels->size()))
            values[(size_t) k]->setText((*form.labels)[(size_t) v].text, juce::dontSendNotification);
        return;
    }
    juce::String text;
    if (form.divisor != 1.0f)
    {
        char number[32] {};
        // %g drops trailing zeros: on knob 3 a value of 25 over 10 reads "2.5 Sec", and 20 reads
        // "2 Sec".
        std::snprintf(number, sizeof(number), "%g", (double) ((float) v / form.divisor));
        text = juce::String(number) + " " + form.unit;
    }
    else
        text = juce::String(v) + " " + form.unit;
    values[(size_t) k]->setText(text, juce::dontSendNotification);
}

// False means nothing went out, whether through a byte above 7F, no equipment or a refused send;
// callers use it to keep the value marked.
bool TC_M5000::sendParameter(int number, juce::uint16 word)
{
    const auto bytes = m5000ParameterMessage(number, word);
    if (! m5000MessageIsClean(bytes.data(), bytes.size()))
    {
        session.logLine(" M5000, a parameter message with a byte above 7F not sent");
        return false;
    }
    const auto e = getEquip();
    return e != nullptr && session.sendMidi(e->id, bytes.data(), bytes.size());
}

bool TC_M5000::sendKnob(int k, int v)
{
    // The knob's index is also its offset in the unit's parameter numbers. A value of 200 is 1 *
    // 128 + 72, so its word is 0x0148: 1 in the high byte, 72 in the low one.
    if (! sendParameter(0x2000 + k, m5000Word(v)))
        return false;
    // Recorded only after a successful send, so a failed value still counts as different at the
    // next comparison.
    told[(size_t) k] = v;
    return true;
}

bool TC_M5000::sendProgram(int program)
{
    const auto bytes = m5000ProgramMessage(program);
    const auto e = getEquip();
    return e != nullptr && m5000MessageIsClean(bytes.data(), bytes.size()) && session.sendMidi(e->id, bytes.data(), bytes.size());
}

// Redraws the button text and the digits from algorithmIndex and presetIndex, and sends nothing to
// the unit. A selection that names no record shows empty names and program 1.
void TC_M5000::showPreset()
{
    const auto& algorithms = m5000FactoryPresets();
    juce::String algorithm, preset;
    int program = 1;
    if (juce::isPositiveAndBelow(algorithmIndex, (int) algorithms.size()))
    {
        const auto& a = algorithms[(size_t) algorithmIndex];
        algorithm = a.name;
        if (juce::isPositiveAndBelow(presetIndex, (int) a.records.size()))
        {
            preset = a.records[(size_t) presetIndex].name;
            program = a.records[(size_t) presetIndex].program;
        }
    }
    presetButton.setButtonText("Alg: " + algorithm + " Prog: " + preset);
    session.logLine("  set M5000 preset to " + algorithm + preset);

    const auto digit = [](Indicator* d, int frame) {
        if (d != nullptr && d->getFrame() != juce::jlimit(0, 90, frame))
            d->setFrame(juce::jlimit(0, 90, frame));
    };
    // Frame 16 is the digit 0. Program 205 sets ones to 21, tens to 16 and hundreds to 18; a
    // fourth digit would be dropped.
    digit(ones, program % 10 + 16);
    digit(tens, (program / 10) % 10 + 16);
    digit(hundreds, (program / 100) % 10 + 16);
}

// Undoes the frame offset of showPreset(): frames 18, 16 and 21 give 205. The result is -1 when a
// digit is missing from the panel.
int TC_M5000::shownProgram() const
{
    if (ones == nullptr || tens == nullptr || hundreds == nullptr)
        return -1;
    return (hundreds->getFrame() - 16) * 100 + (tens->getFrame() - 16) * 10 + (ones->getFrame() - 16);
}

void TC_M5000::syncFromParameters(bool onlyChanged)
{
    const int a = readParameter(list, factoryPreset);
    // The parameter packs the choice as algorithm * 256 + record, the same form as the menu ids:
    // 259 is algorithm 1, record 3.
    algorithmIndex = (a >> 8) & 31;
    presetIndex = a & 63;
    showPreset();

    const bool second = algorithmIndex == 1;
    // Any other algorithm index leaves the visibility as it was. Clearing the marks for the first
    // algorithm also matters to presetChosen(), which holds the program back while any knob is
    // marked.
    if (algorithmIndex == 0 || second)
        for (int k = firstOfSecondAlgorithm; k < numKnobs; ++k)
        {
            for (juce::Component* c : { engine.controlComponent(k), (juce::Component*) values[(size_t) k].get(),
                                        (juce::Component*) engine.find<juce::Label>("name" + juce::String(k)) })
                if (c != nullptr)
                    c->setVisible(second);
            // The first algorithm has no use for them: what a preset wrote there stays
            // unsent, as the unit's own panel leaves it.
            if (! second)
                marked[(size_t) k] = false;
        }
    repaint();

    const int last = second ? numKnobs : firstOfSecondAlgorithm;
    for (int k = 0; k < last; ++k)
    {
        // One form for every message: the value's two 7-bit halves, of the value the
        // knob shows (X High's stops at the unit's 200).
        auto* knob = engine.control<juce::Slider>(k);
        const int v = knob != nullptr ? (int) knob->getValue() : readParameter(list, k);
        // The mark ends up set exactly when the send failed, which hands the value to tick() for
        // another try.
        if (! onlyChanged || marked[(size_t) k] || told[(size_t) k] != v)
            marked[(size_t) k] = ! sendKnob(k, v);
        showValue(k);
    }
}

// Works on algorithmIndex and presetIndex, so the caller sets those first; result is only stored.
// An invalid selection writes nothing.
void TC_M5000::setParametersFromPreset(int result)
{
    const auto& algorithms = m5000FactoryPresets();
    if (! juce::isPositiveAndBelow(algorithmIndex, (int) algorithms.size())
        || ! juce::isPositiveAndBelow(presetIndex, (int) algorithms[(size_t) algorithmIndex].records.size()))
        return;
    const auto& record = algorithms[(size_t) algorithmIndex].records[(size_t) presetIndex];
    for (int k = 0; k < numKnobs; ++k)
        writeParameter(list, k, record.values[(size_t) k]);
    // Stored in packed form, so the next syncFromParameters() finds the same selection again.
    writeParameter(list, factoryPreset, result);
}

juce::PopupMenu TC_M5000::presetMenu() const
{
    juce::PopupMenu menu;
    const auto& algorithms = m5000FactoryPresets();
    for (size_t a = 0; a < algorithms.size(); ++a)
    {
        juce::PopupMenu sub;
        // Record 0 is not offered in any algorithm. In the first one its id would be 0, which the
        // popup menu returns when it is dismissed.
        for (size_t i = 1; i < algorithms[a].records.size(); ++i)
            sub.addItem((int) (a * 256 + i), algorithms[a].name + algorithms[a].records[i].name);
        menu.addSubMenu(algorithms[a].name, sub);
    }
    return menu;
}

void TC_M5000::presetChosen(int result)
{
    // Dismissed without a choice: the selection stays and only its display is refreshed.
    if (result == 0)
    {
        showPreset();
        return;
    }
    algorithmIndex = (result >> 8) & 31;
    presetIndex = result & 63;
    const auto& algorithms = m5000FactoryPresets();
    if (! juce::isPositiveAndBelow(algorithmIndex, (int) algorithms.size())
        || ! juce::isPositiveAndBelow(presetIndex, (int) algorithms[(size_t) algorithmIndex].records.size()))
        return;
    const int program = algorithms[(size_t) algorithmIndex].records[(size_t) presetIndex].program;
    setParametersFromPreset(result);
    syncFromParameters();
    // The program goes behind its values: when one of them waits, it waits too.
    const bool valuesSent = std::none_of(marked.begin(), marked.end(), [](bool m) { return m; });
    // -1 means no program is waiting. A program that could not go yet is kept for tick(),
    // replacing any that was still waiting from an earlier choice.
    pendingProgram = valuesSent && sendProgram(program) ? -1 : program;
}

void TC_M5000::afterStateLoad()
{
    // A preset or a restored slot: the display follows "Factory Preset" and the unit
    // hears every loaded value it does not hold yet.
    syncFromParameters(true);
}

void TC_M5000::timerCallback(int timerId)
{
    // A MultiTimer timer repeats until stopped, so whichever one fires here runs once.
    juce::MultiTimer::stopTimer(timerId);
}

void TC_M5000::tick()
{
    // The first tick only lifts the flag; knobs marked before it are sent from the second tick on.
    if (listenersPending)
        listenersPending = false;
    else
    {
        bool all = true;
        for (int k = 0; k < numKnobs; ++k)
            if (marked[(size_t) k])
                if (auto* knob = engine.control<juce::Slider>(k))
                {
                    // A send that fails keeps the mark: the value goes at a later tick.
                    marked[(size_t) k] = ! sendKnob(k, (int) knob->getValue());
                    all = all && ! marked[(size_t) k];
                }
        // One failed value in this pass clears all and keeps the program waiting, so it does not
        // overtake the values it belongs to.
        if (pendingProgram >= 0 && all && sendProgram(pendingProgram))
            pendingProgram = -1;
    }
    updateMeters();
}
