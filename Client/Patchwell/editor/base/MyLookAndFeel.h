#pragma once
// The look of all of the product's own components: dark grey surfaces, button and
// toggle faces from a pair of pictures, picture thumbs on linear sliders, flat tabs,
// a green progress bar, and the embedded sans typeface for every font.
//
// One instance per process is shared by every open editor and is the process's
// default look-and-feel while any editor holds it (see SharedLookAndFeel below),
// so closing one plug-in instance's editor never resets another's look.
//
// Pictures come from EditorImages; when one is missing, a plain drawn shape takes
// its place so every component stays visible.
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedFonts.h"

class MyLookAndFeel : public EmbeddedFontLookAndFeel
{
public:
    // The red of error and warning texts: pure red lightened until it reads against the
    // dark grey surfaces (#2C2C2C) at a contrast of 4.7:1 (a darker red such as #BF0000
    // falls to about 2:1 there).
    static constexpr juce::uint32 errorTextColour = 0xFFFF6060;
    // The surface the product's texts mostly sit on.
    static constexpr juce::uint32 surfaceColour = 0xFF2C2C2C;

    MyLookAndFeel();

    // button
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

    // image button
    void drawImageButton(juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                         const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    // file browser
    void layoutFileBrowserComponent(juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                    juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                    juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

    // alert window
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;
    juce::Font getAlertWindowFont() override;

    // popup menu
    juce::Font getPopupMenuFont() override;
    void preparePopupMenuWindow(juce::Component& newWindow) override;

    // combo box
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected(juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    // slider
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    // tabbed button bar
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;

    // progress bar
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;

    // The thumb box of the slider drawn last (30 x 12 horizontal, 18 x 38 otherwise).
    float getThumbWidth() const noexcept { return thumbWidth; }
    float getThumbHeight() const noexcept { return thumbHeight; }

    // Draws a button face: the pressed or released picture stretched to the area,
    // or a drawn stand-in when the picture is missing. Used by the toggle and combo
    // faces too.
    static void drawFace(juce::Graphics&, juce::Rectangle<float> area, bool pressed, float opacity = 1.0f);

private:
    void setThumbSizeFor(juce::Slider::SliderStyle style) noexcept;

    float thumbWidth = 18.0f;
    float thumbHeight = 38.0f;
};

// Holds the process's one MyLookAndFeel and keeps it installed as the default
// look-and-feel while any holder exists. Each editor owns one as a member.
using SharedLookAndFeel = SharedDefaultLookAndFeel<MyLookAndFeel>;

// Nudges a popup-menu window when the pointer comes to rest over it: some hosts
// stop delivering mouse moves to an in-window menu once the pointer is still, so
// the item under the pointer would not highlight. One exists per popup window and
// deletes itself with the window.
class PopupMenuRestFix : public juce::Timer, public juce::ComponentListener
{
public:
    explicit PopupMenuRestFix(juce::Component& popupWindow);
    ~PopupMenuRestFix() override;

    void timerCallback() override;
    void componentBeingDeleted(juce::Component&) override;

    // One tick of the rest detector with the given pointer position (scale-corrected
    // screen coordinates), clock and button state; the timer calls it with the real
    // values. Returns true when the window was nudged.
    bool tick(juce::Point<float> pointer, juce::uint32 nowMs, bool buttonDown);

    bool isResting() const noexcept { return resting; }

    // The main pointer's screen position, divided by the desktop's global scale
    // factor unless that is 1.
    static juce::Point<float> currentPointerPosition();

private:
    void sendMove(juce::Point<float> localPos);

    juce::Component::SafePointer<juce::Component> window;
    juce::Point<float> lastPosition;
    juce::uint32 lastMoveTime = 0;
    bool resting = true;
};
