// The panel table loader and its kind schema: a table reads into rows, and every bad
// row is refused with its file and line.
#include "PanelTable.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray errorsOf(const juce::String& text)
{
    paneltable::PanelTable table;
    juce::StringArray errors;
    paneltable::parse(text, "T.panel", table, errors);
    return errors;
}
} // namespace

TEST(PanelTable, ReadsEveryRowType)
{
    const char* text = R"(# a comment
panel TEST_1
background TEST_1/bg.png
seed yes
repaint changed
control 0 knob name="In Put" sprite=TEST_1/k_90f.png frames=90 x=10 y=20 label=-8|8|1|-38|8|40|20 tooltip="two words"
control 1 stepped sprite=TEST_1/s_4f.png frames=4 flags=hidden,nomouse order=9
control 2 switch sprite=TEST_1/b.png id=engage
control 3 switch sprite=TEST_1/b.png
control 4 none name="Unused"
meter 0 indicator sprite=TEST_1/m_9f.png frames=9 rule=bits repaint=all
meter -1 led sprite=TEST_1/led.png follow=2 when=off opacity=0.4
meter 1 bitmap layout=bar w=13 h=120
meter 2 fillled style=lamp rule=alpha:102
stepbutton 1 sprite=TEST_1/push.png x=5 y=5
urlbutton help setting=helpPage text="?" w=18 h=18
layout bar count=30 segw=13 segh=3 x=2 y=1 step=4 ascending=no off=0xc0555555 on=0xff3f97f0*30
style lamp shape=1 w=10 h=10 colour=0xffe0001b
pair button 2 3
duallist slider 0 1
radio 2 3
enable 3 by=2 when=off overlay=TEST_1/cover.png
freqradio 1 buttons=4 group=3 spacing=-1 sprite=TEST_1/radio.png id=freq
urlbutton page setting=unitPageUrl unit=yes text="?" tooltip="two\nlines" w=18 h=18
)";
    paneltable::PanelTable t;
    juce::StringArray errors;
    ASSERT_TRUE(paneltable::parse(text, "T.panel", t, errors)) << errors.joinIntoString("\n");
    EXPECT_EQ(t.type, "TEST_1");
    EXPECT_EQ(t.background, "TEST_1/bg.png");
    EXPECT_TRUE(t.seed);
    EXPECT_FALSE(t.repaintAll);
    ASSERT_EQ(t.widgets.size(), 13u);
    const auto& knob = t.widgets[0];
    EXPECT_EQ(knob.name, "In Put");
    EXPECT_EQ(knob.tooltip, "two words");
    EXPECT_EQ(*knob.x, 10);
    ASSERT_TRUE(knob.label.has_value());
    EXPECT_DOUBLE_EQ(knob.label->minimum, -8.0);
    EXPECT_EQ(knob.label->x, -38);
    EXPECT_TRUE(t.widgets[1].hidden && t.widgets[1].noMouse);
    EXPECT_EQ(t.widgets[5].rule.kind, meterrules::Kind::bits);
    EXPECT_EQ(t.widgets[5].repaintAll, std::optional<bool>(true)) << "in place of the panel's repaint changed";
    EXPECT_FALSE(t.widgets[6].repaintAll.has_value());
    EXPECT_EQ(t.widgets[6].follow, 2);
    EXPECT_FALSE(t.widgets[6].followOn);
    EXPECT_FLOAT_EQ(t.widgets[6].opacity, 0.4f);
    EXPECT_EQ(t.widgets[8].rule.parameter, 102);
    EXPECT_EQ(t.layouts.at("bar").onColours.size(), 30u);
    EXPECT_FALSE(t.layouts.at("bar").ascending);
    EXPECT_EQ(t.requiredParameters(), 4);
    ASSERT_EQ(t.enables.size(), 1u);
    EXPECT_EQ(t.enables[0].overlay, "TEST_1/cover.png");
    const auto& freq = t.widgets[11];
    EXPECT_EQ(freq.role, paneltable::Role::freqRadio);
    EXPECT_EQ(freq.index, 1);
    EXPECT_EQ(freq.buttons, 4);
    EXPECT_EQ(freq.group, 3);
    EXPECT_EQ(freq.spacing, -1);
    EXPECT_TRUE(t.widgets[12].appendUnit);
    EXPECT_EQ(t.widgets[12].tooltip, "two\nlines") << "\\n in quotes is a line break";
    // Add order: the rows in order, the one with order=9 added as if it were row 9
    // (after the rows before it in the file that share the place).
    const auto order = t.addOrder();
    ASSERT_EQ(order.size(), 12u); // the "none" row adds nothing
    EXPECT_EQ(order[7]->index, 1);
    EXPECT_EQ(order[7]->kind, "stepped");
    EXPECT_EQ(t.images().size(), 9) << "with the overlay and the frequency row's picture";
}

