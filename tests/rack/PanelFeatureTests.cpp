// The panel engine's feature rows, one test each, read from the panel's painting: the
// sheets are frame-coded (frame i is filled with the colour (i, 255 - i, 128)), so a
// pixel tells which frame a widget shows.
#include "FreqRadio.h"
#include "PanelEngine.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

using racktest::RecordingSession;

namespace
{
// A panel made from a table given as text, bound to one instance's list.
class FeaturePanel : public EquipComp
{
public:
    // Builds the panel in the order its parts need. The unit is the one passed in, or a fresh one
    // of model "FEAT" when none is given. The table is parsed before the engine, which takes it
    // together with the same parameter list the base class got. The list belongs to the session,
    // so two panels made from one session and one short name share their parameters.
    FeaturePanel(RecordingSession& s, const juce::String& text, const char* shortName,
                 std::shared_ptr<Equip> unit = nullptr)
        : EquipComp(s, unit != nullptr ? unit : racktest::makeUnit("FEAT", shortName), {}, s.list(shortName)),
          table(parsed(text)),
          engine(*this, table, s.list(shortName))
    {
        // The size has to be set before the layout runs, because widgets without a place of their
        // own are laid out within the panel's width. On these 300 pixels two 100-pixel buttons
        // stand side by side, at x 10 and x 120. This class has no resized() of its own, so the
        // layout is asked for here by hand.
        setSize(300, 200);
        engine.layout();
    }

    // Static, because it runs in the initialiser list to fill a const member, and because
    // PagedPanel below uses it without a FeaturePanel. The table text must parse without errors.
    static paneltable::PanelTable parsed(const juce::String& text)
    {
        paneltable::PanelTable t;
        juce::StringArray errors;
        // An EXPECT and not an ASSERT, since an ASSERT returns without a value and would not
        // compile in a function that returns a table. After a failure the test therefore goes on
        // with whatever the parser left in t, and later expectations may fail as a consequence.
        EXPECT_TRUE(paneltable::parse(text, "test", t, errors)) << errors.joinIntoString("\n");
        return t;
    }

    // The tests call this by hand after setting the unit's meters. Without the call a meter widget
    // still shows its former reading.
    void updateMeters() override { engine.updateMeters(); }
    // Renders the panel afresh on each call, so a result reflects the state at that moment. The
    // scale is 1, which makes image pixels the same as panel coordinates. Where nothing is painted
    // the alpha stays 0, and several tests rely on that to prove a widget is gone.
    juce::Image painting() { return createComponentSnapshot(getLocalBounds(), true, 1.0f); }

    // The frame painted at a point of the panel, -1 where no frame-coded pixel is.
    int frameAt(juce::Point<int> p)
    {
        // Frame 3 is painted as (3, 252, 128), so red gives the frame once the other channels
        // agree with it. A widget drawn at half opacity fails the alpha check and reads as -1, so
        // a frame number from here also proves full opacity. The cover's colour (200, 10, 10)
        // reads as -1 too, because green would have to be 55.
        const auto c = painting().getPixelAt(p.x, p.y);
        if (c.getAlpha() != 255 || c.getBlue() != 128 || c.getGreen() != 255 - c.getRed())
            return -1;
        return c.getRed();
    }
    // The widget's bounds are relative to its parent, so this holds only for direct children of
    // the panel. It reads the panel at that point and not the widget itself: a hidden or covered
    // widget gives whatever is painted there instead.
    int frameOf(const juce::Component& widget) { return frameAt(widget.getBounds().getCentre()); }

    // Declared before the engine, since members are built in the order of their declaration and
    // the engine's initialiser reads the table. Swapping the two would hand the engine a table
    // that does not exist yet.
    const paneltable::PanelTable table;
    PanelEngine engine;
};

// Its constructor writes the images the tables name under FEAT/, so making one object is all that
// is needed to have them in place.
struct Sheets
{
    Sheets()
    {
        // The numbers are the frame's width and height, then the count of frames. The 10 by 10
        // size is what the tests' coordinates rest on: a sprite placed at x=40 y=10 has its centre
        // at (45, 15).
        racktest::writeIndexedSheet("FEAT/knob_10f.png", 10, 10, 10);
        racktest::writeIndexedSheet("FEAT/steps_3f.png", 10, 10, 3);
        racktest::writeIndexedSheet("FEAT/steps_10f.png", 10, 10, 10);
        racktest::writeIndexedSheet("FEAT/lamp_2f.png", 10, 10, 2);
        racktest::writeIndexedSheet("FEAT/lamp_17f.png", 10, 10, 17);
        racktest::writeIndexedSheet("FEAT/ladder_20f.png", 10, 10, 20);
        racktest::writeIndexedSheet("FEAT/two.png", 10, 10, 2);
        // The overlay: one plain colour none of the sheets has.
        juce::Image cover(juce::Image::ARGB, 12, 12, true);
        // The colour must not satisfy the frame code, or a covered widget could be mistaken for a
        // frame. At 12 by 12 the cover is also larger than the 10 by 10 frames it goes over.
        cover.clear(cover.getBounds(), juce::Colour(0xffc80a0a));
        racktest::writeImage("FEAT/cover.png", cover);
    }
};

// Has to be called before a panel whose table names a sprite is built. Each test that uses sprites
// calls it for itself, so any of them can be run alone or in any order.
void sheets()
{
    // A function-local static is built on the first call only, so the images are written once per
    // run of the program however many tests ask for them.
    static const Sheets made;
}

// Runs the message loop until the condition holds or the limit is reached. The outcome is dropped
// on purpose: a timeout is not reported here, so the expectations after a call must check the
// state again. Needed after triggerClick() and after host changes, whose effects arrive through
// the message loop.
void settle(const std::function<bool()>& done)
{
    pwtest::runLoopUntil(done, 2000);
}

// Lets pending clicks and repaints run when nothing is expected to change.
void pump()
{
    // The condition is never true, so the whole time is spent. That is the price of showing that
    // something did not happen, and why settle() is preferred where a change is expected.
    pwtest::runLoopUntil([] { return false; }, 150);
}
} // namespace

// Clicks a step button round a three-step control that itself takes no mouse, and checks both the
// painted frame and the parameter after each click.
TEST(PanelFeatures, StepButtonStepsItsControlRound)
{
    sheets();
    RecordingSession s;
    // SSL_GCOMP_1 k 2 "Ratio" has three steps.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 2 stepped sprite=FEAT/steps_3f.png frames=3 flags=nomouse x=10 y=10\n"
                          "stepbutton 2 sprite=FEAT/two.png id=step x=40 y=10\n",
                       "SSL_GCOMP_1");
    auto* ratio = panel.engine.control<SliderDiscrete>(2);
    auto* step = panel.engine.find<juce::Button>("step");
    // Starts from a known step, whatever the parameter's default is. The synchronous notification
    // means the change has been passed on before the next line runs.
    ratio->setValue(0.0, juce::sendNotificationSync);
    EXPECT_EQ(panel.frameOf(*step), 0) << "the push button shows its upper half";
    // Four clicks from step 0 on three steps: 1, 2, then round to 0, then 1 again. The last one
    // shows that the button goes on working after the wrap.
    for (int expected : { 1, 2, 0, 1 })
    {
        step->triggerClick();
        settle([&] { return (int) ratio->getValue() == expected; });
        EXPECT_EQ(panel.frameOf(*ratio), expected);
        EXPECT_FLOAT_EQ(s.list("SSL_GCOMP_1").at(2)->convertFrom0to1(s.list("SSL_GCOMP_1").at(2)->getValue()),
                        (float) expected) << "the parameter follows";
    }
}

// Covers how a row of buttons and its control drive each other: a click sets the control, a host
// change moves the lit button, a linked pair carries the step to the other row, and a shorter row
// ignores steps it has no button for.
TEST(PanelFeatures, FrequencyRowsLightTheStepOfTheirControl)
{
    sheets();
    RecordingSession s;
    // BM_PEQ_1: k 4 and k 14 have ten steps; button i of a row stands at
    // i x (10 + spacing), so with spacing -1 the buttons overlap by a pixel. A second,
    // shorter row on k 4 has buttons for its first four steps only.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 stepped sprite=FEAT/steps_10f.png frames=10 flags=hidden\n"
                          "control 14 stepped sprite=FEAT/steps_10f.png frames=10 flags=hidden\n"
                          "freqradio 4 buttons=10 group=2 spacing=-1 sprite=FEAT/two.png id=left x=10 y=10\n"
                          "freqradio 14 buttons=10 group=5 spacing=-1 sprite=FEAT/two.png id=right x=10 y=40\n"
                          "freqradio 4 buttons=4 group=1 spacing=1 sprite=FEAT/two.png id=few x=10 y=70\n"
                          "pair slider 4 14\n",
                       "BM_PEQ_1");
    auto* left = panel.engine.find<FreqRadio>("left");
    auto* right = panel.engine.find<FreqRadio>("right");
    ASSERT_NE(left, nullptr);
    // With 10-pixel buttons and a spacing of -1 the pitch is 9, so ten buttons make a row 90
    // pixels wide, and button 3 starts at 3 x 9 = 27 within the row.
    EXPECT_EQ(left->getBounds(), juce::Rectangle<int>(10, 10, 90, 10));
    EXPECT_EQ(left->getButton(3).getX(), 27);

    // Which buttons of a row are painted lit (the sheet's lower half).
    auto lit = [&](FreqRadio& row) {
        // Collects every lit button, not just the first, so a row that left an old button lit next
        // to the new one would be noticed. One snapshot serves the whole row.
        juce::Array<int> on;
        const auto image = panel.painting();
        for (int i = 0; i < row.getNumButtons(); ++i)
        {
            // A button's bounds are relative to its row, so the row's position is added to get
            // panel coordinates: button 3 of the left row has its centre at 32 in the row and at
            // 42 on the panel. The centre also stays clear of the pixel that neighbours share.
            const auto centre = row.getButton(i).getBounds().getCentre() + row.getPosition();
            if (image.getPixelAt(centre.x, centre.y).getRed() == 1)
                on.add(i);
        }
        return on;
    };
    auto* control4 = s.list("BM_PEQ_1").at(4);
    // The pair row only names the two controls as twins; the link mode makes one follow the other.
    // It must be set before the click, or the right row would keep its own step.
    panel.setLinkMode(EquipComp::linkAbsolute);
    left->getButton(2).triggerClick();
    settle([&] { return left->litButton() == 2; });
    EXPECT_EQ(lit(*left), juce::Array<int>({ 2 }));
    EXPECT_FLOAT_EQ(control4->convertFrom0to1(control4->getValue()), 2.0f);
    EXPECT_EQ(lit(*right), juce::Array<int>({ 2 })) << "the linked twin's row follows";

    // A click on the lit button must neither switch it off nor move the control. There is no
    // change to wait for, hence pump() and not settle().
    left->getButton(2).triggerClick(); // already lit: nothing changes
    pump();
    EXPECT_EQ(lit(*left), juce::Array<int>({ 2 }));

    // The parameter holds a normalised value, so step 7 is converted first. This is the way back
    // from parameter to widget, and the wait ends when the row itself reports the new button.
    control4->setValueNotifyingHost(control4->convertTo0to1(7.0f)); // host automation
    settle([&] { return left->litButton() == 7; });
    EXPECT_EQ(lit(*left), juce::Array<int>({ 7 }));

    // A value past a row's buttons leaves that row as it was.
    EXPECT_EQ(lit(*panel.engine.find<FreqRadio>("few")), juce::Array<int>({ 2 }));
}

