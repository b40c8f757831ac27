// The meter rules as one table: rule, frames, reading -> frame (or mask, alpha,
// colour), non-finite and huge readings included.
#include "MeterRules.h"
#include "PanelTable.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

meterrules::Rule rule(const char* text)
{
    meterrules::Rule r;
    juce::String error;
    EXPECT_TRUE(meterrules::parse(text, r, error)) << text << ": " << error;
    return r;
}
} // namespace

TEST(MeterRules, FrameRules)
{
    struct Case
    {
        const char* rule;
        int frames;
        double reading;
        int frame;
    };
    const Case cases[] = {
        { "plain", 90, 0.0, 0 },       { "plain", 90, 0.5, 45 },     { "plain", 90, 1.0, 89 },
        { "plain", 90, 1.7, 89 },      { "plain", 90, -0.2, 0 },     { "plain", 9, 0.5, 4 },
        { "plain", 90, 0.5 / 89 - 1e-4, 0 }, { "plain", 180, 0.5, 90 },
        { "plain", 90, notANumber, 0 },       { "plain", 90, inf, 0 }, { "plain", 90, -inf, 0 },
        { "plain", 90, 1e30, 89 },     { "plain", 90, -1.0, 0 },
        { "needle", 90, 0.5, 44 },     { "needle", 90, 1.3, 89 },    { "needle", 90, -0.1, 0 },
        { "bits", 5, 6, 3 },           { "bits", 5, 8, 4 },          { "bits", 5, 12, 4 },
        { "bits", 5, 1, 1 },           { "bits", 5, 16, 0 },         { "bits", 5, 0, 0 },
        { "bits", 5, 7.9, 3 },         { "bits", 5, -1.0, 4 },       { "bits", 5, -0.5, 0 },
        { "bits", 4, 6, 3 },           { "bits", 9, 255, 8 },        { "bits", 9, 256, 0 },
        { "bits", 9, 3.9, 2 },         { "bits", 5, notANumber, 0 },        { "bits", 5, 1e30, 0 },
        { "bits", 17, 32768, 16 },     { "bits", 17, 65536, 0 },     { "bits:9", 9, 128, 8 },
        { "bits:9", 8, 8, 4 },         { "bits:9", 8, 16, 4 },       { "bits:9", 8, 255, 7 },
        { "bits:4", 3, 2, 1 },         { "bits:4", 3, 4, 2 },        { "bits:4", 3, 8, 0 },
        { "bits", 11, 512, 10 },       { "bits", 11, 1024, 0 },
        // Narrowed to a float first: 0.99999999 becomes 1, 2^24 + 1 loses its bit 0.
        { "fbits", 2, 0.99999999, 1 }, { "bits", 2, 0.99999999, 0 }, { "fbits", 17, 16777217, 0 },
        { "bits", 17, 16777217, 1 },   { "fbits", 17, 32768, 16 },   { "fbits", 17, 65536, 0 },
        { "fbits", 2, 3, 1 },          { "fbits", 5, 1e300, 0 },     { "fbits", 5, -1e300, 0 },
        { "fbits", 5, notANumber, 0 },
        { "ladder:20", 20, 0, 0 },     { "ladder:20", 20, 1, 1 },    { "ladder:20", 20, 1023, 10 },
        { "ladder:20", 20, 1024, 10 }, { "ladder:20", 20, 524288, 19 }, { "ladder:20", 20, 1048576, 0 },
        { "ladder:20", 20, 6.9, 3 },
        { "step3", 3, 0.95, 1 },       { "step3", 3, 0.9500001, 2 }, { "step3", 3, 0.48, 0 },
        { "step3", 3, 0.4800001, 1 },  { "step3", 2, 1.0, 1 },       { "step3", 3, notANumber, 0 },
        { "frame", 6, 3.7, 3 },        { "frame", 6, 99, 5 },        { "frame", 6, -4, 0 },
        { "frame", 6, 1e30, 0 },
        // Two-step lamp: above one half once narrowed to a float (0.50000001 narrows to 0.5).
        { "step2", 2, 0.5, 0 },        { "step2", 2, 0.50000001, 0 }, { "step2", 2, 0.5000001, 1 },
        { "step2", 2, 7.0, 1 },        { "step2", 2, -3.0, 0 },      { "step2", 2, notANumber, 0 },
        { "step2", 2, 1e300, 1 },      { "step2", 1, 1.0, 0 },
        // Three-colour lamp: red from 224 outranks green from 96; blue and bits above 23 ignored.
        { "colour3", 3, 0xff0000, 2 }, { "colour3", 3, 0x00ff00, 1 }, { "colour3", 3, 0xffff00, 2 },
        { "colour3", 3, 0x0000ff, 0 }, { "colour3", 3, 0xe00000, 2 }, { "colour3", 3, 0xdf0000, 0 },
        { "colour3", 3, 0x006000, 1 }, { "colour3", 3, 0x005f00, 0 }, { "colour3", 3, 0xdfff00, 1 },
        { "colour3", 3, 1.0, 0 },      { "colour3", 3, 0x606060 + 0.7, 1 }, { "colour3", 3, -1.0, 2 },
        { "colour3", 3, 0x1000000, 0 }, { "colour3", 2, 0xff0000, 1 }, { "colour3", 3, notANumber, 0 },
        // Narrowed to a float first: 0x1dfffff rounds up to 0x1e00000, a red byte of 224.
        { "colour3", 3, (double) 0x1dfffff, 2 },
        // The stricter lamps of a unit whose green needs more than 96 and red more than 224.
        { "colour3:224:97", 3, 0xe06000, 2 }, { "colour3:225:97", 3, 0xe06000, 0 },
        { "colour3:225:97", 3, 0xe16100, 2 }, { "colour3:225:97", 3, 0x006100, 1 },
        // The classic family's edges: the three-step lamp on its three-frame and two-frame
        // sprites (0.480000001 narrows to the float below 0.48), readings far beyond any
        // level (a level, so the top step or none), and the bit-flag and colour lamps,
        // whose truncation of +-1e300 does not fit in 64 bits and counts as 0.
        { "step3", 2, 0.95, 1 },       { "step3", 2, 0.48, 0 },      { "step3", 2, 0.480000001, 0 },
        { "step3", 2, 0.4800001, 1 },  { "step3", 3, 1e300, 2 },     { "step3", 3, -1e300, 0 },
        { "step3", 2, -0.5, 0 },       { "step3", 3, inf, 0 },
        { "bits", 9, 1e300, 0 },       { "bits", 9, -1e300, 0 },     { "bits", 21, 1048575, 20 },
        { "bits", 21, 524288, 20 },    { "bits", 21, 1048576, 0 },   { "bits", 21, 0.99, 0 },
        { "bits", 21, 1e300, 0 },      { "bits", 5, -1e300, 0 },     { "bits", 5, 24, 4 },
        { "colour3", 3, 1e300, 0 },    { "colour3", 3, -1e300, 0 },  { "step2", 2, -1e300, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(meterrules::frameFor(rule(c.rule), c.reading, c.frames), c.frame)
            << c.rule << " frames " << c.frames << " reading " << c.reading;
}

TEST(MeterRules, MaskAlphaColourLevel)
{
    EXPECT_EQ(meterrules::maskFor(5.7), 5u);
    EXPECT_EQ(meterrules::maskFor(-1.0), 0xffffffffu);
    EXPECT_EQ(meterrules::maskFor(notANumber), 0u);
    // The integer part only where the truncation fits in 64 bits.
    EXPECT_EQ(meterrules::maskFor(0x1p63 - 1024.0), 0xfffffc00u);
    EXPECT_EQ(meterrules::maskFor(-0x1p63 + 1024.0), 0x00000400u);
    EXPECT_EQ(meterrules::maskFor(0x1p63), 0u);
    EXPECT_EQ(meterrules::maskFor(1e30), 0u);
    EXPECT_EQ(meterrules::maskFor(-1e30), 0u);

    struct AlphaCase
    {
        const char* rule;
        double reading;
        int alpha;
    };
    for (const auto& c : { AlphaCase { "alpha", 1.0, 255 }, AlphaCase { "alpha", 0.5, 127 }, AlphaCase { "alpha", 0.0, 0 },
                           AlphaCase { "alpha", 3.0, 255 }, AlphaCase { "alpha", -2.0, 0 }, AlphaCase { "alpha", notANumber, 0 },
                           AlphaCase { "alpha", 1e30, 255 }, AlphaCase { "alpha", 1e300, 255 }, AlphaCase { "alpha", -1e300, 0 }, AlphaCase { "alpha:102", 0.4, 102 },
                           AlphaCase { "alpha:102", 0.5, 127 }, AlphaCase { "alpha:102", -1.0, 102 } })
        EXPECT_EQ((int) meterrules::alphaFor(rule(c.rule), c.reading), c.alpha) << c.rule << " " << c.reading;

    EXPECT_EQ(meterrules::colourFor(0x123456), 0xff123456u);
    EXPECT_EQ(meterrules::colourFor((double) 0x7f123456), 0xff123456u);
    EXPECT_EQ(meterrules::colourFor(notANumber), 0xff000000u);
    EXPECT_FLOAT_EQ(meterrules::levelFor(0.5), 0.5f);
    EXPECT_FLOAT_EQ(meterrules::levelFor(7.0), 1.0f);
    EXPECT_FLOAT_EQ(meterrules::levelFor(-inf), 0.0f);

    // The red byte with a floor: only the red of the colour, never below the floor.
    struct ColourCase
    {
        const char* rule;
        double reading;
        juce::uint32 colour;
    };
    for (const auto& c : { ColourCase { "redfloor", 0, 0xff800000u }, ColourCase { "redfloor", 0xff0000, 0xffff0000u },
                           ColourCase { "redfloor", 0x800000, 0xff800000u }, ColourCase { "redfloor", 0x81ffff, 0xff810000u },
                           ColourCase { "redfloor", 0x7f0000, 0xff800000u }, ColourCase { "redfloor", -1.0, 0xffff0000u },
                           ColourCase { "redfloor", notANumber, 0xff800000u }, ColourCase { "redfloor", 1e300, 0xff800000u },
                           ColourCase { "redfloor", (double) 0x1dfffff, 0xffe00000u },
                           ColourCase { "redfloor:0", 0x120000, 0xff120000u }, ColourCase { "rgb", 0x123456, 0xff123456u } })
        EXPECT_EQ(meterrules::colourFor(rule(c.rule), c.reading), c.colour) << c.rule << " " << c.reading;

    // A lamp image's opacity from a level, with an offset and a floor in hundredths.
    struct OpacityCase
    {
        const char* rule;
        double reading;
        float opacity;
    };
    for (const auto& c : { OpacityCase { "opacity:40:40", 0.0, 0.4f }, OpacityCase { "opacity:40:40", 0.3, 0.7f },
                           OpacityCase { "opacity:40:40", 0.6, 1.0f }, OpacityCase { "opacity:40:40", -5.0, 0.4f },
                           OpacityCase { "opacity:40:40", notANumber, 0.4f }, OpacityCase { "opacity:0:20", 0.0, 0.2f },
                           OpacityCase { "opacity:0:20", 0.5, 0.5f }, OpacityCase { "opacity:0:20", 2.0, 1.0f },
                           OpacityCase { "opacity:0:20", inf, 0.2f }, OpacityCase { "opacity", 0.25, 0.25f } })
        EXPECT_FLOAT_EQ(meterrules::opacityFor(rule(c.rule), c.reading), c.opacity) << c.rule << " " << c.reading;
}

// Every rule that takes a reading's integer part counts a reading whose truncation does
// not fit in 64 bits as 0, as it does a reading that is not a number: no lamp lights.
TEST(MeterRules, ReadingsBeyondSixtyFourBitsCountAsZero)
{
    for (const double reading : { 1e300, -1e300, 1e19, -1e19, 0x1p63, notANumber, inf, -inf })
    {
        SCOPED_TRACE(reading);
        for (const char* r : { "bits", "fbits", "ladder:8", "frame", "colour3" })
            EXPECT_EQ(meterrules::frameFor(rule(r), reading, 9), 0) << r;
        EXPECT_EQ(meterrules::maskFor(reading), 0u);
        EXPECT_EQ(meterrules::colourFor(reading), 0xff000000u);
        EXPECT_EQ(meterrules::colourFor(rule("redfloor"), reading), 0xff800000u);
    }
}

TEST(MeterRules, NamesAndRefusals)
{
    for (const char* text : { "plain", "needle", "bits", "bits:9", "fbits", "fbits:17", "ladder:20", "step3", "frame",
                              "mask", "level", "alpha", "alpha:102", "rgb", "step2", "colour3", "colour3:225:97",
                              "colour3:224:97", "colour3:200", "redfloor", "redfloor:100", "opacity", "opacity:40",
                              "opacity:40:40", "opacity:0:20" })
        EXPECT_EQ(meterrules::toString(rule(text)), text);
    // Defaults written out read as the short form.
    EXPECT_EQ(rule("colour3:224:96"), rule("colour3"));
    EXPECT_EQ(meterrules::toString(rule("redfloor:128")), "redfloor");
    EXPECT_EQ(meterrules::toString(rule("opacity:0:0")), "opacity");
    for (const char* text : { "step2", "colour3" })
        EXPECT_TRUE(meterrules::givesFrame(rule(text).kind)) << text;
    for (const char* text : { "redfloor", "opacity" })
        EXPECT_FALSE(meterrules::givesFrame(rule(text).kind)) << text;
    // A lamp read through a float is seeded by the plain bit rule; others by their own.
    EXPECT_EQ(meterrules::seedingRule(rule("fbits:17")), rule("bits:17"));
    EXPECT_EQ(meterrules::seedingRule(rule("ladder:20")), rule("ladder:20"));
    for (const char* bad : { "", "bit", "plain:3", "ladder", "bits:1", "bits:x", "fbits:99", "alpha:300", "bits:",
                             "step2:1", "colour3:1:2:3", "colour3::5", "colour3:300", "redfloor:256", "opacity:101",
                             "opacity:0:101", "colour", "opacity:-1" })
    {
        meterrules::Rule r;
        juce::String error;
        EXPECT_FALSE(meterrules::parse(bad, r, error)) << bad;
        EXPECT_TRUE(error.isNotEmpty());
    }
}

// The new lamp rules as a panel table's rule column reads them: frame rules on lamps,
// the others refused there.
TEST(MeterRules, PanelTablesReadTheLampRules)
{
    const juce::String head = "panel FIXTURE_LAMPS\nbackground FIXTURE_LAMPS/bg.png\n";
    paneltable::PanelTable table;
    juce::StringArray errors;
    ASSERT_TRUE(paneltable::parse(head + "meter 0 indicator sprite=FIXTURE_LAMPS/led_2f.png frames=2 rule=step2 x=1 y=1\n"
                                         "meter 1 indicator sprite=FIXTURE_LAMPS/led_3f.png frames=3 rule=colour3 x=9 y=1\n"
                                         "meter 2 indicator sprite=FIXTURE_LAMPS/led_3f.png frames=3 rule=colour3:225:97 x=19 y=1\n",
                                  "lamps.panel", table, errors))
        << errors.joinIntoString("\n");
    std::vector<meterrules::Rule> rules;
    for (const auto& w : table.widgets)
        rules.push_back(w.rule);
    EXPECT_EQ(rules, (std::vector<meterrules::Rule> { rule("step2"), rule("colour3"), rule("colour3:225:97") }));

    for (const char* r : { "redfloor", "opacity:40:40" })
    {
        juce::StringArray why;
        paneltable::PanelTable refused;
        EXPECT_FALSE(paneltable::parse(head + "meter 0 indicator sprite=FIXTURE_LAMPS/led_2f.png frames=2 rule=" + r + " x=1 y=1\n",
                                       "lamps.panel", refused, why))
            << r;
        EXPECT_FALSE(why.isEmpty());
    }
}