TEST(PanelTable, RefusesBadRowsByLine)
{
    struct Case
    {
        const char* row;
        const char* reason;
    };
    const Case cases[] = {
        { "control 0 knob sprite=a/b.png", "missing column \"frames\"" },
        { "control 0 knob sprite=a/b.png frames=9 colour=0xff000000", "unknown column \"colour\"" },
        { "control 0 dial sprite=a/b.png", "unknown control kind" },
        { "control -1 switch sprite=a/b.png", "0 or more" },
        { "control 4 switch sprite=a/b.png send=now", "send is batched, direct or midi" },
        { "meter 0 indicator sprite=a/b.png frames=9 send=direct", "unknown column \"send\"" },
        { "control 0 knob sprite=a/b.png frames=x", "bad value for frames" },
        { "control 0 switch sprite=../x.png", "bad image path" },
        { "control 0 switch sprite=a/b.png x=3", "both x and y" },
        { "control 0 switch sprite=a/b.png flags=shiny", "unknown flag" },
        { "meter 0 indicator sprite=a/b.png frames=9 rule=alpha", "frame rule" },
        { "meter 0 indicator sprite=a/b.png frames=9 rule=wobble", "unknown meter rule" },
        { "meter 0 led sprite=a/b.png when=on", "when needs follow" },
        { "meter 0 bitmap layout=none w=1 h=1", "unknown layout" },
        { "meter 0 indicator sprite=a/b.png frames=9 repaint=some", "repaint=all or repaint=changed" },
        { "control 0 switch sprite=a/b.png repaint=all", "unknown column \"repaint\"" },
        { "widget 0", "unknown row type" },
        { "pair slider 0", "two controls" },
        { "pair slider 0 0", "two different controls" },
        { "pair button 0 1", "not a button" },
        { "pair slider 0 2", "which has no widget" },
        { "pair slider 0 3", "of one kind" },
        { "radio 0", "two or more" },
        { "stepbutton 5 sprite=a/b.png", "steps a knob" },
        { "control 0 switch sprite=\"a/b.png", "unclosed quotes" },
        { "layout bar count=3 segw=1 segh=1 step=1 on=0xff000000*2", "a colour per segment" },
        { "freqradio 3 buttons=4 group=0 sprite=a/b.png", "0 is no group" },
        { "freqradio 3 buttons=0 group=1 sprite=a/b.png", "1 to 64 buttons" },
        { "freqradio 3 buttons=10 group=1 sprite=a/b.png", "more buttons than" },
        { "freqradio 0 buttons=4 group=1 sprite=a/b.png", "drives a stepped knob" },
        { "freqradio 2 buttons=4 group=1 sprite=a/b.png", "drives a stepped knob" },
        { "freqradio 3 group=1 sprite=a/b.png", "missing column \"buttons\"" },
        { "enable 0 by=1 overlay=../up.png", "bad image path" },
        { "urlbutton help setting=page unit=maybe", "bad value for unit" },
        // Pages, show rows, groups, image buttons, labels and the knob, lamp and step columns.
        { "control 4 knob sprite=a/k.png frames=9 page=two", "page two has no page row" },
        { "page 2nd", "expected \"page <id>" },
        { "page one x=1 y=1", "without text= has no tab" },
        { "page one text=One x=1", "a tab needs x and y" },
        { "show 0 by=1 when=maybe", "when is on or off" },
        { "show 0 by=-1", "by names a control index" },
        { "show 0", "missing column \"by\"" },
        { "show 0 by=1 overlay=a/b.png", "unknown column \"overlay\"" },
        { "show 7 by=1", "control 7, which has no widget" },
        { "show 0 by=7", "control 7, which has no widget" },
        { "show meters by=1", "group meters, which no widget is in" },
        { "show 0 by=power", "power, which is no image button" },
        { "enable 1 by=0 by=0", "given twice" },
        { "enable left by=0 overlay=a/b.png", "covers one control" },
        { "control 4 switch sprite=a/b.png group=9lives", "a group is named by a letter" },
        { "imagebutton 1st sprite=a/b.png", "image button's id is a letter" },
        { "imagebutton go sprite=a/b.png mode=latch", "momentary or toggle" },
        { "imagebutton go", "missing column \"sprite\"" },
        { "imagebutton go sprite=a/b.png id=other", "is named by its row" },
        { "imagebutton go sprite=a/b.png w=10", "both w and h" },
        { "label Title text=x", "an id goes in id=" },
        { "label text=x size=0", "font size is 1 to 200" },
        { "label text=x justify=middle", "left, centred or right" },
        { "label text=x colour=red", "bad value for colour" },
        { "control 4 knob sprite=a/k.png frames=9 textbox=under", "below, above, left or right" },
        { "control 4 knob sprite=a/k.png frames=9 suffix=\" dB\"", "need textbox" },
        { "control 4 knob sprite=a/k.png frames=9 textbox=below boxw=0", "1 to 1000 pixels" },
        { "control 4 knob sprite=a/k.png frames=9 style=linear", "rotary, linear-vertical or linear-horizontal" },
        { "control 4 knob sprite=a/k.png frames=9 w=30", "both w and h" },
        { "control 4 knob sprite=a/k.png frames=9 w=0 h=4", "at least 1 by 1" },
        { "control 4 stepped sprite=a/k.png frames=9 style=linear-vertical", "unknown column \"style\"" },
        { "control 4 switch sprite=a/b.png oncolour=0xff00ff00", "unknown column \"oncolour\"" },
        { "control 4 textbutton oncolour=green", "bad value for oncolour" },
        { "meter -1 led sprite=a/b.png value=2", "value needs follow" },
        { "meter -1 led sprite=a/b.png follow=3 when=on value=2", "not both" },
        { "meter -1 led sprite=a/b.png follow=3 value=two", "bad value for value" },
        { "meter 0 indicator sprite=a/b.png frames=3 rule=opacity", "(plain, needle, bits, fbits, ladder, step3, step2, colour3, frame)" },
        { "meter 0 rgb w=4 h=4 rule=step2", "a colour lamp takes a colour rule (rgb, colour3, redfloor)" },
        { "meter 0 rgb w=4 h=4 rule=colour3:300", "rule colour3 parameter above 256" },
        { "meter 0 led sprite=a/b.png", "an LED reading a meter takes a rule (opacity, step2, bits, plain)" },
        { "meter 0 led sprite=a/b.png rule=colour3", "on-off rule (opacity, step2, bits, plain)" },
        { "meter 0 led sprite=a/b.png rule=step2 follow=3", "follows a control or reads a meter, not both" },
        { "meter -1 led sprite=a/b.png rule=opacity:40:40", "needs a meter index" },
        { "meter -1 led sprite=a/b.png follow=3 rule=step2", "needs a meter index" },
        { "meter 0 fillled style=s rule=redfloor", "the alpha rule" },
        { "stepbutton 3 sprite=a/b.png mode=round", "wrap, up or down" },
        { "stepbutton 3 sprite=a/b.png w=40", "both w and h" },
        { "control 0 none", "a none row and a widget row (line 2)" },
    };
    for (const auto& c : cases)
    {
        const juce::String text = juce::String("panel T\ncontrol 0 knob sprite=a/k.png frames=9\n"
                                               "control 1 knob sprite=a/k.png frames=9\n"
                                               "control 3 stepped sprite=a/k.png frames=9\n")
                                  + c.row + "\n";
        const auto errors = errorsOf(text);
        ASSERT_FALSE(errors.isEmpty()) << c.row;
        EXPECT_TRUE(errors[0].startsWith("T.panel:5: ")) << errors[0];
        EXPECT_TRUE(errors.joinIntoString("\n").contains(c.reason)) << c.row << " -> " << errors.joinIntoString("\n");
    }
    EXPECT_TRUE(errorsOf("control 0 switch sprite=a/b.png\n")[0].startsWith("T.panel:1: the first row"));
    // A step button flips a switch round, and only round.
    EXPECT_TRUE(errorsOf("panel T\ncontrol 0 switch sprite=a/b.png\nstepbutton 0 sprite=a/b.png\n").isEmpty());
    const auto upOnSwitch = errorsOf("panel T\ncontrol 0 switch sprite=a/b.png\nstepbutton 0 sprite=a/b.png mode=up\n");
    ASSERT_FALSE(upOnSwitch.isEmpty());
    EXPECT_EQ(upOnSwitch[0], "T.panel:3: a step button flips a switch round (mode wrap)");
    EXPECT_FALSE(errorsOf("").isEmpty());
}