// The label's fields are read off by the results: a range of -8 to 8, one decimal, an offset of
// (-38, 8) from the knob and a size of 40 by 20. The label exists from the start but is visible
// only between mouseEnter and mouseExit.
TEST(PanelFeatures, ValueLabelShowsTheKnobOnItsDisplayRange)
{
    sheets();
    RecordingSession s;
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 8 knob sprite=FEAT/knob_10f.png frames=10 label=-8|8|1|-38|8|40|20 x=100 y=50\n",
                       "BM_PEQ_1");
    auto* knob = panel.engine.control<SliderContinuous>(8);
    auto& label = knob->getValueLabel();
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // No real pointer moves in a test, so the knob's mouse methods are called directly with a
    // made-up event. Only the call itself matters here, so the position is left at the origin.
    const auto event = [&] {
        return juce::MouseEvent(mouse, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, knob, knob, juce::Time::getCurrentTime(), {},
                                juce::Time::getCurrentTime(), 0, false);
    };
    EXPECT_FALSE(label.isVisible());
    knob->setValue(knob->getMinimum(), juce::sendNotificationSync);
    knob->mouseEnter(event());
    ASSERT_TRUE(label.isVisible());
    EXPECT_EQ(label.getParentComponent(), &panel);
    // The knob stands at (100, 50), and the offset puts the label at 100 - 38 = 62 and 50 + 8 =
    // 58. The bounds are in panel coordinates because the label is the panel's child and not the
    // knob's, so the knob's own edges do not clip it.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(62, 58, 40, 20));
    EXPECT_EQ(label.getText(), "-8.0");
    // The point (64, 60) lies two pixels inside the label and well left of the knob, which starts
    // at x 100. Nothing else paints there, so any alpha comes from the label, and the zero after
    // mouseExit shows it has gone.
    EXPECT_GT(panel.painting().getPixelAt(64, 60).getAlpha(), 0) << "the label is painted left of the knob";
    // The middle of the knob's own range maps to the middle of the display range: -8 + 0.5 x 16 =
    // 0.0. The knob's range need not be -8 to 8 for this to hold.
    knob->setValue(0.5 * (knob->getMinimum() + knob->getMaximum()), juce::sendNotificationSync);
    EXPECT_EQ(label.getText(), "0.0") << "it follows the knob while shown";
    knob->mouseExit(event());
    EXPECT_FALSE(label.isVisible());
    EXPECT_EQ(panel.painting().getPixelAt(64, 60).getAlpha(), 0);
}

// Checks lamps driven by a control and not by a meter, one lit with the switch and one lit against
// it, for a change at the widget and for one that comes from the parameter.
TEST(PanelFeatures, LampsFollowTheirSwitch)
{
    sheets();
    RecordingSession s;
    // An LED lit while "Ratio 20" is on, and an indicator lit while it is off.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png x=10 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=4 id=on x=40 y=10\n"
                          "meter 3 indicator sprite=FEAT/lamp_2f.png frames=2 follow=4 when=off id=off x=70 y=10\n",
                       "UA_1176_1");
    auto* button = panel.engine.control<juce::Button>(4);
    auto* on = panel.engine.find<LED>("on");
    auto* off = panel.engine.find<Indicator>("off");
    // Synchronous, so both lamps have followed by the time the next line paints them and no wait
    // is needed.
    button->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(panel.frameOf(*on), 1);
    EXPECT_EQ(panel.frameOf(*off), 0);
    auto* parameter = s.list("UA_1176_1").at(4);
    parameter->setValueNotifyingHost(0.0f); // a preset or automation
    // Waits for the switch and for the painted lamp together, since the lamp hears of the change
    // through the switch. The expectations below then report which of the lamps failed.
    settle([&] { return ! button->getToggleState() && panel.frameOf(*on) == 0; });
    EXPECT_EQ(panel.frameOf(*on), 0);
    EXPECT_EQ(panel.frameOf(*off), 1);
    panel.updateMeters(); // a following lamp never reads the meter values
    EXPECT_EQ(panel.frameOf(*off), 1);
}

// Three panels cover the ways an enable row can act: with a picture laid over the disabled
// control, with dimming alone, and with a choice box in place of a switch as the condition.
TEST(PanelFeatures, EnableRowsDimAndCoverTheirControl)
{
    sheets();
    RecordingSession s;
    // RND_MBC_1: "Silk" (k 8, three positions) works only while "Transformer" (k 6) is on.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 6 switch sprite=FEAT/two.png x=10 y=10\n"
                          "control 8 multiswitch sprite=FEAT/steps_3f.png frames=3 x=40 y=10\n"
                          "enable 8 by=6 when=on overlay=FEAT/cover.png\n",
                       "RND_MBC_1");
    auto* transformer = panel.engine.control<juce::Button>(6);
    auto* silk = panel.engine.control<SwitchDiscrete>(8);
    transformer->setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(silk->isEnabled());
    // The cover (12 by 12 from the switch's corner) hides it; just outside the cover's
    // reach nothing else is drawn.
    EXPECT_EQ(panel.painting().getPixelAt(45, 15).getARGB(), 0xffc80a0au);
    // Set while the switch is disabled: being disabled stops the user, not the code. Position 1 is
    // chosen so that the frame seen after the cover has gone cannot be a leftover of position 0.
    silk->setValue(1.0, juce::sendNotificationSync);

    s.list("RND_MBC_1").at(6)->setValueNotifyingHost(1.0f);
    settle([&] { return silk->isEnabled(); });
    EXPECT_TRUE(silk->isEnabled());
    EXPECT_EQ(panel.frameOf(*silk), 1) << "uncovered, at full opacity";

    // Disabled without a cover: drawn at half opacity.
    FeaturePanel bare(s, "panel FEAT\n"
                         "control 6 switch sprite=FEAT/two.png x=10 y=10\n"
                         "control 8 multiswitch sprite=FEAT/steps_3f.png frames=3 x=40 y=10\n"
                         "enable 8 by=6 when=off\n",
                      "RND_MBC_1");
    // This panel's condition is the reverse, when=off, and it shares the session's parameters with
    // the first one, where control 6 was just set to 1. Control 8 therefore starts disabled with
    // no further action. Half of 255 is 127.5, so 128 with a tolerance of 2 takes either rounding.
    const auto alpha = bare.painting().getPixelAt(45, 15).getAlpha();
    EXPECT_NEAR((int) alpha, 128, 2);

    // Enabled by a choice: on at its second item.
    FeaturePanel chosen(s, "panel FEAT\n"
                           "control 6 combo items=Off|On w=60 h=20 x=10 y=10\n"
                           "control 8 multiswitch sprite=FEAT/steps_3f.png frames=3 x=80 y=10\n"
                           "enable 8 by=6 when=on\n",
                        "RND_MBC_1");
    auto* box = chosen.engine.control<ComboBoxCustom>(6);
    auto* target = chosen.engine.control<SwitchDiscrete>(8);
    // Each item is chosen twice in turn, so the control has to go both ways and not merely reach a
    // state once.
    for (int item : { 0, 1, 0, 1 })
    {
        box->setSelectedItemIndex(item, juce::sendNotificationSync);
        EXPECT_EQ(target->isEnabled(), item > 0) << "item " << item;
    }
}

// Group ids are given in the order of the radio rows, so 4 and 5 get 1 and 8 and 9 get 2. They
// start from 1 because an id of 0 means no group in JUCE.
TEST(PanelFeatures, RadioGroupsHaveFixedIdsAndOneLitButton)
{
    sheets();
    RecordingSession s;
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png x=10 y=10\n"
                          "control 5 switch sprite=FEAT/two.png x=30 y=10\n"
                          "control 8 switch sprite=FEAT/two.png x=10 y=30\n"
                          "control 9 switch sprite=FEAT/two.png x=30 y=30\n"
                          "radio 4 5\nradio 8 9\n",
                       "UA_1176_1");
    auto* a = panel.engine.control<juce::Button>(4);
    auto* b = panel.engine.control<juce::Button>(5);
    EXPECT_EQ(a->getRadioGroupId(), 1);
    EXPECT_EQ(panel.engine.control<juce::Button>(9)->getRadioGroupId(), 2);
    // The first button is lit first and waited for, so the click on the second has a lit partner
    // to switch off. The parameters are read as well as the frames, because the partner's
    // parameter has to drop to 0 along with its picture.
    a->triggerClick();
    settle([&] { return a->getToggleState(); });
    b->triggerClick();
    settle([&] { return b->getToggleState(); });
    EXPECT_EQ(panel.frameOf(*a), 0);
    EXPECT_EQ(panel.frameOf(*b), 1);
    EXPECT_EQ(s.list("UA_1176_1").at(4)->getValue(), 0.0f);
    EXPECT_EQ(s.list("UA_1176_1").at(5)->getValue(), 1.0f);
    // In a radio group a click sets the button on and does not invert it, so a second click
    // changes nothing and pump() is the right wait.
    b->triggerClick(); // a lit button stays lit
    pump();
    EXPECT_EQ(panel.frameOf(*b), 1);
}

