#pragma once
// Helpers for the editor's component tests: a processor with its session, and pixel
// counts in painted snapshots.
#include "MainProcessor.h"
#include "MyLookAndFeel.h"
#include "OverlayDialog.h"
#include "TestEnv.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace edtest
{
// Pixels of a snapshot area that satisfy a predicate.
inline int countPixels(const juce::Image& image, juce::Rectangle<int> area,
                       const std::function<bool(juce::Colour)>& pred)
{
    int n = 0;
    area = area.getIntersection(image.getBounds());
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (pred(data.getPixelColour(x, y)))
                ++n;
    return n;
}

// Close to a colour, ignoring small anti-aliasing differences.
inline std::function<bool(juce::Colour)> near(juce::Colour target, int tolerance = 40)
{
    return [target, tolerance](juce::Colour c) {
        return std::abs(c.getRed() - target.getRed()) <= tolerance
               && std::abs(c.getGreen() - target.getGreen()) <= tolerance
               && std::abs(c.getBlue() - target.getBlue()) <= tolerance && c.getAlpha() > 0;
    };
}

// A snapshot of a child in the coordinates of its parent's snapshot.
inline juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// Pixels of the text colour inside a label: some text is drawn there.
inline int labelInk(juce::Label& label, juce::Colour ink)
{
    const auto image = snapshot(label);
    return countPixels(image, image.getBounds(), near(ink, 60));
}

// The first unanswered overlay dialog with that title, or null.
inline OverlayDialog* openDialog(const juce::String& title)
{
    for (auto* d : openOverlayDialogs)
        if (!d->isAnswered() && d->getTitleLabel().getText() == title)
            return d;
    return nullptr;
}

// Dismisses every overlay dialog and lets them go.
inline void dismissDialogs()
{
    for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
        d->dismiss();
    pwtest::runLoopFor(20);
}

// Types into a single-click label as a user would and closes its editor.
inline void typeInto(juce::Label& field, const juce::String& text)
{
    field.showEditor();
    if (auto* editor = field.getCurrentTextEditor())
        editor->setText(text, true);
    field.hideEditor(false);
}

// Two entries in the server list of the settings.
inline void setTwoServers(UserSettings& settings)
{
    juce::Array<juce::var> list;
    for (auto name : { "Studio A", "Studio B" })
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("name", name);
        o->setProperty("address", "127.0.0.1");
        o->setProperty("port", 1);
        o->setProperty("aws_address", "127.0.0.1");
        o->setProperty("aws_port", 1);
        list.add(juce::var(o));
    }
    settings.setServerList(juce::var(list));
}

// Whether the server list of the settings (which a log-in fetches from the shop) holds
// an entry on that port.
inline bool hasServerOnPort(UserSettings& settings, int port)
{
    for (const auto& info : settings.getServerList())
        if (info.port == port)
            return true;
    return false;
}

// Waits for the fake shop's list to name the server at this port, then picks it as the
// CONNECTION tab's rack choice does (its first entry, no typed address). False when the
// list never names it.
inline bool chooseListedServer(UserSettings& settings, int port, int timeoutMs = 15000)
{
    const bool listed = pwtest::runLoopUntil([&] { return hasServerOnPort(settings, port); }, timeoutMs);
    settings.setValue("server", 0);
    settings.setValue("setServerAddr", "no");
    return listed;
}
} // namespace edtest
