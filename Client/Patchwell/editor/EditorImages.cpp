#include "EditorImages.h"

#include "PathConstants.h"

#include <map>

juce::File EditorImages::folder()
{
    return commonDataFolder().getChildFile("Images").getChildFile("Editor");
}

juce::Image EditorImages::get(const char* name)
{
    // Misses are remembered too, so a missing picture costs one file look-up per
    // process, not one per paint.
    static std::map<juce::String, juce::Image> loaded;

    const juce::String key(name);
    if (auto it = loaded.find(key); it != loaded.end())
        return it->second;

    juce::Image image;
    const auto file = folder().getChildFile(key);
    if (file.existsAsFile())
        image = juce::ImageCache::getFromFile(file);
    loaded.emplace(key, image);
    return image;
}

bool EditorImages::drawStretched(juce::Graphics& g, const juce::Image& image,
                                 juce::Rectangle<float> area, float opacity)
{
    if (! image.isValid() || area.isEmpty())
        return false;
    g.setOpacity(opacity);
    g.drawImage(image, area, juce::RectanglePlacement::stretchToFit);
    g.setOpacity(1.0f);
    return true;
}