TEST(PanelTable, ReadsPagesShowRowsGroupsAndTheSharedColumns)
{
    const char* text = R"(panel TEST_2
size 320 180
page limiter text=LIMITER x=10 y=5 w=70
page clipper text="CLIP PER" x=80 y=5
page hidden
control 0 switch sprite=T/b.png group=iron
control 1 knob sprite=T/k_9f.png frames=9 textbox=below boxw=65 boxh=25 suffix=" dB" caption=Mix style=linear-horizontal page=clipper
control 2 stepped sprite=T/s_4f.png frames=4
control 3 textbutton text=HPF oncolour=0xff2080ff group=iron
meter -1 led sprite=T/led.png follow=2 value=3 group=iron
freqradio 2 buttons=4 group=3 sprite=T/radio.png
stepbutton 2 sprite=T/push.png mode=down w=40 h=40
stepbutton 2 sprite=T/push.png
imagebutton pageSwitch sprite=T/page.png mode=toggle page=limiter
imagebutton rewind sprite=T/rew.png
label text="Side chain" size=18 colour=0xffffffff justify=centred id=title w=90 h=20 x=3 y=4
label id=counter
show iron by=0 when=off
show 1 by=pageSwitch
enable iron by=pageSwitch when=off
)";
    paneltable::PanelTable t;
    juce::StringArray errors;
    ASSERT_TRUE(paneltable::parse(text, "T.panel", t, errors)) << errors.joinIntoString("\n");
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 180);
    ASSERT_EQ(t.pages.size(), 3u);
    EXPECT_EQ(t.pages[0].id, "limiter");
    EXPECT_EQ(t.pages[0].width, 70);
    EXPECT_EQ(t.pages[1].text, "CLIP PER");
    EXPECT_EQ(t.pages[1].width, 60) << "a tab is 60 by 20 unless given";
    EXPECT_TRUE(t.pages[2].text.isEmpty());

    ASSERT_EQ(t.widgets.size(), 12u);
    const auto& knob = t.widgets[1];
    EXPECT_EQ(knob.textBox, "below");
    EXPECT_EQ(knob.boxWidth, 65);
    EXPECT_EQ(knob.suffix, " dB");
    EXPECT_EQ(knob.caption, "Mix");
    EXPECT_EQ(knob.fader, paneltable::FaderStyle::linearHorizontal);
    EXPECT_EQ(knob.page, "clipper");
    EXPECT_TRUE(t.widgets[3].hasOnColour);
    EXPECT_EQ(t.widgets[3].onColour, 0xff2080ffu);
    EXPECT_EQ(t.widgets[4].value, 3);
    EXPECT_EQ(t.widgets[4].groupName, "iron");
    EXPECT_EQ(t.widgets[5].group, 3) << "a frequency row's group= stays its radio group id";
    EXPECT_TRUE(t.widgets[5].groupName.isEmpty());
    EXPECT_EQ(t.widgets[6].stepMode, paneltable::StepMode::down);
    EXPECT_EQ(t.widgets[6].width, 40);
    EXPECT_EQ(t.widgets[7].stepMode, paneltable::StepMode::wrap);
    EXPECT_EQ(t.widgets[8].role, paneltable::Role::imageButton);
    EXPECT_EQ(t.widgets[8].id, "pageSwitch");
    EXPECT_TRUE(t.widgets[8].toggles);
    EXPECT_FALSE(t.widgets[9].toggles);
    const auto& title = t.widgets[10];
    EXPECT_EQ(title.role, paneltable::Role::label);
    EXPECT_EQ(title.text, "Side chain");
    EXPECT_FLOAT_EQ(title.fontSize, 18.0f);
    EXPECT_EQ(title.justify, paneltable::Justify::centred);
    EXPECT_FLOAT_EQ(t.widgets[11].fontSize, 13.0f);
    EXPECT_EQ(t.widgets[11].justify, paneltable::Justify::left);

    ASSERT_EQ(t.shows.size(), 2u);
    EXPECT_EQ(t.shows[0].group, "iron");
    EXPECT_EQ(t.shows[0].target, -1);
    EXPECT_EQ(t.shows[0].by, 0);
    EXPECT_FALSE(t.shows[0].whenOn);
    EXPECT_EQ(t.shows[1].target, 1);
    EXPECT_EQ(t.shows[1].byId, "pageSwitch");
    ASSERT_EQ(t.enables.size(), 1u);
    EXPECT_EQ(t.enables[0].group, "iron");
    EXPECT_TRUE(t.images().contains("T/page.png"));
    EXPECT_EQ(t.requiredParameters(), 4);

    // A show or enable row may not hang on a button that never stays on.
    const auto momentary = juce::String(text).replace("show 1 by=pageSwitch", "show 1 by=rewind");
    juce::StringArray refused;
    EXPECT_FALSE(paneltable::parse(momentary, "T.panel", t, refused));
    EXPECT_TRUE(refused.joinIntoString("\n").contains("T.panel:19: by names image button rewind, which does not toggle"))
        << refused.joinIntoString("\n");
}