// Feeds one table of four indicators with readings at the edges of their rules. It checks the
// frame seeded when the panel is built apart from the frame after an update, because the fbits
// rule differs between the two.
TEST(PanelFeatures, IndicatorsShowTheirRulesFrame)
{
    sheets();
    RecordingSession s;
    auto unit = racktest::makeUnit("FEAT", "UA_1176_1", 7, 4);
    // With "seed yes" an indicator takes its first frame from the unit's current meters while the
    // panel is being built, before any updateMeters().
    const char* text = "panel FEAT\nseed yes\n"
                       "meter 0 indicator sprite=FEAT/lamp_17f.png frames=17 rule=bits id=bits x=10 y=10\n"
                       "meter 1 indicator sprite=FEAT/lamp_2f.png frames=2 rule=fbits id=fbits x=30 y=10\n"
                       "meter 2 indicator sprite=FEAT/ladder_20f.png frames=20 rule=ladder:20 id=ladder x=50 y=10\n"
                       "meter 3 indicator sprite=FEAT/knob_10f.png frames=10 rule=plain id=plain x=70 y=10\n";
    struct Case
    {
        double bits, fbits, ladder, plain;
        int bitsFrame, fbitsSeeded, fbitsFrame, ladderFrame, plainFrame;
    };
    // The bits rule shows the place of the highest set bit, counted from 1: 3 gives 2 and 32768
    // (2^15) gives 16, while 65536 would need frame 17 of a 17-frame sheet and shows 0. The ladder
    // shows 10 for 1024 (2^10) and for 1023 just below it, and 19, its last frame, for 524288
    // (2^19). Plain puts 0.5 on frame 5 and holds 1.7 and -1.0 to the end frames 9 and 0.
    const Case cases[] = {
        { 32768, 0.0, 1023, 0.5, 16, 0, 0, 10, 5 },
        { 65536, 0.99999999, 1024, 1.7, 0, 0, 1, 10, 9 }, // a float reads 0.99999999 as 1
        { 3.0, 1.0, 524288, -1.0, 2, 1, 1, 19, 0 },
    };
    for (const auto& c : cases)
    {
        // The meters are set before the panel is made, because seeding happens in its
        // construction. That is also why each case builds a panel of its own.
        unit->setMeter(0, c.bits);
        unit->setMeter(1, c.fbits);
        unit->setMeter(2, c.ladder);
        unit->setMeter(3, c.plain);
        FeaturePanel panel(s, text, "UA_1176_1", unit);
        // Must come before updateMeters(), which replaces the seeded frame. For 0.99999999 the
        // seed drops the fraction and shows 0, and the update, reading it as a float, shows 1.
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("fbits")), c.fbitsSeeded) << "seeded as bits";
        panel.updateMeters();
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("bits")), c.bitsFrame) << c.bits;
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("fbits")), c.fbitsFrame) << c.fbits;
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("ladder")), c.ladderFrame) << c.ladder;
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("plain")), c.plainFrame) << c.plain;
    }
}

// Checks three drawn kinds of meter from one set of readings: a segment bar and an LED row that
// show a bit mask, and filled lamps whose alpha follows the reading, one of them with a floor.
TEST(PanelFeatures, DrawnBarsLedRowsAndGlowLamps)
{
    sheets();
    RecordingSession s;
    auto unit = racktest::makeUnit("FEAT", "UA_1176_1", 7, 4);
    FeaturePanel panel(s, "panel FEAT\n"
                          "meter 0 bitmap layout=bar w=10 h=40 x=10 y=10\n"
                          "meter 1 ledarray sprites=FEAT/lamp_2f.png*3 w=30 h=10 x=40 y=10\n"
                          "meter 2 fillled style=glow x=80 y=10\n"
                          "meter 3 fillled style=glow rule=alpha:102 x=100 y=10\n"
                          "layout bar count=4 segw=10 segh=8 step=10 ascending=no off=0x00000000 on=0xff00ff00*2|0xffff0000*2\n"
                          "style glow shape=0 w=10 h=10 colour=0xffe0001b\n",
                       "UA_1176_1", unit);
    auto at = [&](int x, int y) { return panel.painting().getPixelAt(x, y); };
    struct Case
    {
        double mask;
        const char* bar;    // segments from the top, '1' lit
        const char* leds;   // LEDs from the left
        double glow;
        int alpha, flooredAlpha;
    };
    // A mask loses its fraction: 5.7 becomes 5, bits 0 and 2, which is "0101" on the bar because
    // its top segment is bit 3. The LED row runs the other way, bit 0 at the left, and 12 lights
    // only its third LED since bit 3 has none. For -1.0 the bar shows all four low bits. A glow of
    // 0.5 gives alpha 127, above the floor of 102, and -3.0 falls to 0 or to the floor.
    const Case cases[] = {
        { 0, "0000", "000", 0.0, 0, 102 },
        { 5.7, "0101", "101", 0.5, 127, 127 },
        { 12, "1100", "001", 1.01, 255, 255 }, // a reading just over 1 stays bright
        { -1.0, "1111", "100", -3.0, 0, 102 }, // an LED row shows a negative value's magnitude
    };
    for (const auto& c : cases)
    {
        // Meters 0 and 1, the bar and the LED row, get the mask; meters 2 and 3, the two lamps,
        // get the glow. One update then serves all four.
        for (int m = 0; m < 4; ++m)
            unit->setMeter(m, m < 2 ? c.mask : c.glow);
        panel.updateMeters();
        // The bar starts at y 10 with segments 8 high and 10 apart, so segment i from the top has
        // its middle at 10 + 10i + 4. The unlit colour is fully transparent, which makes the alpha
        // alone tell lit from unlit.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(at(15, 14 + 10 * i).getAlpha() == 255, c.bar[i] == '1') << c.mask << " segment " << i;
        EXPECT_EQ(at(15, 44).getARGB(), c.bar[3] == '1' ? 0xff00ff00u : 0u) << "bit 0 is the bottom segment, green";
        // Three 10-pixel LEDs fill the 30-pixel row, so their centres lie at x 45, 55 and 65. An
        // unlit LED must still paint its frame 0; a -1 here would mean that it was not drawn.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(panel.frameAt({ 45 + 10 * i, 15 }), c.leds[i] == '1' ? 1 : 0) << c.mask << " LED " << i;
        EXPECT_EQ((int) at(85, 15).getAlpha(), c.alpha) << c.glow;
        EXPECT_EQ((int) at(105, 15).getAlpha(), c.flooredAlpha) << c.glow;
    }
}

// The three-colour lamp (as a sprite and drawn), the floored red, the two-step lamp and
// LED opacity, at and around their thresholds; what they show is read from the painting.
TEST(PanelFeatures, ColourRedFloorTwoStepAndOpacityLamps)
{
    sheets();
    RecordingSession s;
    auto unit = racktest::makeUnit("FEAT", "UA_1176_1", 7, 7);
    FeaturePanel panel(s, "panel FEAT\n"
                          "meter 0 indicator sprite=FEAT/steps_3f.png frames=3 rule=colour3 id=sprite3 x=10 y=10\n"
                          "meter 1 rgb w=10 h=10 rule=colour3 x=30 y=10\n"
                          "meter 2 rgb w=12 h=12 rule=redfloor:128 x=50 y=10\n"
                          "meter 3 led sprite=FEAT/lamp_2f.png rule=opacity:40:40 lit=yes opacity=0.4 id=green x=70 y=10\n"
                          "meter 4 led sprite=FEAT/lamp_2f.png rule=opacity:0:20 lit=yes opacity=0.4 id=red x=90 y=10\n"
                          "meter 5 indicator sprite=FEAT/lamp_2f.png frames=2 rule=step2 id=sprite2 x=110 y=10\n"
                          "meter 6 led sprite=FEAT/lamp_2f.png rule=step2 id=led2 x=130 y=10\n",
                       "UA_1176_1", unit);
    auto at = [&](int x, int y) { return panel.painting().getPixelAt(x, y); };
    // The byte an opacity comes to: 0.4 gives 102, the value the opacity lamps report through
    // shownBy().
    auto byteOf = [](float opacity) { return juce::roundToInt(opacity * 255.0f); };

    // Before any reading the opacity lamps are lit at their row's opacity.
    for (int m : { 3, 4 })
        EXPECT_EQ(racktest::shownBy(panel, m), byteOf(0.4f)) << m;
    // The opacity lamps are lit from the start through lit=yes, so their rule governs only how
    // strongly the lit frame is drawn, not whether the lamp is on.
    for (const char* id : { "green", "red" })
        EXPECT_TRUE(panel.engine.find<LED>(id)->isOn()) << id;

    // One reading with the outcomes of two rules. It is a colour packed as 0xRRGGBB and held in a
    // double; the red-floor lamp's result is a full ARGB value to compare with a pixel.
    struct Colour
    {
        double reading;
        int frame;            // the three-colour lamp: 0 off, 1 green, 2 red
        juce::uint32 floored; // the red-floor lamp's colour
    };
    // Without numbers of its own, colour3 turns red from 224 (0xe0) and otherwise green from 96
    // (0x60), so the readings sit on and just under each limit. The red floor keeps only the red
    // byte and raises it to at least 128: 0xdf6000 is drawn as 0xffdf0000, and 0x7f60ff, with red
    // 127, as 0xff800000.
    const Colour colours[] = {
        { (double) 0xe00000, 2, 0xffe00000 }, // red 224: red
        { (double) 0xdf6000, 1, 0xffdf0000 }, // red 223, green 96: green
        { (double) 0xdf5f00, 0, 0xffdf0000 }, // green 95: off
        { (double) 0xe05f00, 2, 0xffe00000 }, // red wins without green
        { (double) 0x7f60ff, 1, 0xff800000 }, // red 127 shows the floor, 128
        { (double) 0x80ffff, 1, 0xff800000 },
        { (double) 0x81ffff, 1, 0xff810000 }, // just over the floor
        { 1e300, 0, 0xff800000 },             // beyond 64 bits: 0, so dark (and the floor)
        { -1e300, 0, 0xff800000 },
    };
    // Indexed by the expected frame, so the drawn lamp is held to the same decision as the sprite
    // lamp: nothing painted, green, red.
    const juce::uint32 drawn[] = { 0x00000000, 0xff00ff00, 0xffff0000 };
    for (const auto& c : colours)
    {
        for (int m = 0; m < 3; ++m)
            unit->setMeter(m, c.reading);
        panel.updateMeters();
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("sprite3")), c.frame) << c.reading;
        EXPECT_EQ(at(35, 15).getARGB(), drawn[c.frame]) << c.reading;
        EXPECT_EQ(at(56, 16).getARGB(), c.floored) << c.reading;
        // What the lamp reports carries no alpha, so the top byte is masked off before the two are
        // compared.
        EXPECT_EQ(racktest::shownBy(panel, 2), (juce::int64) (c.floored & 0xffffffu)) << c.reading;
    }

    struct Level
    {
        double reading;
        float green, red; // opacities: reading + 0.4 in 0.4..1, reading in 0.2..1
        int step;         // the two-step lamp: lit above one half
    };
    // The rule's two numbers act as an offset and a floor in hundredths, and the sum ends at 1. At
    // 0.25 the first lamp shows 0.25 + 0.40 = 0.65 and the second 0.25; at 0.6 the first reaches
    // 1.0; at -2.0 both rest on their floors, 0.4 and 0.2. The two-step lamp needs more than one
    // half, so 0.5 leaves it dark and 0.51 lights it.
    const Level levels[] = {
        { 0.0, 0.4f, 0.2f, 0 },  { 0.1, 0.5f, 0.2f, 0 },   { 0.25, 0.65f, 0.25f, 0 }, { 0.5, 0.9f, 0.5f, 0 },
        { 0.51, 0.91f, 0.51f, 1 }, { 0.6, 1.0f, 0.6f, 1 }, { 1.5, 1.0f, 1.0f, 1 },    { -2.0, 0.4f, 0.2f, 0 },
    };
    for (const auto& l : levels)
    {
        for (int m = 3; m < 7; ++m)
            unit->setMeter(m, l.reading);
        panel.updateMeters();
        // One step of tolerance, because values such as 0.5 x 255 = 127.5 can fall to either side.
        EXPECT_NEAR((int) racktest::shownBy(panel, 3), byteOf(l.green), 1) << l.reading;
        EXPECT_NEAR((int) racktest::shownBy(panel, 4), byteOf(l.red), 1) << l.reading;
        // Even at the lowest opacity the lamp counts as on. Frame 1 is what gets dimmed, so a lamp
        // that switched to frame 0 at a low reading would fail here.
        for (const char* id : { "green", "red" })
            EXPECT_TRUE(panel.engine.find<LED>(id)->isOn()) << "an opacity lamp stays lit at " << l.reading;
        // painted: the renderer's own rounding of the opacity
        EXPECT_NEAR((int) at(75, 15).getAlpha(), byteOf(l.green), 3) << l.reading;
        EXPECT_NEAR((int) at(95, 15).getAlpha(), byteOf(l.red), 3) << l.reading;
        EXPECT_EQ(panel.frameOf(*panel.engine.find<Indicator>("sprite2")), l.step) << l.reading;
        EXPECT_EQ(panel.frameAt({ 135, 15 }), l.step) << l.reading;
        EXPECT_EQ(racktest::shownBy(panel, 6), l.step) << l.reading;
    }
}

