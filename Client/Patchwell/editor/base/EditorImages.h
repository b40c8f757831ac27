#pragma once
// The pictures of the editor's own components (background, logo, dialog panel,
// button faces, slider thumbs, radio marks, close cross). They are read once per
// process from the editor image folder, "Images/Editor/" below the common
// application-data folder. A picture that is missing or cannot be decoded comes
// back as an invalid image; every user then draws a plain shape in its place, so
// all components stay visible and usable without artwork.
#include <juce_graphics/juce_graphics.h>

namespace EditorImages
{
// File names inside the editor image folder, with the size the artwork is made for.
inline constexpr char background[] = "background.png";             // 1330 x 900
inline constexpr char logo[] = "logo.png";                         // 196 x 48
inline constexpr char dialogPanel[] = "dialog_panel.png";          // 670 x 500
inline constexpr char buttonPressed[] = "button_pressed.png";      // 122 x 30, alpha
inline constexpr char buttonReleased[] = "button_released.png";    // 122 x 30, alpha
inline constexpr char thumbHorizontal[] = "thumb_horizontal.png";  // 35 x 14, alpha
inline constexpr char thumbVertical[] = "thumb_vertical.png";      // 22 x 47, alpha
inline constexpr char closeCross[] = "close_cross.png";            // 27 x 27, alpha
inline constexpr char cancelCross[] = "cancel_cross.png";          // 20 x 20, alpha
inline constexpr char radioOn[] = "radio_on.png";                  // 16 x 16, alpha
inline constexpr char radioOff[] = "radio_off.png";                // 16 x 16, alpha

// "Images/Editor/" below the common application-data folder.
juce::File folder();

// The decoded picture, or an invalid image when the file is missing or broken.
// The first request of a name reads the file; later ones return the same image.
// Message thread only.
juce::Image get(const char* name);

// The same for any picture file (panel backgrounds and sprite sheets in the
// equipment image folders): decoded once per path and process, invalid when the
// file is missing or broken. Message thread only.
juce::Image getFile(const juce::File& file);

// The drawn stand-in for a missing picture: a dark plate with a thin outline and a
// diagonal cross, so the missing element is visible and its place is clear.
void drawPlaceholder(juce::Graphics& g, juce::Rectangle<float> area);

// Draws the picture stretched (non-proportionally) to the area. Returns false and
// draws nothing when the picture is invalid, so the caller can draw its shape.
bool drawStretched(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                   float opacity = 1.0f);
}
