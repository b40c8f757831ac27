#pragma once
// The sans-serif typeface compiled into the plug-ins. Components ask for fonts by
// name ("Arial", the default sans-serif, ...); on systems without those fonts the
// framework would find no glyphs and draw no text, so every own look-and-feel
// answers every font request with the embedded face instead.
//
// The framework resolves the typeface of every font through the *default*
// look-and-feel (not the component's own), so a look-and-feel only changes the
// text of the editor while it is the default one: hold a SharedDefaultLookAndFeel.
#include <juce_gui_basics/juce_gui_basics.h>

// The embedded regular or bold face; made once per process, never null.
juce::Typeface::Ptr getEmbeddedSans(bool bold);

// The embedded seven-segment face (digits, ':' and '-' as on an LED display); made once
// per process, never null. A font made from it keeps it whatever the look-and-feel.
juce::Typeface::Ptr getEmbeddedSevenSegment();

// The embedded face that suits a font: bold when the font's style asks for bold.
juce::Typeface::Ptr getEmbeddedTypefaceFor(const juce::Font& font);

// A LookAndFeel_V4 whose typeface for every font name is the embedded one.
class EmbeddedFontLookAndFeel : public juce::LookAndFeel_V4
{
public:
    EmbeddedFontLookAndFeel();
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
};

// One look-and-feel object of type LookAndFeelType per process, shared by every
// holder (every open editor of every plug-in instance). While at least one holder
// exists the object is the default look-and-feel of the process; when the last
// holder goes, the framework's own default comes back. Closing one editor therefore
// never changes the look of another. Message thread only.
template <class LookAndFeelType>
class SharedDefaultLookAndFeel
{
public:
    LookAndFeelType& get() noexcept { return holder->lookAndFeel; }
    LookAndFeelType* operator->() noexcept { return &holder->lookAndFeel; }
    LookAndFeelType& operator*() noexcept { return holder->lookAndFeel; }

    // Number of holders alive in this process.
    int getNumHolders() const noexcept { return holder.getReferenceCount(); }

private:
    struct Holder
    {
        Holder()
        {
            juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
            juce::Typeface::clearTypefaceCache();
        }

        ~Holder()
        {
            if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
                juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
            juce::Typeface::clearTypefaceCache();
        }

        LookAndFeelType lookAndFeel;
    };

    juce::SharedResourcePointer<Holder> holder;
};