// The test helpers' reading lights every lamp of the new rules.
TEST(PanelFeatures, ShowingReadingLightsTheNewLampRules)
{
    sheets();
    RecordingSession s;
    auto unit = racktest::makeUnit("FEAT", "UA_1176_1", 7, 6);
    FeaturePanel panel(s, "panel FEAT\n"
                          "meter 0 indicator sprite=FEAT/steps_3f.png frames=3 rule=colour3:200:50 x=10 y=10\n"
                          "meter 1 rgb w=10 h=10 rule=colour3 x=30 y=10\n"
                          "meter 2 rgb w=12 h=12 rule=redfloor:128 x=50 y=10\n"
                          "meter 3 led sprite=FEAT/lamp_2f.png rule=opacity:40:40 x=70 y=10\n"
                          "meter 4 led sprite=FEAT/lamp_2f.png rule=step2 x=90 y=10\n"
                          "meter 5 indicator sprite=FEAT/lamp_2f.png frames=2 rule=step2 x=110 y=10\n",
                       "UA_1176_1", unit);
    // Each meter gets the reading that racktest::showingReading() works out from its row. If a
    // rule is added to the engine, that helper has to give a reading for it too, or tests that
    // count on a lit lamp see a dark one.
    for (int m = 0; m < 6; ++m)
        unit->setMeter(m, racktest::showingReading(*racktest::meterRow(panel.table, m)));
    panel.updateMeters();
    // What each meter should show: frame 2 and a pure red from the colour rules, red 224 from the
    // red floor, and 1 from the two-step lamps. The 0 for meter 3 only fills its place and is not
    // compared; that lamp is checked against its starting opacity, 102 of 255.
    const juce::int64 lit[] = { 2, 0xff0000, 0xe00000, 0, 1, 1 };
    for (int m = 0; m < 6; ++m)
        if (m == 3)
            EXPECT_GT(racktest::shownBy(panel, m), juce::roundToInt(0.4f * 255.0f)) << "brighter than its floor";
        else
            EXPECT_EQ(racktest::shownBy(panel, m), lit[m]) << m;
}

// Covers where a button's address comes from: a named setting, with the unit's model added when
// unit=yes, and a log line when the setting has no value.
TEST(PanelFeatures, UrlButtonsOpenTheirSettingsAddress)
{
    RecordingSession s;
    juce::StringArray opened;
    // The opener is static and so shared by every engine in the program. Replacing it records the
    // addresses and keeps a browser from opening.
    PanelEngine::setLinkOpener([&](const juce::String& url) { opened.add(url); return true; });
    const char* text = "panel FEAT\n"
                       "urlbutton help setting=unitPageUrl unit=yes text=\"?\" w=18 h=18\n"
                       "urlbutton buy setting=makerUrl text=\"Buy\" w=45 h=20\n";
    // The unit's model comes from the server: escaped, it stays one path segment.
    FeaturePanel panel(s, text, "UA_1176_1", racktest::makeUnit("MA VAMU/../?x=1#top", "UA_1176_1"));
    // The settings are filled in after the panel is built, so this passes only if the address is
    // looked up at the click and not when the button is made.
    s.settings["unitPageUrl"] = "https://www.example.com/units/";
    s.settings["makerUrl"] = "https://maker.example.com/ar1";
    // "buy" is clicked twice and must open twice, so a repeated address is not dropped. The clicks
    // are queued, and the wait below ends when all three have been carried out.
    for (const char* id : { "help", "buy", "buy" })
        panel.engine.find<juce::Button>(id)->triggerClick();
    settle([&] { return opened.size() == 3; });
    EXPECT_EQ(opened, juce::StringArray({ "https://www.example.com/units/MA%20VAMU%2F..%2F%3Fx%3D1%23top",
                                          "https://maker.example.com/ar1", "https://maker.example.com/ar1" }));

    // No address: nothing opens, the log says so.
    s.settings.erase("makerUrl");
    panel.engine.find<juce::Button>("buy")->triggerClick();
    settle([&] { return s.logLines.size() == 1; });
    EXPECT_EQ(opened.size(), 3);
    EXPECT_TRUE(s.logLines.joinIntoString("").contains("makerUrl"));
    // Puts the opener back before the test ends. The lambda holds a reference to the local list,
    // so a later click in another test would otherwise write to a list that no longer exists.
    PanelEngine::setLinkOpener(nullptr);
}

// Pages hide and show widgets without taking them away. The checks follow the tabs, showPage()
// with known and unknown names, widgets that belong to no page, and a hidden page's link to its
// parameters.
TEST(PanelFeatures, PagesShowOneAtATimeAndTheirTabsSwitchThem)
{
    sheets();
    RecordingSession s;
    // UA_1176_1: k 4 and k 5 are switches, k 8 another; the switch without a page is
    // always there.
    FeaturePanel panel(s, "panel FEAT\n"
                          "page left text=LEFT x=10 y=0 w=40 h=15\n"
                          "page right text=RIGHT x=50 y=0\n"
                          "page extra\n"
                          "control 4 switch sprite=FEAT/two.png page=left x=10 y=30\n"
                          "control 5 switch sprite=FEAT/two.png page=right x=10 y=30\n"
                          "control 8 switch sprite=FEAT/two.png x=40 y=30\n"
                          "control 9 switch sprite=FEAT/two.png page=right flags=hidden x=70 y=30\n",
                       "UA_1176_1");
    auto* left = panel.engine.control<juce::Button>(4);
    auto* right = panel.engine.control<juce::Button>(5);
    auto* always = panel.engine.control<juce::Button>(8);
    auto* hidden = panel.engine.control<juce::Button>(9);
    // The two paged switches stand at the same spot, so only their frames tell them apart in the
    // painting. Switching on the right one while its page is hidden gives frame 1 for right and
    // frame 0 for left.
    s.list("UA_1176_1").at(5)->setValueNotifyingHost(1.0f);
    settle([&] { return right->getToggleState(); });

    auto* leftTab = panel.engine.tabButton("left");
    auto* rightTab = panel.engine.tabButton("right");
    ASSERT_NE(leftTab, nullptr);
    ASSERT_NE(rightTab, nullptr);
    EXPECT_EQ(panel.engine.tabButton("extra"), nullptr) << "a page without text has no tab";
    // The left tab takes the size its row gives. The right one has only a place, and gets the
    // default of 60 by 20.
    EXPECT_EQ(leftTab->getBounds(), juce::Rectangle<int>(10, 0, 40, 15));
    EXPECT_EQ(rightTab->getBounds(), juce::Rectangle<int>(50, 0, 60, 20));

    struct Case
    {
        std::function<void()> act;
        const char* page;
        bool leftShown, rightShown;
        int frameAt15;  // the switch painted at the page's place
    };
    // The cases run in order and each starts from the page the one before it left. The first does
    // nothing and so checks that the first page is shown at the start. The unknown name must
    // return false and leave "right" in place. The page "extra" has no widgets, so nothing is
    // painted at the checked point.
    const Case cases[] = {
        { [] {}, "left", true, false, 0 },
        { [&] { rightTab->triggerClick(); }, "right", false, true, 1 },
        { [&] { EXPECT_FALSE(panel.engine.showPage("nowhere")); }, "right", false, true, 1 },
        { [&] { EXPECT_TRUE(panel.engine.showPage("extra")); }, "extra", false, false, -1 },
        { [&] { leftTab->triggerClick(); }, "left", true, false, 0 },
    };
    for (const auto& c : cases)
    {
        c.act();
        // A tab's click arrives through the message loop, so the page is waited for. The calls to
        // showPage() have taken effect by then and the wait ends at once.
        settle([&] { return panel.engine.currentPage() == c.page; });
        EXPECT_EQ(panel.engine.currentPage(), c.page);
        EXPECT_EQ(left->isVisible(), c.leftShown) << c.page;
        EXPECT_EQ(right->isVisible(), c.rightShown) << c.page;
        EXPECT_TRUE(always->isVisible()) << "a widget without a page stays";
        EXPECT_FALSE(hidden->isVisible()) << "a hidden widget is never shown, on its page too";
        EXPECT_EQ(leftTab->getToggleState(), juce::String(c.page) == "left");
        EXPECT_EQ(rightTab->getToggleState(), juce::String(c.page) == "right");
        EXPECT_EQ(panel.frameAt({ 15, 35 }), c.frameAt15) << c.page;
    }
    // A hidden page's widgets keep following their parameters.
    s.list("UA_1176_1").at(5)->setValueNotifyingHost(0.0f);
    // The last case left the left page showing, so this switch is hidden when its parameter
    // changes.
    settle([&] { return ! right->getToggleState(); });
    EXPECT_FALSE(right->getToggleState());
}

