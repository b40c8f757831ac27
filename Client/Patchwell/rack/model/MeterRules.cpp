/*
 * Parses the text form of a meter rule and applies rules to readings. The names table drives parse
 * and toString, so both agree on parameter counts, defaults and limits. A reading passes through
 * finiteOrZero, integerPart or narrowed before it is cast or compared, and frameFor, maskFor,
 * alphaFor, colourFor and opacityFor build on those helpers. Nothing here keeps state between
 * calls.
 */
#include "MeterRules.h"

#include <cmath>
#include <cstdint>

namespace meterrules
{
namespace
{
double finiteOrZero(double v) noexcept
{
    return std::isfinite(v) ? v : 0.0;
}

// Truncated toward zero; 0 when the truncation does not fit in an int64 (and for a
// value that is not finite).
std::int64_t integerPart(double v) noexcept
{
    v = finiteOrZero(v);
    // -2^63 truncates to itself; every value below it truncates below the range, and
    // 2^63 itself is already beyond it.
    if (! (v >= -0x1p63 && v < 0x1p63))
        return 0;
    return (std::int64_t) v;
}

// The reading rounded to single precision (a value beyond the float range is narrowed
// from +-1e30, which every integer rule then counts as 0).
double narrowed(double v) noexcept
{
    // Single precision has 24 significant bits, so 16777217 comes out as 16777216 and its bit 0 is
    // lost before a rule looks at it.
    return (double) (float) juce::jlimit(-1.0e30, 1.0e30, finiteOrZero(v));
}

// Shifting the unsigned form gives a negative number its two's complement bytes: -1 yields 0xff at
// every shift from 0 to 56.
juce::uint8 byteOf(std::int64_t c, int shift) noexcept
{
    return (juce::uint8) (((std::uint64_t) c >> (unsigned) shift) & 0xffu);
}

// The highest i in 1..top whose bit i - 1 is set (bit taken modulo 32), else 0.
int highestBit(juce::uint32 mask, int top) noexcept
{
    int result = 0;
    // Going upwards and overwriting leaves the highest match. Above 32 the bits come round again:
    // mask 1 with top 63 matches at i = 1 and at i = 33, and the result is 33.
    for (int i = 1; i <= top; ++i)
        if ((mask >> ((unsigned) (i - 1) % 32u)) & 1u)
            result = i;
    return result;
}

struct Name
{
    const char* text;
    Kind kind;
    int maxParameters;   // 0, 1 or 2 numbers after the name, each after a ':'
    bool needsParameter;
    int defaults[2];     // filled in for a number not given
    int limits[2];       // the highest value each number may take
};

// A new Kind needs a row here, or parse refuses its name and toString returns an empty string.
constexpr Name names[] = {
    { "plain", Kind::plain, 0, false, { 0, 0 }, { 0, 0 } },
    { "needle", Kind::needle, 0, false, { 0, 0 }, { 0, 0 } },
    { "bits", Kind::bits, 1, false, { 0, 0 }, { 64, 0 } },
    { "fbits", Kind::fbits, 1, false, { 0, 0 }, { 64, 0 } },
    { "ladder", Kind::ladder, 1, true, { 0, 0 }, { 64, 0 } },
    { "step3", Kind::step3, 0, false, { 0, 0 }, { 0, 0 } },
    { "frame", Kind::frame, 0, false, { 0, 0 }, { 0, 0 } },
    { "mask", Kind::mask, 0, false, { 0, 0 }, { 0, 0 } },
    { "level", Kind::level, 0, false, { 0, 0 }, { 0, 0 } },
    { "alpha", Kind::alpha, 1, false, { 0, 0 }, { 255, 0 } },
    { "rgb", Kind::rgb, 0, false, { 0, 0 }, { 0, 0 } },
    { "step2", Kind::step2, 0, false, { 0, 0 }, { 0, 0 } },
    { "colour3", Kind::colour3, 2, false, { 224, 96 }, { 256, 256 } },
    { "redfloor", Kind::redfloor, 1, false, { 128, 0 }, { 255, 0 } },
    { "opacity", Kind::opacity, 2, false, { 0, 0 }, { 100, 100 } },
};

const Name* nameOf(Kind kind) noexcept
{
    for (const auto& n : names)
        if (n.kind == kind)
            return &n;
    return nullptr;
}
} // namespace

bool parse(const juce::String& text, Rule& out, juce::String& error)
{
    const auto head = text.upToFirstOccurrenceOf(":", false, false);
    // Every ':' starts a number, an empty one included ("bits:" is refused).
    juce::StringArray numbers;
    // For "colour3:225:97" the first pass leaves "225:97" and adds "225", the second leaves "97"
    // and adds it; with no ':' left the loop ends.
    for (auto rest = text; rest.containsChar(':');)
    {
        rest = rest.fromFirstOccurrenceOf(":", false, false);
        numbers.add(rest.upToFirstOccurrenceOf(":", false, false));
    }

    for (const auto& n : names)
    {
        if (head != n.text)
            continue;
        if (numbers.size() > n.maxParameters)
        {
            error = n.maxParameters == 0 ? "rule " + head + " takes no parameter"
                                         : "rule " + head + " takes at most " + juce::String(n.maxParameters) + " parameters";
            return false;
        }
        if (numbers.isEmpty() && n.needsParameter)
        {
            error = "rule " + head + " needs a parameter (" + head + ":N)";
            return false;
        }
        int values[2] = { n.defaults[0], n.defaults[1] };
        for (int i = 0; i < numbers.size(); ++i)
        {
            const auto& number = numbers[i];
            // Four digits at most keep getIntValue far from overflow before the limit is checked.
            if (number.isEmpty() || ! number.containsOnly("0123456789") || number.length() > 4)
            {
                error = "rule parameter is not a number: " + text;
                return false;
            }
            values[i] = number.getIntValue();
            if (values[i] > n.limits[i])
            {
                error = "rule " + head + " parameter above " + juce::String(n.limits[i]) + ": " + text;
                return false;
            }
        }
        // An explicit 0 or 1 is refused, while plain "bits" keeps its default 0, which frameFor
        // replaces by the widget's frame count.
        if ((n.kind == Kind::bits || n.kind == Kind::fbits || n.kind == Kind::ladder) && ! numbers.isEmpty()
            && values[0] < 2)
        {
            error = "rule " + head + " needs a parameter from 2 to 64";
            return false;
        }
        // The result is written only here, so a refused text leaves the caller's rule as it was.
        out = { n.kind, values[0], values[1] };
        return true;
    }
    error = "unknown meter rule: " + text;
    return false;
}

Rule seedingRule(const Rule& rule) noexcept
{
    return rule.kind == Kind::fbits ? Rule { Kind::bits, rule.parameter } : rule;
}

juce::String toString(const Rule& rule)
{
    const auto* n = nameOf(rule.kind);
    if (n == nullptr)
        return {};
    juce::String text(n->text);
    // Numbers equal to their defaults are left out from the end.
    const int values[2] = { rule.parameter, rule.second };
    int shown = n->maxParameters;
    // Only trailing defaults may go, since numbers are read by place: 230 and 96 give
    // "colour3:230", but 224 and 97 must give "colour3:224:97".
    while (shown > 0 && values[shown - 1] == n->defaults[shown - 1])
        --shown;
    for (int i = 0; i < shown; ++i)
        text << ":" << values[i];
    return text;
}

bool givesFrame(Kind kind) noexcept
{
    // With no default label, a compiler can warn when a new Kind has not been sorted into one of
    // the two groups.
    switch (kind)
    {
        case Kind::plain:
        case Kind::needle:
        case Kind::bits:
        case Kind::fbits:
        case Kind::ladder:
        case Kind::step3:
        case Kind::frame:
        case Kind::step2:
        case Kind::colour3:
            return true;
        case Kind::mask:
        case Kind::level:
        case Kind::alpha:
        case Kind::rgb:
        case Kind::redfloor:
        case Kind::opacity:
            break;
    }
    return false;
}

int indicatorFrame(float value, int frames) noexcept
{
    if (frames < 1)
        return 0;
    if (! std::isfinite(value))
        value = 0.0f;
    value = juce::jlimit(0.0f, 1.0f, value);
    // std::round takes halves away from zero: 0.5 on 2 frames gives frame 1, where the needle rule
    // in frameFor rounds the same half to frame 0.
    return juce::jlimit(0, frames - 1, (int) std::round(value * (float) (frames - 1)));
}

juce::uint32 maskFor(double reading) noexcept
{
    // Going through the unsigned 64-bit type keeps the low bits of a negative number, so -1 sets
    // all 32 bits.
    return (juce::uint32) (std::uint64_t) integerPart(reading);
}

float levelFor(double reading) noexcept
{
    return (float) juce::jlimit(0.0, 1.0, finiteOrZero(reading));
}

juce::uint8 alphaFor(const Rule& rule, double reading) noexcept
{
    // Limiting before the cast to int keeps the conversion in range. The bounds lie just outside
    // 0..255, so the last clamp still decides: 0.5 gives 127.5, truncated to 127.
    const double scaled = juce::jlimit(-1.0, 256.0, narrowed(reading) * 255.0);
    const int t = (int) scaled;
    return (juce::uint8) juce::jlimit(juce::jlimit(0, 255, rule.parameter), 255, t);
}

juce::uint32 colourFor(double reading) noexcept
{
    return 0xff000000u | (maskFor(reading) & 0x00ffffffu);
}

juce::uint32 colourFor(const Rule& rule, double reading) noexcept
{
    if (rule.kind != Kind::redfloor)
        return colourFor(reading);
    // A reading of 0x400000 has the red byte 64; with the floor 128 the result is 0xff800000.
    const auto red = juce::jmax((int) byteOf(integerPart(narrowed(reading)), 16), juce::jlimit(0, 255, rule.parameter));
    return 0xff000000u | ((juce::uint32) red << 16);
}

float opacityFor(const Rule& rule, double reading) noexcept
{
    const double floor = juce::jlimit(0, 100, rule.second) / 100.0;
    // With offset 20 and floor 40, a reading of 0.3 gives 0.5, while 0 gives 0.2 and is raised to
    // 0.4.
    const double v = finiteOrZero(reading) + juce::jlimit(0, 100, rule.parameter) / 100.0;
    return (float) juce::jlimit(floor, 1.0, v);
}

int frameFor(const Rule& rule, double reading, int frames) noexcept
{
    // The clamps below need an upper bound of at least 0, which frames - 1 has only from one frame
    // up.
    if (frames < 1)
        return 0;
    double v = finiteOrZero(reading);

    switch (rule.kind)
    {
        case Kind::plain:
            return indicatorFrame((float) juce::jlimit(0.0, 1.0, v), frames);
        case Kind::needle:
            return juce::jlimit(0, frames - 1, juce::roundToInt(juce::jlimit(0.0, 1.0, v) * (double) (frames - 1)));
        case Kind::fbits:
            // Narrowed to a float first, then read as bit flags.
            v = narrowed(v);
            [[fallthrough]];
        case Kind::bits:
        {
            // With K = 9 a reading of 4 has bit 2 set, so i = 3 and the position is 3/8: frame 3
            // of 9, or 1.5 rounded to frame 2 of 5.
            const int k = rule.parameter > 0 ? rule.parameter : frames;
            if (k < 2)
                return 0;
            const int i = highestBit(maskFor(v), k - 1);
            return indicatorFrame((float) i / (float) (k - 1), frames);
        }
        case Kind::ladder:
        {
            const int d = juce::jmax(1, rule.parameter);
            const int i = highestBit(maskFor(v), d);
            return indicatorFrame((float) i / (float) d, frames);
        }
        case Kind::step3:
        {
            // Narrowed within the float range (1e300 is a reading far above the top).
            const double x = narrowed(v);
            const int step = x >= 0.95 ? 2 : (x > 0.48 ? 1 : 0);
            return juce::jmin(step, frames - 1);
        }
        case Kind::frame:
            return (int) juce::jlimit((std::int64_t) 0, (std::int64_t) (frames - 1), integerPart(v));
        case Kind::step2:
            return juce::jmin(narrowed(v) > 0.5 ? 1 : 0, frames - 1);
        case Kind::colour3:
        {
            const auto c = integerPart(narrowed(v));
            // Red is tested first, so a colour that passes both thresholds gives 2. With the
            // defaults, 0x20a000 has red 32 and green 160 and gives 1.
            const int step = byteOf(c, 16) >= rule.parameter ? 2 : (byteOf(c, 8) >= rule.second ? 1 : 0);
            return juce::jmin(step, frames - 1);
        }
        case Kind::mask:
        case Kind::level:
        case Kind::alpha:
        case Kind::rgb:
        case Kind::redfloor:
        case Kind::opacity:
            break;
    }
    return 0;
}
}
