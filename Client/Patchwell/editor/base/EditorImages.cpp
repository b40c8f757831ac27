/*
 * Resolves picture names to files, keeps each decoded result in a map keyed by full path, and
 * paints a picture or a crossed plate into an area. Requests by name and by file end in the same
 * map. The map has no lock, so calls must stay on one thread.
 */
#include "EditorImages.h"

#include "PathConstants.h"

#include <map>

juce::File EditorImages::folder()
{
    return commonDataFolder().getChildFile("Images").getChildFile("Editor");
}

juce::Image EditorImages::getFile(const juce::File& file)
{
    // Misses are remembered too, so a missing picture costs one file look-up per
    // process, not one per paint.
    static std::map<juce::String, juce::Image> loaded;

    const auto key = file.getFullPathName();
    if (auto it = loaded.find(key); it != loaded.end())
        return it->second;

    juce::Image image;
    if (file.existsAsFile())
        image = juce::ImageCache::getFromFile(file);
    // An invalid image is stored as well, so a picture file added later is not seen until the
    // process restarts.
    loaded.emplace(key, image);
    return image;
}

juce::Image EditorImages::get(const char* name)
{
    return getFile(folder().getChildFile(name));
}

void EditorImages::drawPlaceholder(juce::Graphics& g, juce::Rectangle<float> area)
{
    if (area.isEmpty())
        return;
    g.setColour(juce::Colour(0xff2a2a2a));
    g.fillRect(area);
    g.setColour(juce::Colour(0xff6a6a6a));
    g.drawRect(area, 1.0f);
    const auto inner = area.reduced(1.0f);
    g.drawLine({ inner.getTopLeft(), inner.getBottomRight() }, 1.0f);
    g.drawLine({ inner.getBottomLeft(), inner.getTopRight() }, 1.0f);
}

bool EditorImages::drawStretched(juce::Graphics& g, const juce::Image& image,
                                 juce::Rectangle<float> area, float opacity)
{
    if (! image.isValid() || area.isEmpty())
        return false;
    // Restores the caller's opacity on return.
    juce::Graphics::ScopedSaveState save(g);
    g.setOpacity(opacity);
    g.drawImage(image, area, juce::RectanglePlacement::stretchToFit);
    return true;
}
