/*
 * Builds juce typefaces from font data linked into the program and hands them out, so text does
 * not depend on installed fonts. Each face is created on first request and then kept; the
 * look-and-feel sends its font requests through getEmbeddedTypefaceFor, which picks regular or
 * bold.
 */
#include "EmbeddedFonts.h"

#include <cstddef>

extern const unsigned char pwSansRegularTtf[];
extern const std::size_t pwSansRegularTtfSize;
extern const unsigned char pwSansBoldTtf[];
extern const std::size_t pwSansBoldTtfSize;
extern const unsigned char pwSevenSegmentTtf[];
extern const std::size_t pwSevenSegmentTtfSize;

juce::Typeface::Ptr getEmbeddedSans(bool bold)
{
    // Function-local statics: made on first use, thread-safe, shared by the process.
    static const juce::Typeface::Ptr regular =
        juce::Typeface::createSystemTypefaceFor(pwSansRegularTtf, pwSansRegularTtfSize);
    static const juce::Typeface::Ptr boldFace =
        juce::Typeface::createSystemTypefaceFor(pwSansBoldTtf, pwSansBoldTtfSize);
    return bold ? boldFace : regular;
}

juce::Typeface::Ptr getEmbeddedSevenSegment()
{
    static const juce::Typeface::Ptr face =
        juce::Typeface::createSystemTypefaceFor(pwSevenSegmentTtf, pwSevenSegmentTtfSize);
    return face;
}

juce::Typeface::Ptr getEmbeddedTypefaceFor(const juce::Font& font)
{
    return getEmbeddedSans(font.isBold());
}

EmbeddedFontLookAndFeel::EmbeddedFontLookAndFeel()
{
    // Makes the regular face the default sans-serif too; bold requests still get the bold face
    // through getTypefaceForFont.
    setDefaultSansSerifTypeface(getEmbeddedSans(false));
}

juce::Typeface::Ptr EmbeddedFontLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    return getEmbeddedTypefaceFor(font);
}