// A show or enable row may name one control or a whole group as its target, and a control or an
// image button's id as its condition. The cases drive both conditions and follow visibility and
// enabling apart from each other.
TEST(PanelFeatures, ShowRowsAndGroupsFollowAControlOrAToggleButton)
{
    sheets();
    RecordingSession s;
    // RND_MBC_1: "Transformer" (k 6) is a switch, k 8 a three-position switch. The
    // "iron" group (a lamp and k 8) is shown while k 6 is off; k 7 is shown while the
    // unbound toggle "pages" is on and enabled while k 6 is on; the group "both" is
    // enabled while k 6 is off.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 6 switch sprite=FEAT/two.png x=10 y=10\n"
                          "control 7 switch sprite=FEAT/two.png x=40 y=10\n"
                          "control 8 multiswitch sprite=FEAT/steps_3f.png frames=3 group=iron x=70 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png lit=yes group=iron id=lamp x=100 y=10\n"
                          "imagebutton pages sprite=FEAT/two.png mode=toggle x=130 y=10\n"
                          "show iron by=6 when=off\n"
                          "show 7 by=pages\n"
                          "enable 7 by=6\n",
                       "RND_MBC_1");
    auto* transformer = panel.engine.control<juce::Button>(6);
    auto* seven = panel.engine.control<juce::Button>(7);
    auto* silk = panel.engine.control<SwitchDiscrete>(8);
    auto* lamp = panel.engine.find<LED>("lamp");
    auto* pages = panel.engine.find<juce::Button>("pages");
    auto* parameter = s.list("RND_MBC_1").at(6);

    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool transformerOn, pagesOn;
        bool ironShown, sevenShown, sevenEnabled;
    };
    // Each case builds on the state left by the one before it, so their order matters. In "both",
    // control 6 goes off while the toggle is still on: the group appears, switch 7 stays visible
    // because of the toggle, and it is disabled because its enable row looks at control 6.
    const Case cases[] = {
        { "a click on the switch", [&] { transformer->setToggleState(false, juce::sendNotificationSync); }, false, false,
          true, false, false },
        { "host automation", [&] { parameter->setValueNotifyingHost(1.0f); }, true, false, false, false, true },
        { "the toggle button", [&] { pages->triggerClick(); }, true, true, false, true, true },
        { "both", [&] { parameter->setValueNotifyingHost(0.0f); }, false, true, true, true, false },
        { "the toggle again", [&] { pages->triggerClick(); }, false, false, true, false, false },
    };
    for (const auto& c : cases)
    {
        c.act();
        // Waits on the two conditions and on what they show and hide, since some acts work at once
        // and others through the message loop. Whether switch 7 is enabled is left to the
        // expectations.
        settle([&] { return transformer->getToggleState() == c.transformerOn && pages->getToggleState() == c.pagesOn
                            && silk->isVisible() == c.ironShown && seven->isVisible() == c.sevenShown; });
        EXPECT_EQ(silk->isVisible(), c.ironShown) << c.what;
        EXPECT_EQ(lamp->isVisible(), c.ironShown) << c.what << ": the group goes together";
        EXPECT_EQ(seven->isVisible(), c.sevenShown) << c.what;
        EXPECT_EQ(seven->isEnabled(), c.sevenEnabled) << c.what;
        // The lamp is lit by its row, so it paints frame 1 whenever it is shown. A -1 shows that
        // it has left the picture and not merely gone dark.
        EXPECT_EQ(panel.frameAt({ 105, 15 }), c.ironShown ? 1 : -1) << c.what;
    }
}

TEST(PanelFeatures, EnableRowsOfAGroupAllMustHold)
{
    sheets();
    RecordingSession s;
    // UA_1176_1: switches 4, 5 and 8. Switch 8 is in the group "both", enabled while 4
    // is on; a second row enables it only while 5 is off as well.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png x=10 y=10\n"
                          "control 5 switch sprite=FEAT/two.png x=40 y=10\n"
                          "control 8 switch sprite=FEAT/two.png group=both x=70 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png group=both id=lamp x=100 y=10\n"
                          "enable both by=4\n"
                          "enable 8 by=5 when=off\n",
                       "UA_1176_1");
    auto* four = panel.engine.control<juce::Button>(4);
    auto* five = panel.engine.control<juce::Button>(5);
    auto* eight = panel.engine.control<juce::Button>(8);
    auto* lamp = panel.engine.find<LED>("lamp");
    // All four combinations of the two conditions. The lamp has only the group's row and so
    // follows switch 4 alone; switch 8 has that row and one of its own, and is enabled in the one
    // case where 4 is on and 5 is off.
    const struct
    {
        bool four, five, eightEnabled, lampEnabled;
    } cases[] = { { false, false, false, false }, { true, false, true, true }, { true, true, false, true },
                  { false, true, false, false } };
    for (const auto& c : cases)
    {
        // Both changes are synchronous, so the rows have been worked out again before the
        // expectations and no wait is needed.
        four->setToggleState(c.four, juce::sendNotificationSync);
        five->setToggleState(c.five, juce::sendNotificationSync);
        EXPECT_EQ(eight->isEnabled(), c.eightEnabled) << c.four << c.five;
        EXPECT_EQ(lamp->isEnabled(), c.lampEnabled) << c.four << c.five;
    }
}

TEST(PanelFeatures, ValueLampsLightAtTheirStep)
{
    sheets();
    RecordingSession s;
    // SSL_GCOMP_1 k 2 "Ratio" has three steps; one lamp per step, and one for a step it
    // never reaches.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 2 stepped sprite=FEAT/steps_3f.png frames=3 x=10 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=0 x=40 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=1 x=60 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=2 x=80 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=5 x=100 y=10\n",
                       "SSL_GCOMP_1");
    auto* ratio = panel.engine.control<SliderDiscrete>(2);
    auto* parameter = s.list("SSL_GCOMP_1").at(2);
    // One digit per lamp from left to right, so a single comparison shows that the right lamp is
    // lit and that all the others are dark. The last digit belongs to step 5, which a three-step
    // control does not reach, and so stays 0.
    auto lamps = [&] {
        juce::String lit;
        for (int x : { 45, 65, 85, 105 })
            lit << (panel.frameAt({ x, 15 }) == 1 ? "1" : "0");
        return lit;
    };
    ratio->setValue(0.0, juce::sendNotificationSync);
    EXPECT_EQ(lamps(), "1000");
    ratio->setValue(2.0, juce::sendNotificationSync);
    EXPECT_EQ(lamps(), "0010");
    // Step 1 of 0 to 2 is 0.5 as a normalised value. The lamps hear of it through the knob, which
    // follows the parameter on the message loop.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(1.0f)); // automation
    settle([&] { return lamps() == "0100"; });
    EXPECT_EQ(lamps(), "0100");

    // On a choice box the step is the item chosen.
    FeaturePanel boxed(s, "panel FEAT\n"
                          "control 2 combo items=\"1.5|4|10\" x=10 y=40 w=60 h=20\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=0 x=40 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=1 x=60 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=2 value=2 x=80 y=10\n",
                       "SSL_GCOMP_1");
    auto* box = boxed.engine.control<juce::ComboBox>(2);
    ASSERT_NE(box, nullptr);
    auto boxLamps = [&] {
        juce::String lit;
        for (int x : { 45, 65, 85 })
            lit << (boxed.frameAt({ x, 15 }) == 1 ? "1" : "0");
        return lit;
    };
    // Index 2 is the third item, so the lamp with value=2 lights: the number is the item's place
    // in the list and not the text "10" it shows.
    box->setSelectedItemIndex(2, juce::sendNotificationSync);
    settle([&] { return boxLamps() == "001"; });
    EXPECT_EQ(boxLamps(), "001");
    parameter->setValueNotifyingHost(0.0f); // automation
    settle([&] { return boxLamps() == "100"; });
    EXPECT_EQ(boxLamps(), "100");
}

// Checks the three ways a step button can move its control: up stops at the last step, down stops
// at the first, and without a mode it goes round. Size and sheet length are checked on the way.
TEST(PanelFeatures, StepButtonModesClampOrWrapAndTakeTheirSize)
{
    sheets();
    RecordingSession s;
    // SSL_GCOMP_1 k 2 "Ratio" has three steps (0 to 2).
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 2 stepped sprite=FEAT/steps_3f.png frames=3 x=10 y=10\n"
                          "stepbutton 2 sprite=FEAT/two.png id=up mode=up w=40 h=30 x=40 y=10\n"
                          "stepbutton 2 sprite=FEAT/two.png id=down mode=down x=90 y=10\n"
                          "stepbutton 2 sprite=FEAT/two.png id=wrap x=110 y=10\n",
                       "SSL_GCOMP_1");
    auto* ratio = panel.engine.control<SliderDiscrete>(2);
    EXPECT_EQ(panel.engine.find<juce::Button>("up")->getBounds(), juce::Rectangle<int>(40, 10, 40, 30));
    EXPECT_EQ(panel.engine.find<juce::Button>("down")->getBounds(), juce::Rectangle<int>(90, 10, 10, 10))
        << "without w and h: one frame of the sprite";
    struct Case
    {
        const char* button;
        double from;
        std::vector<int> after; // the step after each click
    };
    // Each list goes one click or more past the end of the range: up from 0 stays at 2, down from
    // 2 stays at 0, and the plain button goes from 2 back to 0.
    const Case cases[] = {
        { "up", 0, { 1, 2, 2, 2 } },
        { "down", 2, { 1, 0, 0 } },
        { "wrap", 1, { 2, 0, 1 } },
    };
    // At an end stop a click changes no value, so there is nothing in the control to wait for.
    // Counting clicks gives the wait a sign of its own. A JUCE button calls onClick after its
    // listeners, and setting it here leaves the stepping in place.
    int clicks = 0;
    for (const char* id : { "up", "down", "wrap" })
        panel.engine.find<juce::Button>(id)->onClick = [&clicks] { ++clicks; };
    for (const auto& c : cases)
    {
        ratio->setValue(c.from, juce::sendNotificationSync);
        for (int expected : c.after)
        {
            const int before = clicks;
            panel.engine.find<juce::Button>(c.button)->triggerClick();
            settle([&] { return clicks > before; });
            EXPECT_EQ(ratio->getValue(), (double) expected) << c.button << " from " << c.from;
        }
    }

    // A sheet with more frames than the control has steps: the control's range ends the
    // round, so the button still wraps from the last step to the first.
    FeaturePanel more(s, "panel FEAT\n"
                         "control 2 stepped sprite=FEAT/steps_10f.png frames=10 x=10 y=10\n"
                         "stepbutton 2 sprite=FEAT/two.png id=wrap x=40 y=10\n",
                      "SSL_GCOMP_1");
    auto* knob = more.engine.control<SliderDiscrete>(2);
    auto* wrap = more.engine.find<juce::Button>("wrap");
    wrap->onClick = [&clicks] { ++clicks; };
    knob->setValue(1.0, juce::sendNotificationSync);
    // Starting from 1, the second click must come back to 0. If the sheet's ten frames set the
    // limit, the button would try for step 3 instead.
    for (int expected : { 2, 0 })
    {
        const int before = clicks;
        wrap->triggerClick();
        settle([&] { return clicks > before; });
        EXPECT_EQ(knob->getValue(), (double) expected) << "ten frames, three steps";
    }
}

