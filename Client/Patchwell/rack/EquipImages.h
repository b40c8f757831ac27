#pragma once
// Where the panels' pictures come from: the equipment image folder ("Images/Equipment/"
// below the product folder of the common application-data folder) and the thumbnails
// beside it. Paths are relative to the folder; a path that would leave it (absolute,
// "..", back slashes, drive marks) gives no file, and so an empty image. Images come
// through the framework's image cache: one decoded copy per file.
#include <juce_graphics/juce_graphics.h>

namespace EquipImages
{
juce::File equipmentFolder();
// The file of a path below the equipment image folder; an invalid File when the path
// is not a plain relative path that stays inside it.
juce::File fileFor(const juce::String& relativePath);
// The picture, or an invalid image when the file is missing, unreadable or refused.
juce::Image load(const juce::String& relativePath);
// "Images/Thumbs/<model>.jpg"; an invalid File unless the model is a safe name
// (capitals, digits, '_').
juce::File thumbnailFor(const juce::String& model);
// Scale 2 for a path that contains "@2x", else 1.
float scaleOf(const juce::String& path);
}
