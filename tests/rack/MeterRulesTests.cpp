// The meter rules as one table: rule, frames, reading -> frame (or mask, alpha,
// colour), non-finite and huge readings included.
#include "MeterRules.h"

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
        { "bits", 9, 3.9, 2 },         { "bits", 5, notANumber, 0 },        { "bits", 5, 1e30, 4 },
        { "bits", 17, 32768, 16 },     { "bits", 17, 65536, 0 },     { "bits:9", 9, 128, 8 },
        { "bits:9", 8, 8, 4 },         { "bits:9", 8, 16, 4 },       { "bits:9", 8, 255, 7 },
        { "bits:4", 3, 2, 1 },         { "bits:4", 3, 4, 2 },        { "bits:4", 3, 8, 0 },
        { "bits", 11, 512, 10 },       { "bits", 11, 1024, 0 },
        // Narrowed to a float first: 0.99999999 becomes 1, 2^24 + 1 loses its bit 0.
        { "fbits", 2, 0.99999999, 1 }, { "bits", 2, 0.99999999, 0 }, { "fbits", 17, 16777217, 0 },
        { "bits", 17, 16777217, 1 },   { "fbits", 17, 32768, 16 },   { "fbits", 17, 65536, 0 },
        { "fbits", 2, 3, 1 },          { "fbits", 5, 1e300, 4 },     { "fbits", 5, -1e300, 0 },
        { "fbits", 5, notANumber, 0 },
        { "ladder:20", 20, 0, 0 },     { "ladder:20", 20, 1, 1 },    { "ladder:20", 20, 1023, 10 },
        { "ladder:20", 20, 1024, 10 }, { "ladder:20", 20, 524288, 19 }, { "ladder:20", 20, 1048576, 0 },
        { "ladder:20", 20, 6.9, 3 },
        { "step3", 3, 0.95, 1 },       { "step3", 3, 0.9500001, 2 }, { "step3", 3, 0.48, 0 },
        { "step3", 3, 0.4800001, 1 },  { "step3", 2, 1.0, 1 },       { "step3", 3, notANumber, 0 },
        { "frame", 6, 3.7, 3 },        { "frame", 6, 99, 5 },        { "frame", 6, -4, 0 },
        { "frame", 6, 1e30, 5 },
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
    EXPECT_EQ(meterrules::maskFor(1e30), 0xffffffffu);
    EXPECT_EQ(meterrules::maskFor(-1e30), 0u);

    struct AlphaCase
    {
        const char* rule;
        double reading;
        int alpha;
    };
    for (const auto& c : { AlphaCase { "alpha", 1.0, 255 }, AlphaCase { "alpha", 0.5, 127 }, AlphaCase { "alpha", 0.0, 0 },
                           AlphaCase { "alpha", 3.0, 255 }, AlphaCase { "alpha", -2.0, 0 }, AlphaCase { "alpha", notANumber, 0 },
                           AlphaCase { "alpha", 1e30, 255 }, AlphaCase { "alpha:102", 0.4, 102 },
                           AlphaCase { "alpha:102", 0.5, 127 }, AlphaCase { "alpha:102", -1.0, 102 } })
        EXPECT_EQ((int) meterrules::alphaFor(rule(c.rule), c.reading), c.alpha) << c.rule << " " << c.reading;

    EXPECT_EQ(meterrules::colourFor(0x123456), 0xff123456u);
    EXPECT_EQ(meterrules::colourFor((double) 0x7f123456), 0xff123456u);
    EXPECT_EQ(meterrules::colourFor(notANumber), 0xff000000u);
    EXPECT_FLOAT_EQ(meterrules::levelFor(0.5), 0.5f);
    EXPECT_FLOAT_EQ(meterrules::levelFor(7.0), 1.0f);
    EXPECT_FLOAT_EQ(meterrules::levelFor(-inf), 0.0f);
}

TEST(MeterRules, NamesAndRefusals)
{
    for (const char* text : { "plain", "needle", "bits", "bits:9", "fbits", "fbits:17", "ladder:20", "step3", "frame",
                              "mask", "level", "alpha", "alpha:102", "rgb" })
        EXPECT_EQ(meterrules::toString(rule(text)), text);
    // A lamp read through a float is seeded by the plain bit rule; others by their own.
    EXPECT_EQ(meterrules::seedingRule(rule("fbits:17")), rule("bits:17"));
    EXPECT_EQ(meterrules::seedingRule(rule("ladder:20")), rule("ladder:20"));
    for (const char* bad : { "", "bit", "plain:3", "ladder", "bits:1", "bits:x", "fbits:99", "alpha:300" })
    {
        meterrules::Rule r;
        juce::String error;
        EXPECT_FALSE(meterrules::parse(bad, r, error)) << bad;
        EXPECT_TRUE(error.isNotEmpty());
    }
}