// On a switch the step button acts as a flip between two states. The click must have the full
// effect of a click on the switch itself: the parameter, the painted frame and the show rows that
// depend on it.
TEST(PanelFeatures, StepButtonFlipsASwitchThatTakesNoClicks)
{
    sheets();
    RecordingSession s;
    // UA_1176_1 k 4 "Ratio 20" is a switch; the lamp over it is shown only while it is on.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png flags=nomouse x=10 y=10\n"
                          "stepbutton 4 sprite=FEAT/two.png id=flip x=40 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png id=lamp group=lamps x=70 y=10\n"
                          "show lamps by=4 when=on\n",
                       "UA_1176_1");
    auto* sw = panel.engine.control<juce::Button>(4);
    auto* flip = panel.engine.find<juce::Button>("flip");
    auto* lamp = panel.engine.find<juce::Component>("lamp");
    auto* parameter = s.list("UA_1176_1").at(4);
    // Switches off first, so that the expected run of on, off, on does not depend on the
    // parameter's default.
    parameter->setValueNotifyingHost(0.0f);
    settle([&] { return ! sw->getToggleState(); });
    for (const bool expected : { true, false, true })
    {
        flip->triggerClick();
        settle([&] { return sw->getToggleState() == expected; });
        EXPECT_EQ(sw->getToggleState(), expected);
        EXPECT_EQ(parameter->getValue(), expected ? 1.0f : 0.0f) << "its parameter follows";
        EXPECT_EQ(lamp->isVisible(), expected) << "and the show rows of the switch";
        EXPECT_EQ(panel.frameOf(*sw), expected ? 1 : 0);
    }
}

TEST(PanelFeatures, ImageButtonsPushOrToggleForThePanelsHandler)
{
    sheets();
    RecordingSession s;
    FeaturePanel panel(s, "panel FEAT\n"
                          "imagebutton push sprite=FEAT/two.png x=10 y=10\n"
                          "imagebutton latch sprite=FEAT/two.png mode=toggle x=30 y=10\n",
                       "UA_1176_1");
    auto* push = panel.engine.find<juce::Button>("push");
    auto* latch = panel.engine.find<juce::Button>("latch");
    ASSERT_NE(push, nullptr);
    ASSERT_NE(latch, nullptr);
    EXPECT_EQ(push->getBounds(), juce::Rectangle<int>(10, 10, 10, 10));
    // An image button has no control behind it. The panel's code gives it a meaning through
    // onClick, as is done here, or reads its toggle state.
    int clicks = 0;
    push->onClick = [&] { ++clicks; };
    push->triggerClick();
    latch->triggerClick();
    // A triggered click shows the pressed half until a paint and a moment after it.
    settle([&] {
        // The snapshot is needed inside the condition: no window paints this panel, and the
        // pressed look ends only after a paint. Without it the wait would run to its limit and the
        // frames below could show a button still held down.
        panel.painting();
        return clicks == 1 && latch->getToggleState() && ! push->isDown() && ! latch->isDown();
    });
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(push->getToggleState()) << "a momentary button does not stay on";
    EXPECT_EQ(panel.frameOf(*push), 0);
    EXPECT_EQ(panel.frameOf(*latch), 1) << "a toggle shows its pressed half while on";
    // The session records what a panel sends, so empty records show that neither button caused a
    // message.
    EXPECT_TRUE(s.controls.empty() && s.messages.empty()) << "bound to no control";
}

TEST(PanelFeatures, LabelsKnobBoxesAndOnColoursArePainted)
{
    sheets();
    RecordingSession s;
    // BM_PEQ_1 k 8 is a knob; UA_1176_1 k 4 a switch for the text button.
    FeaturePanel panel(s, "panel FEAT\n"
                          "label text=WW size=30 colour=0xff00ff00 justify=right w=120 h=30 x=0 y=0 id=title\n"
                          "control 8 knob sprite=FEAT/knob_10f.png frames=10 textbox=below boxw=60 boxh=20 "
                          "suffix=\" dB\" caption=Gain x=150 y=40\n"
                          "control 9 knob sprite=FEAT/knob_10f.png frames=10 textbox=below w=35 h=50 x=220 y=40\n",
                       "BM_PEQ_1");
    auto* title = panel.engine.find<juce::Label>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getText(), "WW");
    EXPECT_FLOAT_EQ(title->getFont().getHeight(), 30.0f);
    // Right-justified: the text's green ends near the right edge, the left is empty.
    auto green = [&](int x0, int x1) {
        // Counts strongly green pixels within the label's 30 rows between two columns. Counting
        // needs no knowledge of the glyphs' shapes, and the limits on green and red leave out the
        // fainter edge pixels.
        const auto image = panel.painting();
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < 30; ++y)
                n += image.getPixelAt(x, y).getGreen() > 200 && image.getPixelAt(x, y).getRed() < 60 ? 1 : 0;
        return n;
    };
    EXPECT_GT(green(60, 120), 20);
    EXPECT_EQ(green(0, 20), 0);

    auto* knob = panel.engine.control<SliderContinuous>(8);
    // The 10 by 10 frame with a 60 by 20 box under it: the wider of the two gives the width, 60,
    // and the heights add up to 30. Control 9 gives w and h in its row, and these take the place
    // of that sum.
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(150, 40, 60, 30)) << "the frame and the box under it";
    EXPECT_TRUE(knob->getTextFromValue(knob->getValue()).endsWith(" dB"));
    EXPECT_EQ(panel.engine.control<SliderContinuous>(9)->getBounds(), juce::Rectangle<int>(220, 40, 35, 50))
        << "a size of its own";
    EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
    knob->setValue(knob->getMinimum(), juce::sendNotificationSync);
    // The knob covers x 150 to 210, so a centred 10-pixel frame has its middle at x 180, and y 45
    // is the middle of the frame's 10 rows above the box.
    EXPECT_EQ(panel.frameAt({ 180, 45 }), 0) << "the frame is centred above the box";
    // The caption has no id to be found by, so it is looked up among the panel's children by its
    // text. That also shows it is a child of the panel and not of the knob.
    juce::Label* caption = nullptr;
    for (auto* child : panel.getChildren())
        if (auto* l = dynamic_cast<juce::Label*>(child); l != nullptr && l->getText() == "Gain")
            caption = l;
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->getBottom(), knob->getY()) << "attached above the knob";
    EXPECT_EQ(caption->getWidth(), knob->getWidth());

    FeaturePanel buttons(s, "panel FEAT\n"
                            "control 4 textbutton text=\"\" colour=0xffff0000 oncolour=0xff0000ff w=40 h=20 x=10 y=10\n",
                         "UA_1176_1");
    auto* button = buttons.engine.control<juce::Button>(4);
    // The middle of the 40 by 20 button at (10, 10). The text is empty, so no glyph covers the
    // point. Red and blue are compared with each other and not with exact values, because a
    // look-and-feel may shade a button's colour.
    auto centre = [&] { return buttons.painting().getPixelAt(30, 20); };
    button->setToggleState(false, juce::sendNotificationSync);
    EXPECT_GT(centre().getRed(), centre().getBlue());
    button->setToggleState(true, juce::sendNotificationSync);
    EXPECT_GT(centre().getBlue(), centre().getRed()) << "on: the on-colour";
}

// Drags one knob row in different styles along and across its axis. A fader must answer to its own
// axis only, and a rotary knob to vertical movement only.
TEST(PanelFeatures, LinearFadersFollowTheirDragDirection)
{
    sheets();
    RecordingSession s;
    struct Case
    {
        const char* style;
        juce::Point<float> to; // from the fader's centre
        bool moves;
    };
    // The distances are in pixels from the start of the drag, with y growing downwards, so (0,
    // -45) is a drag upwards.
    const Case cases[] = {
        { "linear-horizontal", { 45.0f, 0.0f }, true },
        { "linear-horizontal", { 0.0f, -45.0f }, false },
        { "linear-vertical", { 0.0f, -45.0f }, true },
        { "linear-vertical", { 45.0f, 0.0f }, false },
        { "rotary", { 45.0f, 0.0f }, false }, // a rotary knob turns by a vertical drag only
    };
    for (const auto& c : cases)
    {
        // BM_PEQ_1 k 8, a continuous knob, on a 100 by 100 box (a frame-sized fader
        // would be 10 pixels long).
        FeaturePanel panel(s, juce::String("panel FEAT\ncontrol 8 knob sprite=FEAT/knob_10f.png frames=10 style=") + c.style
                                  + " x=50 y=50\n",
                           "BM_PEQ_1");
        auto* fader = panel.engine.control<SliderContinuous>(8);
        fader->setBounds(50, 50, 100, 100);
        // Starts in the middle, so that a drag has room either way and a wrong direction shows up
        // as a lower value, not as a value stuck at its limit.
        fader->setValue(0.5 * (fader->getMinimum() + fader->getMaximum()), juce::sendNotificationSync);
        const double before = fader->getValue();
        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> start(50.0f, 50.0f);
        const auto time = juce::Time::getCurrentTime();
        // The event carries the start point as its mouse-down position, so the slider sees the
        // full distance from there. Coordinates are the fader's own, and (50, 50) is the centre of
        // its 100 by 100 box.
        auto event = [&](juce::Point<float> at) {
            return juce::MouseEvent(mouse, at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    fader, fader, time, start, time, 1, false);
        };
        fader->mouseDown(event(start));
        fader->mouseDrag(event(start + c.to));
        fader->mouseUp(event(start + c.to));
        EXPECT_EQ(fader->getValue() != before, c.moves) << c.style << " " << c.to.toString();
        if (c.moves)
            EXPECT_GT(fader->getValue(), before) << c.style << ": right and up raise it";
    }
}

TEST(PanelFeatures, SizeRowGivesAPanelWithoutBackgroundItsNaturalSize)
{
    RecordingSession s;
    // Two 100-pixel buttons laid out by the engine: side by side on the 300-pixel panel,
    // two rows within the table's 220 pixels.
    const char* buttons = "control 4 textbutton w=100 h=20\ncontrol 5 textbutton w=100 h=20\n";
    for (const char* size : { "", "size 220 120\n" })
    {
        FeaturePanel panel(s, juce::String("panel FEAT\n") + size + buttons, "UA_1176_1");
        const bool sized = juce::String(size).isNotEmpty();
        EXPECT_EQ(panel.engine.naturalWidth(), sized ? 220 : 0);
        EXPECT_EQ(panel.engine.naturalHeight(), sized ? 120 : 0);
        // The automatic layout keeps 10 pixels around and between widgets. The second button would
        // stand at x 120 and end at 220, which fits in 300 pixels but leaves no margin in 220.
        // There it goes to the next row, at y 10 + 20 + 10 = 40.
        EXPECT_EQ(panel.engine.control<juce::Button>(5)->getPosition(),
                  sized ? juce::Point<int>(10, 40) : juce::Point<int>(120, 10))
            << size;
    }
}

