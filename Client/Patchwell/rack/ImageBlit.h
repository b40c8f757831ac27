#pragma once
// Drawing a picture at a whole-pixel position, for the large pictures beneath meters
// (the editor's, the tab's and a panel's background).
//
// Graphics::drawImageAt turns the whole picture's area into an edge table cut by
// every rectangle of the clip region before it copies a pixel, however small the part
// being repainted; a repaint of one meter then costs the work of the whole picture
// times the number of regions. Set as the tiled fill of the rectangle it covers, the
// picture is copied region by region, only where the clip lets it through, but each
// pixel through a modulo of the picture's width. A part of a few rows (a meter's
// repaint, or a row of them) is drawn alone instead: its edge table is those few rows,
// and at whole pixels its rows are copied straight. partRows is the most rows drawn
// that way; scaled displays always take the tiled fill, which smooths at the picture's
// edges rather than the part's.
#include <juce_graphics/juce_graphics.h>

namespace imageblit
{
inline void drawAt(juce::Graphics& g, const juce::Image& image, int x, int y, int partRows = 32)
{
    if (! image.isValid())
        return;
    const auto whole = juce::Rectangle<int>(x, y, image.getWidth(), image.getHeight());
    const auto area = whole.getIntersection(g.getClipBounds());
    if (area.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save(g);
    if (area.getHeight() <= partRows && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        g.setOpacity(1.0f);
        g.drawImageAt(image.getClippedImage(area.translated(-x, -y)), area.getX(), area.getY());
        return;
    }
    g.setTiledImageFill(image, x, y, 1.0f);
    g.fillRect(area);
}

// Whether every pixel of the picture within area (the whole picture when area is empty)
// is fully opaque: a picture without an alpha channel always is.
inline bool isOpaque(const juce::Image& image, juce::Rectangle<int> area = {})
{
    if (! image.isValid())
        return false;
    if (area.isEmpty())
        area = image.getBounds();
    if (! image.getBounds().contains(area))
        return false;
    if (image.getFormat() == juce::Image::RGB)
        return true;
    if (image.getFormat() != juce::Image::ARGB)
        return false;
    const juce::Image::BitmapData data(const_cast<juce::Image&>(image), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                       juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
    {
        const auto* line = data.getLinePointer(y);
        for (int x = 0; x < data.width; ++x)
            if (reinterpret_cast<const juce::PixelARGB*>(line + x * data.pixelStride)->getAlpha() != 0xFF)
                return false;
    }
    return true;
}
} // namespace imageblit
