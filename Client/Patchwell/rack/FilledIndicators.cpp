/*
 * Draws meter readings as plain shapes. A reading comes in through setReading, is converted by
 * meterrules into a mask, an alpha or a colour, and is stored by a setter that asks for a repaint
 * only when the value differs, so a steady meter costs no drawing. paint then works from the
 * stored value.
 */
#include "FilledIndicators.h"

FillBitMapIndicator::FillBitMapIndicator(int index, const FillBitMapLayout* l)
    : meterIndex(index), layout(l)
{
    if (layout == nullptr)
        return;
    // At most 32 segments, one per bit of the mask. Each offset is computed from i and then
    // truncated, so a step of 2.5 gives 0, 2, 5, 7 and rounding does not add up along the row.
    for (int i = 0; i < juce::jlimit(0, 32, layout->count); ++i)
    {
        const int o = (int) ((float) i * layout->step);
        segments.push_back(layout->horizontal
                               ? juce::Rectangle<int>(layout->x + o, layout->y, layout->segmentWidth, layout->segmentHeight)
                               : juce::Rectangle<int>(layout->x, layout->y + o, layout->segmentWidth, layout->segmentHeight));
    }
}

bool FillBitMapIndicator::setMask(juce::uint32 newMask)
{
    if (newMask == mask)
        return false;
    mask = newMask;
    repaint();
    return true;
}

void FillBitMapIndicator::paint(juce::Graphics& g)
{
    if (layout == nullptr)
        return;
    const int count = (int) segments.size();
    for (int i = 0; i < count; ++i)
    {
        // With 8 segments and ascending false, segment 0 shows bit 7.
        const int k = layout->ascending ? i : count - 1 - i;
        const bool lit = ((mask >> (unsigned) k) & 1u) != 0;
        // A set bit with no entry in onColours is drawn in the off colour.
        g.setColour(lit && k < (int) layout->onColours.size() ? layout->onColours[(size_t) k] : layout->offColour);
        const auto r = segments[(size_t) i].toFloat();
        if (layout->shape == 1)
            g.fillRoundedRectangle(r, r.getHeight() / 2.0f);
        else
            g.fillRect(r);
    }
}

FillLEDIndicator::FillLEDIndicator(int index, const FillLEDStyle* s)
    : meterIndex(index), style(s)
{
    if (style != nullptr)
    {
        area = { 0, 0, style->width, style->height };
        colour = style->colour;
    }
}

bool FillLEDIndicator::setAlphaByte(juce::uint8 newAlpha)
{
    if (newAlpha == alpha)
        return false;
    alpha = newAlpha;
    repaint();
    return true;
}

void FillLEDIndicator::paint(juce::Graphics& g)
{
    // withAlpha replaces the alpha of the style's colour, so the stored byte alone sets it; at 0
    // the lamp is invisible.
    g.setColour(colour.withAlpha(alpha));
    const auto r = area.toFloat();
    if (style != nullptr && style->shape == 1)
        g.fillRoundedRectangle(r, r.getHeight() / 2.0f);
    else
        g.fillRect(r);
}

RGBIndicator::RGBIndicator(int index, int w, int h)
    : meterIndex(index), width(w), height(h)
{
}

juce::Colour RGBIndicator::colourFor(const meterrules::Rule& rule, double reading) noexcept
{
    if (rule.kind == meterrules::Kind::colour3)
    {
        switch (meterrules::frameFor(rule, reading, 3))
        {
            case 2: return juce::Colour(0xffff0000);
            case 1: return juce::Colour(0xff00ff00);
            default: return juce::Colour(0x00000000);
        }
    }
    return juce::Colour(meterrules::colourFor(rule, reading));
}

void RGBIndicator::setReading(double reading, const meterrules::Rule& rule)
{
    setLampColour(colourFor(rule, reading));
}

bool RGBIndicator::setLampColour(juce::Colour c)
{
    if (c == colour)
        return false;
    colour = c;
    repaint();
    return true;
}

void RGBIndicator::paint(juce::Graphics& g)
{
    g.setColour(colour);
    const juce::Rectangle<float> r(0.0f, 0.0f, (float) width, (float) height);
    // Equal sides give a circle, since the corner radius is half the width.
    if (width == height)
        g.fillRoundedRectangle(r, (float) width / 2.0f);
    else
        g.fillRect(r);
}