namespace
{
// A panel with two pages, each a table of its own built into its page by an engine of
// its own, bound to one list (UA_1176_1: knobs 0 to 3, switches 4 to 11).
class PagedPanel : public EquipComp
{
public:
    // The engines are given their pages before the pages are added to the panel, so an engine must
    // not need a shown or sized page to build its widgets. setSize() comes last because it calls
    // resized(), which lays out both engines.
    PagedPanel(RecordingSession& s, const juce::String& first, const juce::String& second)
        : EquipComp(s, racktest::makeUnit("FEAT", "UA_1176_1"), {}, s.list("UA_1176_1")),
          tables { FeaturePanel::parsed(first), FeaturePanel::parsed(second) },
          a(*this, pages[0], tables[0], s.list("UA_1176_1")),
          b(*this, pages[1], tables[1], s.list("UA_1176_1"))
    {
        for (auto& page : pages)
            addAndMakeVisible(page);
        setSize(400, 200);
    }
    void resized() override
    {
        // Each page gets its bounds before its engine's layout, which works from the page's width.
        // The second page is only 60 pixels wide, to force a line break in the test below.
        pages[0].setBounds(0, 0, 200, 200);
        pages[1].setBounds(200, 0, 60, 200);
        a.layout();
        b.layout();
    }

    // The pages come first, so that the engines and their widgets go before them.
    juce::Component pages[2];
    // The order of these members matters at construction too: the initialisers of the two engines
    // use the pages and the tables, so both have to exist by then.
    const paneltable::PanelTable tables[2];
    PanelEngine a, b;
};
} // namespace

// Two engines share one panel and one parameter list, each with a page as the parent of its
// widgets. What belongs to the panel as a whole, such as pairs, link mode and the unit's meters,
// has to work across both of them.
TEST(PanelFeatures, EnginesBuildIntoPagesOfOnePanel)
{
    sheets();
    RecordingSession s;
    PagedPanel panel(s,
                     "panel FEAT\n"
                     "control 0 knob sprite=FEAT/knob_10f.png frames=10 x=10 y=10\n"
                     "control 1 knob sprite=FEAT/knob_10f.png frames=10 x=40 y=10\n"
                     "meter 0 indicator sprite=FEAT/lamp_17f.png frames=17 rule=bits id=meter\n"
                     "pair slider 0 1\n",
                     "panel FEAT\n"
                     "control 4 switch sprite=FEAT/two.png\n"
                     "control 5 switch sprite=FEAT/two.png\n"
                     "control 6 switch sprite=FEAT/two.png\n"
                     "pair button 4 5\n");
    // Each engine's widgets are children of its page, not of the panel.
    for (auto* w : panel.a.boundControls())
        EXPECT_EQ(w->getComponent().getParentComponent(), &panel.pages[0]);
    for (auto* w : panel.b.boundControls())
        EXPECT_EQ(w->getComponent().getParentComponent(), &panel.pages[1]);
    EXPECT_EQ(panel.a.find<Indicator>("meter")->getParentComponent(), &panel.pages[0]);
    // The two children are the pages themselves, so neither engine added a widget straight to the
    // panel.
    EXPECT_EQ(panel.getNumChildComponents(), 2);
    // The automatic layout fills the page's own width: two 10-pixel switches fit in a
    // row of the 60-pixel page, the third goes below them.
    EXPECT_EQ(panel.b.controlComponent(5)->getPosition(), juce::Point<int>(30, 10));
    EXPECT_EQ(panel.b.controlComponent(6)->getPosition(), juce::Point<int>(10, 30));

    // Both engines' pairs are the panel's, and its link mode acts on each of them.
    ASSERT_EQ(panel.getSliderPairs().size(), 1u);
    ASSERT_EQ(panel.getButtonPairs().size(), 1u);
    EXPECT_EQ(panel.getButtonPairs()[0].first, panel.b.control<juce::Button>(4));
    panel.setLinkMode(EquipComp::linkAbsolute);
    // The first value puts the switch and its twin in a known off state, so the step to 1 that
    // follows is a real change for both.
    panel.b.bound(4)->setNormalisedValue(0.0f);
    EXPECT_FALSE(panel.b.isOn(5));
    panel.b.bound(4)->setNormalisedValue(1.0f);
    EXPECT_TRUE(panel.b.isOn(5)) << "the twin follows";
    panel.a.bound(0)->setNormalisedValue(0.8f);
    EXPECT_NEAR(panel.a.bound(1)->getNormalisedValue(), 0.8f, 1e-6f);
    auto* right = s.list("UA_1176_1").at(1);
    EXPECT_NEAR(right->getValue(), 0.8f, 1e-6f);

    // A page's meters read the panel's unit.
    panel.getEquip()->setMeter(0, 4.0);
    panel.a.updateMeters();
    EXPECT_EQ(panel.a.find<Indicator>("meter")->getFrame(), 3);
}

// A handler registered for a set of controls is called after a change of any of them, whoever made
// it. The test goes through a click, a host change from another thread, a state load, a handler
// that throws, and the end of the engine.
TEST(PanelFeatures, ChangeHandlersHearUsersHostsAndLoads)
{
    sheets();
    RecordingSession s;
    auto& list = s.list("UA_1176_1");
    // Lives outside the inner block on purpose: it has to outlast the panel, so that a call made
    // after the engine is gone could still be counted.
    std::map<juce::String, int> calls;
    {
        FeaturePanel panel(s, "panel FEAT\n"
                              "control 0 knob sprite=FEAT/knob_10f.png frames=10\n"
                              "control 4 switch sprite=FEAT/two.png\n"
                              "control 5 switch sprite=FEAT/two.png\n"
                              "control 6 none\n",
                           "UA_1176_1");
        auto& engine = panel.engine;
        bool on = false;
        engine.onChange({ 0, 4 }, [&] { ++calls["0 or 4"]; on = engine.isOn(4); });
        engine.onChange({ 4 }, [&] { ++calls["4"]; });
        engine.onChange({ 5 }, [&] { throw std::runtime_error("broken handler"); });
        // One control without a widget is enough to refuse the whole call, although 4 is a good
        // one. A "none" row counts as having no widget, the same as a control with no row at all.
        EXPECT_THROW(engine.onChange({ 4, 6 }, [] {}), std::invalid_argument) << "6 has no widget";
        EXPECT_THROW(engine.onChange({ 3 }, [] {}), std::invalid_argument) << "3 has no row";
        EXPECT_TRUE(calls.empty()) << "registering calls nothing";

        // A user's click.
        list.at(4)->setValueNotifyingHost(0.0f);
        // Setting the switch off above may itself call the handlers, so the counts start again
        // here.
        calls.clear();
        engine.control<juce::Button>(4)->triggerClick();
        settle([&] { return calls["4"] == 1; });
        // The whole map is compared, so each handler must have run exactly once: the one
        // registered for two controls is not called once for each of them.
        EXPECT_EQ(calls, (std::map<juce::String, int> { { "0 or 4", 1 }, { "4", 1 } }));
        EXPECT_TRUE(on) << "the handler sees the new state";

        // The host, from another thread as automation comes.
        std::thread([&] { list.at(0)->setValueNotifyingHost(1.0f); }).join();
        settle([&] { return calls["0 or 4"] == 2; });
        EXPECT_EQ(calls["0 or 4"], 2);
        EXPECT_EQ(calls["4"], 1);
        EXPECT_TRUE(engine.isOn(0));

        // A state load.
        juce::XmlElement saved("SLOT");
        // The state is saved while switch 4 is on and the switch is then turned off, so the load
        // has something to change. The count is taken after the switch-off, which calls the
        // handler as well.
        panel.saveState(&saved);
        engine.bound(4)->setNormalisedValue(0.0f);
        EXPECT_FALSE(engine.isOn(4));
        const int before = calls["4"];
        panel.loadState(&saved);
        settle([&] { return calls["4"] == before + 1; });
        EXPECT_EQ(calls["4"], before + 1);
        EXPECT_TRUE(engine.isOn(4) && on);

        // A handler that throws is logged; the change itself stands.
        engine.control<juce::Button>(5)->triggerClick();
        settle([&] { return s.logLines.joinIntoString("").contains("broken handler"); });
        EXPECT_TRUE(s.logLines.joinIntoString("").contains("broken handler")) << s.logLines.joinIntoString("\n");
        // The throw reaches neither the click nor the parameter: the value was set and stays set,
        // and the message of the exception goes to the session's log.
        EXPECT_EQ(list.at(5)->getValue(), 1.0f);
        EXPECT_FALSE(engine.isOn(6)) << "no widget: off";
    }
    // The handlers went with the engine.
    calls.clear();
    // The parameters belong to the session and outlive the panel. Changing them now would reach
    // any handler still attached to them.
    list.at(4)->setValueNotifyingHost(0.0f);
    list.at(0)->setValueNotifyingHost(0.0f);
    pump();
    EXPECT_TRUE(calls.empty());
}