TEST(PanelTable, SetOfFiles)
{
    const auto set = paneltable::parseSet("@file a/A.panel\npanel A\n@file b/B.panel\npanel B\ncontrol 0 knob\n"
                                          "@file c/A2.panel\npanel A\n");
    EXPECT_NE(set.find("A"), nullptr);
    EXPECT_EQ(set.find("B"), nullptr);
    ASSERT_EQ(set.errors.size(), 3) << set.errors.joinIntoString("\n"); // B's row lacks two columns
    EXPECT_TRUE(set.errors[0].startsWith("b/B.panel:2: "));
    EXPECT_TRUE(set.errors[2].contains("a second table for A"));
}

TEST(PanelTable, KindsAreReadIntoTheirEnum)
{
    using K = paneltable::WidgetKind;
    struct Case
    {
        const char* row;
        K kind;
    };
    const Case cases[] = {
        { "control 0 knob sprite=a/k.png frames=9", K::knob },
        { "control 0 stepped sprite=a/k.png frames=9", K::stepped },
        { "control 0 multiswitch sprite=a/k.png frames=9", K::multiswitch },
        { "control 0 switch sprite=a/b.png", K::toggle },
        { "control 0 textbutton text=Go", K::textButton },
        { "control 0 combo items=a|b", K::combo },
        { "control 0 numberbox", K::numberBox },
        { "control 0 none", K::none },
        { "meter 0 indicator sprite=a/m.png frames=9", K::indicator },
        { "meter -1 led sprite=a/l.png", K::led },
        { "meter 0 ledarray sprites=a/l.png*3 w=30 h=10", K::ledArray },
        { "meter 0 bitmap layout=bar w=10 h=10", K::bitmap },
        { "meter 0 fillled style=lamp", K::fillLed },
        { "meter 0 rgb w=10 h=10", K::rgb },
        { "stepbutton 1 sprite=a/p.png", K::stepButton },
        { "freqradio 1 buttons=2 group=1 sprite=a/r.png", K::freqRadio },
        { "urlbutton help setting=page", K::urlButton },
    };
    for (const auto& c : cases)
    {
        paneltable::PanelTable t;
        juce::StringArray errors;
        const juce::String text = juce::String("panel T\ncontrol 1 stepped sprite=a/s.png frames=4\n"
                                               "layout bar count=1 segw=1 segh=1 step=1 on=0xff000000\n"
                                               "style lamp w=1 h=1 colour=0xff000000\n")
                                  + c.row + "\n";
        ASSERT_TRUE(paneltable::parse(text, "T.panel", t, errors)) << c.row << ": " << errors.joinIntoString("\n");
        const auto& row = t.widgets.back();
        EXPECT_EQ(row.widgetKind, c.kind) << c.row;
        EXPECT_TRUE(juce::String(c.row).contains(row.kind)) << "the text stays for messages: " << row.kind;
        EXPECT_EQ(paneltable::isBoundKind(row.widgetKind), row.role == paneltable::Role::control && c.kind != K::none)
            << c.row;
    }
}

