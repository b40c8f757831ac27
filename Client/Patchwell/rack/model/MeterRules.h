#pragma once
// The meter rules: how a unit's meter reading (a double from INDICATOR) becomes what a
// meter widget shows. Pure functions; every one takes any double, NaN, infinities and
// huge values included: a value that is not finite reads 0, and a reading whose
// truncation toward zero does not fit in a signed 64-bit integer counts as 0 wherever
// a rule takes its integer part, so nothing here is undefined behaviour.
//
// Rules by name (as the panel tables write them):
//   plain      frame = round(clamp(v, 0, 1) * (N - 1)), halves away from zero (needles)
//   needle     the same with halves to even (the double-resolution needle)
//   bits[:K]   bit-flag lamp: the highest i in 1..K-1 whose bit i-1 is set in the
//              reading's integer part (truncated toward zero, low 32 bits), 0 when none;
//              shown as i / (K - 1) on the widget's N frames. K defaults to N.
//   fbits[:K]  the same on the reading narrowed to a float first (a unit whose lamps
//              read so); when a panel is built its lamps are seeded by bits[:K]
//   ladder:D   LED ladder: the highest i in 1..D whose bit i-1 is set, shown as i / D
//   step3      three-step lamp: 2 from 0.95 up, 1 above 0.48, else 0 (capped at N - 1)
//   frame      the reading is the frame number itself, truncated and kept in 0..N-1
//   mask       the integer part's low 32 bits (LED rows, drawn segment bars)
//   level      brightness, clamp(v, 0, 1)
//   alpha[:F]  lamp alpha: trunc(v * 255) kept in F..255 (F defaults to 0)
//   rgb        an opaque colour from the low 24 bits of the integer part (0xRRGGBB)
//   step2      two-step lamp: 1 when the reading narrowed to a float is above 0.5, else 0
//              (capped at N - 1)
//   colour3[:R[:G]]  three-colour lamp: the reading narrowed to a float, truncated and
//              read as 0xRRGGBB; 2 when its red byte is at least R (224), else 1 when
//              its green byte is at least G (96), else 0 (capped at N - 1)
//   redfloor[:F]  an opaque red from the red byte of the reading narrowed to a float
//              and truncated (0xRRGGBB), never below F (128); green and blue are 0
//   opacity[:O[:F]]  a lamp image's opacity: v + O / 100 kept in F / 100 .. 1
//              (O and F in hundredths, both default 0)
#include <juce_core/juce_core.h>

namespace meterrules
{
enum class Kind
{
    plain,
    needle,
    bits,
    fbits,
    ladder,
    step3,
    frame,
    mask,
    level,
    alpha,
    rgb,
    step2,
    colour3,
    redfloor,
    opacity
};

struct Rule
{
    Kind kind = Kind::plain;
    // bits, fbits: K (0 = the widget's frame count); ladder: D; alpha, redfloor: floor;
    // colour3: the red threshold; opacity: the offset in hundredths
    int parameter = 0;
    // colour3: the green threshold; opacity: the floor in hundredths
    int second = 0;

    bool operator==(const Rule& other) const noexcept
    {
        return kind == other.kind && parameter == other.parameter && second == other.second;
    }
};

// Reads "bits:9", "colour3:225:97" and the like (defaults filled in); false with a
// reason for anything else.
bool parse(const juce::String& text, Rule& out, juce::String& error);
juce::String toString(const Rule& rule);

// Whether the rule gives a frame (plain, needle, bits, fbits, ladder, step3, frame,
// step2, colour3).
bool givesFrame(Kind kind) noexcept;

// The frame of an N-frame widget (0 when N < 1) for the frame rules.
int frameFor(const Rule& rule, double reading, int frames) noexcept;
// The rule a meter is seeded by when its panel is built (fbits seeds by bits).
Rule seedingRule(const Rule& rule) noexcept;
// The sprite Indicator's own rule for a value in 0..1 (plain on a float).
int indicatorFrame(float value, int frames) noexcept;
// The integer part's low 32 bits.
juce::uint32 maskFor(double reading) noexcept;
float levelFor(double reading) noexcept;
juce::uint8 alphaFor(const Rule& rule, double reading) noexcept;
juce::uint32 colourFor(double reading) noexcept;
// The ARGB colour of a colour rule: rgb as colourFor, redfloor its floored red.
juce::uint32 colourFor(const Rule& rule, double reading) noexcept;
// The opacity rule's opacity, 0 to 1.
float opacityFor(const Rule& rule, double reading) noexcept;
}