// Runs each kind of control widget through the same interface. A value set at the widget must
// reach the parameter, snapped to what the widget can show, and a value from the host must reach
// the widget.
TEST(PanelFeatures, EveryBoundKindSpeaksNormalisedValues)
{
    sheets();
    RecordingSession s;
    // SSL_GCOMP_1: k 0, 4, 8 run 0..1; k 1 has six steps, k 2 three, k 3 five; k 5 to 7
    // are on/off.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 0 knob sprite=FEAT/knob_10f.png frames=10\n"
                          "control 1 stepped sprite=FEAT/knob_10f.png frames=6\n"
                          "control 3 multiswitch sprite=FEAT/knob_10f.png frames=5\n"
                          "control 5 switch sprite=FEAT/two.png\n"
                          "control 6 textbutton text=Fade w=40 h=20\n"
                          "control 2 combo items=1:2|1:4|1:10 w=60 h=20\n"
                          "control 8 numberbox w=60 h=40\n",
                       "SSL_GCOMP_1");
    auto& list = s.list("SSL_GCOMP_1");
    std::map<int, int> heard;
    const std::initializer_list<int> all { 0, 1, 2, 3, 5, 6, 8 };
    // One handler per control, counted under its index, so the loop below can tell whose widget
    // was heard.
    for (int k : all)
        panel.engine.onChange({ k }, [&heard, k] { ++heard[k]; });
    ASSERT_EQ(panel.engine.boundControls().size(), all.size());

    struct Case
    {
        int k;
        float set, shown; // set through the widget, the normalised value it then shows
        bool on;
        float host;       // then set by the host
    };
    // Stepped kinds round to the nearest step: 0.42 of five intervals is 2.1, so step 2 and 0.4;
    // 0.8 of four is 3.2, so step 3 and 0.75; 0.6 of two is 1.2, so item 1 and 0.5. A switch takes
    // 0.4 as off. Controls 2 and 5 come twice, and the second time they start from the value the
    // host gave them the first time.
    const Case cases[] = {
        { 0, 0.5f, 0.5f, true, 0.0f },  { 1, 0.42f, 0.4f, true, 1.0f },  // step 2 of 0..5 is 0.4
        { 3, 0.8f, 0.75f, true, 0.25f }, { 5, 1.0f, 1.0f, true, 0.0f },
        { 6, 1.0f, 1.0f, true, 0.0f },  { 2, 0.6f, 0.5f, true, 1.0f },   // item 2 of 3
        { 8, 0.25f, 0.25f, true, 0.0f }, { 2, 0.0f, 0.0f, false, 0.5f },
        { 5, 0.4f, 0.0f, false, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto* w = panel.engine.bound(c.k);
        ASSERT_NE(w, nullptr) << c.k;
        ASSERT_NE(w->getRow(), nullptr);
        EXPECT_EQ(w->getRow()->index, c.k);
        EXPECT_EQ(w->getParameterID(), list.at((size_t) c.k)->paramID);
        const int before = heard[c.k];
        const float was = w->getNormalisedValue();
        w->setNormalisedValue(c.set);
        EXPECT_NEAR(w->getNormalisedValue(), c.shown, 1e-6f) << "k " << c.k;
        EXPECT_NEAR(list.at((size_t) c.k)->getValue(), c.shown, 1e-6f) << "k " << c.k << ": the parameter follows";
        EXPECT_EQ(panel.engine.isOn(c.k), c.on) << "k " << c.k;
        // A handler is called only if the value really moved. In the last case the switch is off
        // after the host's 0.0 and is then set to 0.4, which is off again, so its handler must
        // stay silent.
        EXPECT_EQ(heard[c.k] > before, std::abs(was - c.shown) > 1e-6f) << "k " << c.k << ": heard when it moved";
        const int afterUser = heard[c.k];
        list.at((size_t) c.k)->setValueNotifyingHost(c.host);
        settle([&] { return std::abs(w->getNormalisedValue() - c.host) < 1e-6f; });
        EXPECT_NEAR(w->getNormalisedValue(), c.host, 1e-6f) << "k " << c.k << " follows the host";
        // This can ask for a call in every case because each host value in the table differs from
        // the value the widget was just showing. A new case has to keep to that.
        EXPECT_GT(heard[c.k], afterUser) << "k " << c.k << ": its handler hears the host";
    }
    for (int k : all)
        EXPECT_GT(heard[k], 0) << "k " << k;
}

TEST(PanelFeatures, MetersShowReadingsThroughOneInterface)
{
    sheets();
    RecordingSession s;
    auto unit = racktest::makeUnit("FEAT", "UA_1176_1", 7, 6);
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png\n"
                          "meter 0 indicator sprite=FEAT/lamp_17f.png frames=17 rule=bits\n"
                          "meter 1 bitmap layout=bar w=10 h=40\n"
                          "meter 2 ledarray sprites=FEAT/lamp_2f.png*3 w=30 h=10\n"
                          "meter 3 fillled style=glow\n"
                          "meter 4 rgb w=10 h=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=4\n"
                          "meter 5 indicator sprite=FEAT/lamp_2f.png frames=2 follow=4\n"
                          "layout bar count=4 segw=10 segh=8 step=10 on=0xff00ff00*4\n"
                          "style glow w=10 h=10 colour=0xffe0001b\n",
                       "UA_1176_1", unit);
    // Reading, then what each meter shows: a frame, a mask, LEDs, an alpha, a colour.
    const std::pair<double, juce::int64> expected[] = { { 6.0, 3 }, { 5.0, 5 }, { 6.0, 6 }, { 0.5, 127 }, { 0x102030, 0x102030 } };
    for (int m = 0; m < 5; ++m)
        unit->setMeter(m, expected[m].first);
    unit->setMeter(5, 1.0);
    panel.updateMeters();
    const auto meters = panel.engine.meters();
    ASSERT_EQ(meters.size(), 5u) << "the lamps that follow a control read nothing";
    for (auto* m : meters)
    {
        // Guards the array access in the next line, so that a wrong index ends the test and does
        // not read past the table.
        ASSERT_TRUE(juce::isPositiveAndBelow(m->getMeterIndex(), 5));
        EXPECT_EQ(m->getShown(), expected[m->getMeterIndex()].second) << "meter " << m->getMeterIndex();
        EXPECT_EQ(racktest::shownBy(panel, m->getMeterIndex()), m->getShown());
    }
}

// Several widgets may show one control. The first row in the table stands for it towards pairs,
// lamps and handlers, and the later ones are followers that move with it and can also set it.
TEST(PanelFeatures, SeveralRowsOfOneControl)
{
    sheets();
    RecordingSession s;
    // Control 4: a switch, a lamp that takes no clicks (added before the switch, which
    // stays the first row), and a legend that does; control 5 a switch. Only the first
    // row of 4 is paired and followed.
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png id=button order=5 x=10 y=10\n"
                          "control 4 switch sprite=FEAT/lamp_2f.png flags=nomouse id=lamp x=10 y=40\n"
                          "control 4 switch sprite=FEAT/lamp_2f.png id=legend x=10 y=70\n"
                          "control 5 switch sprite=FEAT/two.png id=twin x=40 y=10\n"
                          "meter -1 led sprite=FEAT/lamp_2f.png follow=4 id=led x=70 y=10\n"
                          "pair button 4 5\n",
                       "UA_1176_1");
    auto& engine = panel.engine;
    auto* button = engine.find<SwitchCustom>("button");
    auto* lamp = engine.find<SwitchCustom>("lamp");
    auto* legend = engine.find<SwitchCustom>("legend");
    // The order=5 on the first row puts its widget in front of the lamp without changing which row
    // counts as the first. A lower child index means further back.
    EXPECT_LT(panel.getIndexOfChildComponent(lamp), panel.getIndexOfChildComponent(button)) << "added first";
    EXPECT_EQ(engine.control<SwitchCustom>(4), button) << "the first row binds control 4";
    EXPECT_EQ(engine.boundRows(4), (std::vector<BoundControl*> { button, lamp, legend }));
    EXPECT_FALSE(button->getRow()->follower);
    EXPECT_TRUE(lamp->getRow()->follower && legend->getRow()->follower);
    ASSERT_EQ(panel.getButtonPairs().size(), 1u);
    EXPECT_EQ(panel.getButtonPairs()[0].first, button);

    panel.setLinkMode(EquipComp::linkAbsolute);
    int heard = 0;
    engine.onChange({ 4 }, [&] { ++heard; });
    // A click on a follower moves the control: every row shows it, the pair and the
    // handler hear it through the first row.
    legend->triggerClick();
    // Three widgets change state in this click, yet the handler has to be called once, because
    // only the first row reports the control's change.
    settle([&] { return heard == 1; });
    auto* parameter = s.list("UA_1176_1").at(4);
    EXPECT_EQ(parameter->getValue(), 1.0f);
    for (auto* w : { button, lamp, legend })
        EXPECT_EQ(panel.frameOf(*w), 1) << w->getComponentID();
    EXPECT_TRUE(engine.find<LED>("led")->isOn());
    EXPECT_TRUE(engine.isOn(5)) << "the twin follows";
    // From the host, every row follows.
    parameter->setValueNotifyingHost(0.0f);
    settle([&] { return ! lamp->getToggleState() && ! legend->getToggleState(); });
    for (auto* w : { button, lamp, legend })
        EXPECT_EQ(panel.frameOf(*w), 0);
    // Both start as true, so the false found below can only have come from the widget.
    bool self = true, children = true;
    lamp->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self) << "the lamp only shows";
}

// Controls the panel's own code sends (send=direct or midi) never go in the panel's batch
// or in the CONTROLS of a state load; the batched ones do, as the panel shows them.
TEST(PanelFeatures, ControlsSentByThePanelItselfStayOutOfBatchesAndLoads)
{
    sheets();
    RecordingSession s;
    FeaturePanel panel(s, "panel FEAT\n"
                          "control 4 switch sprite=FEAT/two.png send=direct x=10 y=10\n"
                          "control 5 switch sprite=FEAT/two.png send=midi x=40 y=10\n"
                          "control 6 switch sprite=FEAT/two.png send=batched x=70 y=10\n"
                          "control 7 switch sprite=FEAT/two.png x=100 y=10\n",
                       "UA_1176_1");
    EXPECT_EQ(panel.engine.getTable().findControl(4)->road, paneltable::Road::direct);
    EXPECT_EQ(panel.engine.getTable().findControl(5)->road, paneltable::Road::midi);
    EXPECT_EQ(panel.engine.getTable().findControl(6)->road, paneltable::Road::batched);
    // A direct control is out of state loads; a device-message one is loaded but never
    // in a batch or CONTROLS.
    EXPECT_FALSE(panel.isSentInState(4));
    EXPECT_TRUE(panel.isSentInState(5));
    for (int k : { 4, 5 })
        EXPECT_FALSE(panel.isSentInMessages(k)) << k;
    for (int k : { 6, 7 })
        EXPECT_TRUE(panel.isSentInState(k) && panel.isSentInMessages(k)) << k;

    // Clicks on all four: only the batched two are sent.
    for (int k : { 4, 5, 6, 7 })
        panel.engine.control<juce::Button>(k)->triggerClick();
    // Control indexes are gathered in a set, so several messages for one control count once. The
    // wait ends as soon as exactly 6 and 7 have been seen, and the same set is built again below
    // for the report.
    settle([&] {
        std::set<int> sent;
        for (const auto& c : s.controls)
            sent.insert(c.index);
        return sent == std::set<int> { 6, 7 };
    });
    std::set<int> sent;
    for (const auto& c : s.controls)
        sent.insert(c.index);
    EXPECT_EQ(sent, (std::set<int> { 6, 7 }));

    // A state naming all four: CONTROLS carries the batched two.
    juce::XmlElement state("SLOT");
    for (int k : { 4, 5, 6, 7 })
    {
        auto* child = state.createNewChildElement("PARAM");
        child->setAttribute("id", k);
        child->setAttribute("value", 0.0);
    }
    // Drops what the clicks sent, so the single message expected next can only be the one from the
    // load.
    s.messages.clear();
    panel.loadState(&state);
    ASSERT_EQ(s.messages.size(), 1u);
    std::set<int> loaded;
    for (const auto& entry : s.messages[0]->controls().controls())
        loaded.insert(entry.index());
    EXPECT_EQ(loaded, (std::set<int> { 6, 7 }));
    // The clicks left all four on; the load switched off all but the direct one.
    const auto& list = panel.getParameterList();
    // All four were named in the state with 0. Control 5 shows the difference between the two
    // flags: the load sets its parameter, though the message did not carry it. Control 4 keeps the
    // 1 from its click.
    EXPECT_EQ(list[4]->getValue(), 1.0f) << "a transport key is not set by a load";
    for (int k : { 5, 6, 7 })
        EXPECT_EQ(list[(size_t) k]->getValue(), 0.0f) << k;
}
