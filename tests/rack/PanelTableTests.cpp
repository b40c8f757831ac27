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
meter 0 indicator sprite=TEST_1/m_9f.png frames=9 rule=bits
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
        { "control 0 knob sprite=a/b.png frames=x", "bad value for frames" },
        { "control 0 switch sprite=../x.png", "bad image path" },
        { "control 0 switch sprite=a/b.png x=3", "both x and y" },
        { "control 0 switch sprite=a/b.png flags=shiny", "unknown flag" },
        { "meter 0 indicator sprite=a/b.png frames=9 rule=alpha", "frame rule" },
        { "meter 0 indicator sprite=a/b.png frames=9 rule=wobble", "unknown meter rule" },
        { "meter 0 led sprite=a/b.png when=on", "when needs follow" },
        { "meter 0 bitmap layout=none w=1 h=1", "unknown layout" },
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
    EXPECT_FALSE(errorsOf("").isEmpty());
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
        { "meter 0 led sprite=a/l.png", K::led },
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