TEST(PanelTable, LampRowsReadTheirRules)
{
    using meterrules::Kind;
    struct Case
    {
        const char* row;
        meterrules::Rule rule;
    };
    const Case cases[] = {
        { "meter 0 rgb w=10 h=10", { Kind::rgb, 0, 0 } },
        { "meter 0 rgb w=10 h=10 rule=colour3", { Kind::colour3, 224, 96 } },
        { "meter 0 rgb w=10 h=10 rule=colour3:225", { Kind::colour3, 225, 96 } },
        { "meter 1 rgb w=12 h=12 rule=redfloor", { Kind::redfloor, 128, 0 } },
        { "meter 2 led sprite=a/l.png rule=opacity:40:40 lit=yes opacity=0.4", { Kind::opacity, 40, 40 } },
        { "meter 2 led sprite=a/l.png rule=step2", { Kind::step2, 0, 0 } },
        { "meter 0 indicator sprite=a/m.png frames=2 rule=step2", { Kind::step2, 0, 0 } },
        { "meter 0 indicator sprite=a/m.png frames=3 rule=colour3", { Kind::colour3, 224, 96 } },
    };
    for (const auto& c : cases)
    {
        paneltable::PanelTable t;
        juce::StringArray errors;
        ASSERT_TRUE(paneltable::parse(juce::String("panel T\n") + c.row + "\n", "T.panel", t, errors))
            << c.row << ": " << errors.joinIntoString("\n");
        EXPECT_EQ(meterrules::toString(t.widgets.back().rule), meterrules::toString(c.rule)) << c.row;
    }
}

