/*
 * Paints the background, logo and button faces into images on demand and shares them through the
 * image cache. Each public function passes a key, a size and a drawing lambda to cached(), which
 * runs the lambda only when the key is not found.
 */
#include "TapwellImages.h"

#include "EmbeddedFonts.h"

namespace
{
// Keys in the image cache; any stable numbers of our own.
constexpr juce::int64 backgroundKey = 0x54707731;
constexpr juce::int64 logoKey = 0x54707732;
constexpr juce::int64 buttonKey = 0x54707733;
constexpr juce::int64 buttonDownKey = 0x54707734;

// A hit is decided by the key alone; size and format are not compared, so each different picture
// needs its own key. The cache may drop an image that nobody holds, so draw has to give the same
// result each time.
template <typename Draw>
juce::Image cached(juce::int64 key, int w, int h, juce::Image::PixelFormat format, Draw&& draw)
{
    auto image = juce::ImageCache::getFromHashCode(key);
    if (image.isValid())
        return image;

    // Cleared first, as the logo and button faces leave pixels untouched.
    image = juce::Image(format, w, h, true);
    draw(image);
    juce::ImageCache::addImageToCache(image, key);
    return image;
}

juce::Font embeddedFont(float height, bool bold)
{
    return juce::Font(getEmbeddedSans(bold)).withHeight(height);
}
} // namespace

namespace TapwellImages
{
juce::Image background()
{
    return cached(backgroundKey, 670, 500, juce::Image::RGB, [](juce::Image& image) {
        // A dark surface with a fine, fixed grain.
        juce::Random grain(0x7a9);
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // The grain adds 0 to 9 and the integer division 0 to 5 from top to bottom, so
                // shade stays within 26 to 40.
                const auto shade = (juce::uint8) (26 + grain.nextInt(10) + (y * 6) / image.getHeight());
                pixels.setPixelColour(x, y, juce::Colour(shade, shade, (juce::uint8) (shade + 2)));
            }
    });
}

juce::Image logo()
{
    return cached(logoKey, 200, 26, juce::Image::ARGB, [](juce::Image& image) {
        juce::Graphics g(image);
        const auto area = image.getBounds().toFloat();
        g.setColour(juce::Colour(0xffe56728));
        g.fillRoundedRectangle(area.withWidth(26.0f).reduced(3.0f), 4.0f);
        g.setColour(juce::Colours::white);
        g.setFont(embeddedFont(22.0f, true));
        g.drawText("TAPWELL", area.withTrimmedLeft(34.0f), juce::Justification::centredLeft, false);
    });
}

juce::Image button(bool pressed)
{
    return cached(pressed ? buttonDownKey : buttonKey, 122, 30, juce::Image::ARGB, [pressed](juce::Image& image) {
        juce::Graphics g(image);
        // The half-pixel inset keeps the one-pixel outline whole at the image's edge.
        const auto area = image.getBounds().toFloat().reduced(0.5f);
        juce::ColourGradient fill(juce::Colour(pressed ? 0xff2a2a2a : 0xff4a4a4a), 0.0f, 0.0f,
                                  juce::Colour(pressed ? 0xff3a3a3a : 0xff2c2c2c), 0.0f, area.getBottom(), false);
        g.setGradientFill(fill);
        g.fillRoundedRectangle(area, 4.0f);
        g.setColour(juce::Colour(pressed ? 0xffe56728 : 0xff6a6a6a));
        g.drawRoundedRectangle(area, 4.0f, 1.0f);
    });
}
} // namespace TapwellImages
