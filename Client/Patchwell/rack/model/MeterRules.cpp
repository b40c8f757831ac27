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

// Truncated toward zero, clamped into the int64 range first.
std::int64_t integerPart(double v) noexcept
{
    v = finiteOrZero(v);
    constexpr double limit = 9.2e18; // just inside +-2^63
    if (v >= limit)
        return INT64_MAX;
    if (v <= -limit)
        return INT64_MIN;
    return (std::int64_t) v;
}

// The highest i in 1..top whose bit i - 1 is set (bit taken modulo 32), else 0.
int highestBit(juce::uint32 mask, int top) noexcept
{
    int result = 0;
    for (int i = 1; i <= top; ++i)
        if ((mask >> ((unsigned) (i - 1) % 32u)) & 1u)
            result = i;
    return result;
}

struct Name
{
    const char* text;
    Kind kind;
    bool takesParameter;
    bool needsParameter;
};

constexpr Name names[] = {
    { "plain", Kind::plain, false, false },  { "needle", Kind::needle, false, false },
    { "bits", Kind::bits, true, false },     { "fbits", Kind::fbits, true, false },
    { "ladder", Kind::ladder, true, true },
    { "step3", Kind::step3, false, false },  { "frame", Kind::frame, false, false },
    { "mask", Kind::mask, false, false },    { "level", Kind::level, false, false },
    { "alpha", Kind::alpha, true, false },   { "rgb", Kind::rgb, false, false },
};
} // namespace

bool parse(const juce::String& text, Rule& out, juce::String& error)
{
    const auto head = text.upToFirstOccurrenceOf(":", false, false);
    const bool hasParameter = text.containsChar(':');
    const auto tail = text.fromFirstOccurrenceOf(":", false, false);

    for (const auto& n : names)
    {
        if (head != n.text)
            continue;
        if (hasParameter && ! n.takesParameter)
        {
            error = "rule " + head + " takes no parameter";
            return false;
        }
        if (! hasParameter && n.needsParameter)
        {
            error = "rule " + head + " needs a parameter (" + head + ":N)";
            return false;
        }
        int parameter = 0;
        if (hasParameter)
        {
            if (tail.isEmpty() || ! tail.containsOnly("0123456789") || tail.length() > 4)
            {
                error = "rule parameter is not a number: " + text;
                return false;
            }
            parameter = tail.getIntValue();
            if ((n.kind == Kind::bits || n.kind == Kind::fbits || n.kind == Kind::ladder) && (parameter < 2 || parameter > 64))
            {
                error = "rule " + head + " needs a parameter from 2 to 64";
                return false;
            }
            if (n.kind == Kind::alpha && parameter > 255)
            {
                error = "alpha floor above 255";
                return false;
            }
        }
        out = { n.kind, parameter };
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
    for (const auto& n : names)
        if (n.kind == rule.kind)
            return rule.parameter != 0 ? juce::String(n.text) + ":" + juce::String(rule.parameter) : juce::String(n.text);
    return {};
}

bool givesFrame(Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::plain:
        case Kind::needle:
        case Kind::bits:
        case Kind::fbits:
        case Kind::ladder:
        case Kind::step3:
        case Kind::frame:
            return true;
        case Kind::mask:
        case Kind::level:
        case Kind::alpha:
        case Kind::rgb:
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
    return juce::jlimit(0, frames - 1, (int) std::round(value * (float) (frames - 1)));
}

juce::uint32 maskFor(double reading) noexcept
{
    return (juce::uint32) (std::uint64_t) integerPart(reading);
}

float levelFor(double reading) noexcept
{
    return (float) juce::jlimit(0.0, 1.0, finiteOrZero(reading));
}

juce::uint8 alphaFor(const Rule& rule, double reading) noexcept
{
    const double scaled = juce::jlimit(-1.0, 256.0, (double) (float) finiteOrZero(reading) * 255.0);
    const int t = (int) scaled;
    return (juce::uint8) juce::jlimit(juce::jlimit(0, 255, rule.parameter), 255, t);
}

juce::uint32 colourFor(double reading) noexcept
{
    return 0xff000000u | (maskFor(reading) & 0x00ffffffu);
}

int frameFor(const Rule& rule, double reading, int frames) noexcept
{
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
            // Narrowed to a float first (inside the float range, so the conversion is
            // defined), then read as bit flags.
            v = (double) (float) juce::jlimit(-1.0e30, 1.0e30, v);
            [[fallthrough]];
        case Kind::bits:
        {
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
            const double x = (double) (float) v;
            const int step = x >= 0.95 ? 2 : (x > 0.48 ? 1 : 0);
            return juce::jmin(step, frames - 1);
        }
        case Kind::frame:
            return (int) juce::jlimit((std::int64_t) 0, (std::int64_t) (frames - 1), integerPart(v));
        case Kind::mask:
        case Kind::level:
        case Kind::alpha:
        case Kind::rgb:
            break;
    }
    return 0;
}
}