// Every row of k binds k; the first is the one the rest of the table names.
TEST(PanelTable, SeveralRowsOfOneControl)
{
    paneltable::PanelTable t;
    juce::StringArray errors;
    ASSERT_TRUE(paneltable::parse("panel T\n"
                                  "control 2 switch sprite=a/lamp.png flags=nomouse order=0\n"
                                  "control 0 knob sprite=a/k.png frames=9\n"
                                  "control 2 switch sprite=a/b.png\n"
                                  "control 0 stepped sprite=a/ring.png frames=5\n"
                                  "control 3 switch sprite=a/b.png\n"
                                  "control 2 switch sprite=a/legend.png\n"
                                  "pair button 2 3\n",
                                  "T.panel", t, errors))
        << errors.joinIntoString("\n");
    const auto twos = t.rowsOf(2);
    ASSERT_EQ(twos.size(), 3u);
    EXPECT_EQ(twos[0]->sprite, "a/lamp.png") << "the first row in the file, whatever its add order";
    EXPECT_EQ(t.findControl(2), twos[0]);
    EXPECT_FALSE(twos[0]->follower);
    EXPECT_TRUE(twos[1]->follower && twos[2]->follower);
    EXPECT_EQ(t.findControl(0)->widgetKind, paneltable::WidgetKind::knob);
    EXPECT_TRUE(t.rowsOf(0)[1]->follower) << "a follower may be of another kind";
    EXPECT_FALSE(t.findControl(3)->follower);
    EXPECT_TRUE(t.rowsOf(1).empty());
    EXPECT_EQ(t.requiredParameters(), 4);

    // A none row stands alone, before or after the rows of its control.
    struct Case
    {
        const char* rows;
        const char* reason;
    };
    const Case refused[] = {
        { "control 1 none\ncontrol 1 switch sprite=a/b.png\n", "T.panel:3: control 1 has a none row and a widget row (line 2)" },
        { "control 1 switch sprite=a/b.png\ncontrol 1 none\n", "T.panel:3: control 1 has a none row and a widget row (line 2)" },
        { "control 1 none\ncontrol 1 none\n", "T.panel:3: control 1 has two none rows" },
    };
    for (const auto& c : refused)
        EXPECT_EQ(errorsOf(juce::String("panel T\n") + c.rows), juce::StringArray(c.reason)) << c.rows;
}
