/*
 * Maps picture paths and model names to files below the common application-data folder, and loads
 * pictures through ImageCache; a name that fails its check yields an empty File, which load turns
 * into an empty image.
 */
#include "EquipImages.h"

#include "AppFolders.h"
#include "Equip.h"
#include "PathConstants.h"

namespace EquipImages
{
namespace
{
bool isPlainRelative(const juce::String& path)
{
    if (path.isEmpty() || path.startsWithChar('/') || path.containsChar('\\') || path.containsChar(':'))
        return false;
    // Each part is judged alone: "a/b.png" passes, "a//b.png" and "a/../b.png" are refused.
    for (const auto& part : juce::StringArray::fromTokens(path, "/", ""))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20)
            return false;
    return true;
}
} // namespace

juce::File equipmentFolder()
{
    return AppFolders::commonApplicationData().getChildFile(equipmentImageFolder);
}

juce::File fileFor(const juce::String& relativePath)
{
    if (! isPlainRelative(relativePath))
        return {};
    const auto root = equipmentFolder();
    const auto file = root.getChildFile(relativePath);
    // isAChildOf tests the resolved path, so a result outside the root, or the root itself, gives
    // an empty File.
    return file.isAChildOf(root) ? file : juce::File();
}

juce::Image load(const juce::String& relativePath)
{
    const auto file = fileFor(relativePath);
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    return juce::ImageCache::getFromFile(file);
}

juce::File thumbnailFor(const juce::String& model)
{
    if (! Equip::isSafeModelName(model))
        return {};
    return AppFolders::commonApplicationData().getChildFile(thumbImageFolder).getChildFile(model + ".jpg");
}

float scaleOf(const juce::String& path)
{
    return path.contains("@2x") ? 2.0f : 1.0f;
}
}
