// Writes stand-in pictures for the editor and the equipment panels, so every panel
// can be looked at and tested before the real artwork exists. The pictures are
// those of a hand list (tools/standin_art.txt, which gives the format) and every
// picture the panel tables name: a table's background carries the name of each of
// its controls beside the control, sheets have the frame counts the table's rows
// cut them into, and a picture the list gives no size gets one from its row.
//
//   make_standin_art <list file> <output folder> [--tables <joined tables>] [--names <file>]
//
// The tables are those compiled into the tool (every .panel file of the source tree)
// unless --tables names a file of tables joined as the build joins them ("@file"
// lines). --names writes where each name went, a line per name: the picture, a tab,
// the name's box in points ("x y w h"), a tab, its text (a name broken in two as one
// line). Exit code 0 when every picture was written, 1 on a bad list line, a bad
// table or a write failure (each reported on stderr), 2 on wrong arguments.
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedFonts.h"
#include "PanelTable.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

namespace pwart
{
extern const unsigned char standinTablesData[];
extern const std::size_t standinTablesDataSize;
}

namespace
{
// How a sheet is drawn: from its name, or as what the table row that names it shows.
enum class Look
{
    byName,
    knob,
    gauge,
    fader, // a knob row of a linear style: a cap along a slot
    ring   // a second picture of a knob's control round the knob: its value as an arc
};

struct NameLabel
{
    juce::Rectangle<float> area; // in points
    juce::StringArray lines;     // the name, on one line or broken in two
    float fontHeight = 10.0f;
};

struct Entry
{
    juce::String path;
    int width = 0, height = 0; // one frame, in points
    int frames = 1;
    int scale = 1;
    bool framesGiven = false; // the list line gave the frame count
    Look look = Look::byName;
    std::vector<NameLabel> labels; // backgrounds of tables: the controls' names
    // The list's "widget" lines below a picture no table names: where a panel's own code
    // puts a widget on it (in points) and the name to show beside it (may be empty).
    std::vector<std::pair<juce::Rectangle<float>, juce::String>> handWidgets;
};

// "_<N>f" right before the extension gives the number of frames.
int framesFromName(const juce::String& name)
{
    const auto stem = juce::File::createFileWithoutCheckingPath("/" + name).getFileNameWithoutExtension()
                          .replace("@2x", "");
    const auto underscore = stem.lastIndexOfChar('_');
    if (underscore < 0 || ! stem.endsWithChar('f'))
        return 1;
    const auto digits = stem.substring(underscore + 1, stem.length() - 1);
    if (digits.isEmpty() || ! digits.containsOnly("0123456789") || digits.length() > 4)
        return 1;
    return juce::jmax(1, digits.getIntValue());
}

juce::Font font(float height, bool bold = false)
{
    return juce::Font(getEmbeddedSans(bold)).withHeight(height);
}

void drawKnob(juce::Graphics& g, juce::Rectangle<float> r, float position)
{
    // A mid-grey body in a light rim, which stands out on the dark faces, enabled or
    // dimmed to half.
    const auto area = r.reduced(r.getWidth() * 0.08f);
    g.setColour(juce::Colour(0xff767676));
    g.fillEllipse(area);
    g.setColour(juce::Colour(0xffc8c8c8));
    g.drawEllipse(area.reduced(1.0f), 2.0f);
    const auto angle = juce::MathConstants<float>::pi * (-0.8333f + 1.6667f * position);
    const auto c = area.getCentre();
    const auto len = area.getWidth() * 0.42f;
    g.setColour(juce::Colours::white);
    g.drawLine(c.x, c.y, c.x + std::sin(angle) * len, c.y - std::cos(angle) * len, juce::jmax(1.5f, r.getWidth() / 24));
}

// A VU face: a pale scale, an arc with its red end, and the needle at the position.
void drawGauge(juce::Graphics& g, juce::Rectangle<float> r, float position)
{
    const auto face = r.reduced(2.0f);
    g.setColour(juce::Colour(0xffe8dcb0));
    g.fillRoundedRectangle(face, 4.0f);
    g.setColour(juce::Colour(0xff404040));
    g.drawRoundedRectangle(face, 4.0f, 1.5f);

    const juce::Point<float> pivot(face.getCentreX(), face.getBottom() - face.getHeight() * 0.08f);
    const float radius = juce::jmin(face.getWidth() * 0.45f, face.getHeight() * 0.8f);
    const float start = -0.85f, end = 0.85f; // radians from upright
    juce::Path arc;
    arc.addCentredArc(pivot.x, pivot.y, radius * 0.9f, radius * 0.9f, 0.0f, start, end, true);
    g.strokePath(arc, juce::PathStrokeType(1.5f));
    juce::Path red;
    red.addCentredArc(pivot.x, pivot.y, radius * 0.9f, radius * 0.9f, 0.0f, end - 0.45f, end, true);
    g.setColour(juce::Colour(0xffc02020));
    g.strokePath(red, juce::PathStrokeType(3.0f));

    const float angle = start + (end - start) * position;
    g.setColour(juce::Colour(0xff101010));
    g.drawLine(pivot.x, pivot.y, pivot.x + std::sin(angle) * radius, pivot.y - std::cos(angle) * radius,
               juce::jmax(1.5f, r.getWidth() / 80.0f));
}

// A tape reel: a hub with three spokes turned by the position (a whole turn over the
// frames), on a pale flange.
void drawReel(juce::Graphics& g, juce::Rectangle<float> r, float position)
{
    const float size = juce::jmin(r.getWidth(), r.getHeight()) - 4.0f;
    const auto flange = juce::Rectangle<float>(size, size).withCentre(r.getCentre());
    g.setColour(juce::Colour(0xffb8b8b8));
    g.fillEllipse(flange);
    g.setColour(juce::Colour(0xff5a3a20));
    g.fillEllipse(flange.reduced(size * 0.12f));
    g.setColour(juce::Colour(0xffd0d0d0));
    g.fillEllipse(flange.reduced(size * 0.33f));
    const auto c = flange.getCentre();
    g.setColour(juce::Colour(0xff303030));
    for (int spoke = 0; spoke < 3; ++spoke)
    {
        const float angle = juce::MathConstants<float>::twoPi * (position + (float) spoke / 3.0f);
        g.drawLine(c.x, c.y, c.x + std::sin(angle) * size * 0.17f, c.y - std::cos(angle) * size * 0.17f,
                   juce::jmax(2.0f, size / 30.0f));
    }
    g.fillEllipse(juce::Rectangle<float>(size * 0.06f, size * 0.06f).withCentre(c));
}

// A value ring round a knob: a light band open at the bottom, lit from its start to the
// position; its middle is clear, so the knob shows through.
void drawRing(juce::Graphics& g, juce::Rectangle<float> r, float position)
{
    const float radius = juce::jmin(r.getWidth(), r.getHeight()) / 2.0f - 1.0f;
    const float band = radius * 0.34f, middle = radius - band / 2.0f;
    const float start = -2.6f, end = 2.6f; // radians from upright
    const auto c = r.getCentre();
    juce::Path track, lit;
    track.addCentredArc(c.x, c.y, middle, middle, 0.0f, start, end, true);
    lit.addCentredArc(c.x, c.y, middle, middle, 0.0f, start, start + (end - start) * juce::jmax(0.02f, position), true);
    g.setColour(juce::Colour(0xffbcbcbc)); // lighter than a knob's body, which it may lie on
    g.strokePath(track, juce::PathStrokeType(band));
    g.setColour(juce::Colour(0xfff0b030));
    g.strokePath(lit, juce::PathStrokeType(band));
}

// A fader: a slot along the longer side and a cap at the position (left or bottom at 0).
void drawFader(juce::Graphics& g, juce::Rectangle<float> r, float position)
{
    const bool across = r.getWidth() >= r.getHeight();
    const auto length = across ? r.getWidth() : r.getHeight();
    const auto depth = across ? r.getHeight() : r.getWidth();
    const float cap = juce::jmax(6.0f, depth * 0.5f);
    g.setColour(juce::Colour(0xff6a6a6a)); // a plate that shows the fader's whole travel
    g.fillRoundedRectangle(r.reduced(1.0f), 3.0f);
    g.setColour(juce::Colour(0xff101010));
    if (across)
        g.fillRoundedRectangle(r.withSizeKeepingCentre(length - 4.0f, juce::jmax(3.0f, depth * 0.15f)), 2.0f);
    else
        g.fillRoundedRectangle(r.withSizeKeepingCentre(juce::jmax(3.0f, depth * 0.15f), length - 4.0f), 2.0f);
    const float travel = length - cap - 4.0f;
    const auto thumb = across ? juce::Rectangle<float>(r.getX() + 2.0f + travel * position, r.getY() + 2.0f, cap, depth - 4.0f)
                              : juce::Rectangle<float>(r.getX() + 2.0f, r.getBottom() - 2.0f - cap - travel * position,
                                                       depth - 4.0f, cap);
    g.setColour(juce::Colour(0xffd8d8d8));
    g.fillRoundedRectangle(thumb, 2.0f);
    g.setColour(juce::Colour(0xff202020));
    if (across)
        g.drawLine(thumb.getCentreX(), thumb.getY() + 2.0f, thumb.getCentreX(), thumb.getBottom() - 2.0f, 2.0f);
    else
        g.drawLine(thumb.getX() + 2.0f, thumb.getCentreY(), thumb.getRight() - 2.0f, thumb.getCentreY(), 2.0f);
}

void drawFrame(juce::Graphics& g, const Entry& e, juce::Rectangle<float> r, int frame)
{
    const auto name = juce::File::createFileWithoutCheckingPath("/" + e.path).getFileNameWithoutExtension().toLowerCase();
    const auto position = e.frames > 1 ? (float) frame / (float) (e.frames - 1) : 0.0f;

    if (name.contains("knob") && name.contains("spritesheet"))
    {
        // The layers of a layered knob: the body, then pointers drawn upright (the
        // panel turns them), then a cap.
        const auto c = r.getCentre();
        if (frame == 0)
        {
            g.setColour(juce::Colour(0xff767676));
            g.fillEllipse(r.reduced(r.getWidth() * 0.08f));
        }
        else if (frame == e.frames - 1 && e.frames > 2)
        {
            g.setColour(juce::Colour(0xff5a5a5a));
            g.fillEllipse(juce::Rectangle<float>(r.getWidth() * 0.2f, r.getWidth() * 0.2f).withCentre(c));
        }
        else
        {
            g.setColour(juce::Colours::white);
            g.drawLine(c.x, c.y, c.x, r.getY() + r.getHeight() * 0.12f, juce::jmax(1.5f, r.getWidth() / 16));
        }
        return;
    }
    if (name.contains("characters"))
    {
        // A character display: frame i shows the printable character 32 + i (frames 16
        // to 25 are the digits), lit on a dark cell.
        g.setColour(juce::Colour(0xff140808));
        g.fillRect(r);
        g.setColour(juce::Colour(0xffff4030));
        g.setFont(juce::Font(r.getHeight() * 0.85f, juce::Font::bold));
        g.drawText(juce::String::charToString((juce::juce_wchar) (32 + frame)), r, juce::Justification::centred, false);
        return;
    }
    if (name.contains("knob_base") || name.contains("knob_top"))
    {
        // The four layers of an endless knob (base, shadow, cap, highlight), drawn over
        // each other: only the base is opaque; the cap carries the pointer that turns.
        const auto c = r.getCentre();
        const auto body = r.reduced(r.getWidth() * 0.04f);
        const auto cap = r.reduced(r.getWidth() * 0.2f);
        if (name.contains("knob_base"))
        {
            g.setColour(juce::Colour(0xff161616));
            g.fillEllipse(body);
            g.setColour(juce::Colour(0xff484848));
            for (int i = 0; i < 24; ++i) // the knurled rim
            {
                const float a = juce::MathConstants<float>::twoPi * (float) i / 24.0f;
                const float outer = body.getWidth() / 2.0f, inner = outer * 0.82f;
                g.drawLine(c.x + std::sin(a) * inner, c.y - std::cos(a) * inner, c.x + std::sin(a) * outer,
                           c.y - std::cos(a) * outer, juce::jmax(1.0f, r.getWidth() / 40.0f));
            }
        }
        else if (name.contains("shadow"))
        {
            g.setColour(juce::Colours::black.withAlpha(0.45f));
            g.fillEllipse(cap.translated(r.getWidth() * 0.03f, r.getWidth() * 0.05f).expanded(r.getWidth() * 0.03f));
        }
        else if (name.contains("highlight"))
        {
            g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.35f), cap.getX(), cap.getY(),
                                                   juce::Colours::transparentWhite, cap.getCentreX(), cap.getCentreY(), false));
            g.fillEllipse(cap);
        }
        else
        {
            g.setColour(juce::Colour(0xff5c5c5c));
            g.fillEllipse(cap);
            g.setColour(juce::Colours::white);
            g.drawLine(c.x, c.y - cap.getHeight() * 0.1f, c.x, cap.getY() + cap.getHeight() * 0.08f,
                       juce::jmax(1.5f, r.getWidth() / 20.0f));
        }
        return;
    }
    if (e.look == Look::ring)
        return drawRing(g, r, position);
    // Reels by their name ("tape", "reel"), whatever their rows.
    if (name.contains("tape") || name.contains("reel"))
        return drawReel(g, r, position);
    // Meters with many frames are needle gauges; other many-frame sheets that are not
    // switches, buttons, lamps or lamp rows are knobs, whatever their names say.
    const bool meter = name.contains("meter") || name.contains("needle");
    if (e.look == Look::gauge || (e.look == Look::byName && meter && e.frames >= 40))
        return drawGauge(g, r, position);
    if (e.look == Look::knob)
        return drawKnob(g, r, position);
    if (e.look == Look::fader)
        return drawFader(g, r, position);
    if (name.contains("knob")
        || (! meter && e.frames >= 4 && ! name.contains("switch") && ! name.contains("button")
            && ! name.contains("led") && ! name.contains("stack")))
        return drawKnob(g, r, position);

    if (e.frames > 1)
    {
        // Switches, lamps, meters: a lamp that brightens and a bar that fills, on a light
        // grey body in a lighter rim that shows it on any face while it is off, also
        // while dimmed to the third a disabled picture button shows.
        g.setColour(juce::Colour(0xff909090));
        g.fillRoundedRectangle(r.reduced(1.0f), 3.0f);
        g.setColour(juce::Colour(0xffe0e0e0));
        g.drawRoundedRectangle(r.reduced(1.5f), 3.0f, 1.0f);
        g.setColour(juce::Colour(0xff40c040).withMultipliedBrightness(0.3f + 0.7f * position));
        g.fillRect(r.reduced(3.0f).withWidth((r.getWidth() - 6.0f) * position));
        return;
    }

    if (name.startsWith("button_"))
    {
        const bool pressed = name.contains("pressed");
        g.setGradientFill(juce::ColourGradient(juce::Colour(pressed ? 0xff1a1a1a : 0xff505050), 0, r.getY(),
                                               juce::Colour(pressed ? 0xff2c2c2c : 0xff2e2e2e), 0, r.getBottom(), false));
        g.fillRoundedRectangle(r, 4.0f);
        g.setColour(juce::Colour(pressed ? 0xff0c0c0c : 0xff7a7a7a));
        g.drawRoundedRectangle(r.reduced(0.5f), 4.0f, 1.0f);
        return;
    }

    if (name.startsWith("thumb"))
    {
        g.setColour(juce::Colour(0xffd0d0d0));
        g.fillRoundedRectangle(r.reduced(1.0f), 3.0f);
        g.setColour(juce::Colour(0xff303030));
        g.drawRoundedRectangle(r.reduced(1.5f), 3.0f, 1.0f);
        return;
    }

    if (name.startsWith("radio"))
    {
        g.setColour(juce::Colour(0xff9a9a9a));
        g.drawEllipse(r.reduced(1.5f), 1.5f);
        if (name.contains("on"))
        {
            g.setColour(juce::Colour(0xfffdc714));
            g.fillEllipse(r.reduced(r.getWidth() * 0.3f));
        }
        return;
    }

    if (name.contains("cross") || name.contains("close"))
    {
        g.setColour(juce::Colours::white.withAlpha(0.85f));
        const auto a = r.reduced(r.getWidth() * 0.25f);
        g.drawLine({ a.getTopLeft(), a.getBottomRight() }, 2.5f);
        g.drawLine({ a.getBottomLeft(), a.getTopRight() }, 2.5f);
        return;
    }

    if (name == "equip_bg")
    {
        // The EQUIPMENT tab's rack: eight slot boxes over a transparent ground, where the
        // tab (drawing this at -5, +10) puts its slot row.
        for (int i = 0; i < 8; ++i)
        {
            const juce::Rectangle<float> box(21.0f + 154.0f * (float) i, 62.0f, 148.0f, 123.0f);
            g.setColour(juce::Colours::white.withAlpha(0.05f));
            g.fillRoundedRectangle(box, 4.0f);
            g.setColour(juce::Colours::white.withAlpha(0.12f));
            g.drawRoundedRectangle(box.reduced(0.5f), 4.0f, 1.0f);
        }
        return;
    }

    if (name.contains("logo"))
    {
        g.setColour(juce::Colour(0xfffdc714));
        g.setFont(font(r.getHeight() * 0.6f, true));
        g.drawFittedText("PATCHWELL", r.toNearestInt(), juce::Justification::centred, 1);
        return;
    }

    // Backgrounds and panels: a dark gradient with a faint grid. No text of its own: the
    // editor and the panels draw their own labels over these pictures; a panel table's
    // background carries only its controls' names (drawn in write()). A small triangle
    // in the top left corner marks the picture as a stand-in.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a3a3a), 0, r.getY(), juce::Colour(0xff1e1e1e), 0,
                                           r.getBottom(), false));
    g.fillRect(r);
    g.setColour(juce::Colours::white.withAlpha(0.05f));
    for (float x = r.getX(); x < r.getRight(); x += 50.0f)
        g.fillRect(x, r.getY(), 1.0f, r.getHeight());
    for (float y = r.getY(); y < r.getBottom(); y += 50.0f)
        g.fillRect(r.getX(), y, r.getWidth(), 1.0f);
    const float mark = juce::jlimit(3.0f, 8.0f, juce::jmin(r.getWidth(), r.getHeight()) / 20.0f);
    juce::Path corner;
    corner.addTriangle(r.getX(), r.getY(), r.getX() + mark, r.getY(), r.getX(), r.getY() + mark);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    g.fillPath(corner);
}

// Control names on table backgrounds: small regular text on a dark box, light enough
// to read on the dark ground and never over a control; smaller where a face is crowded.
constexpr float nameFontHeight = 10.0f, smallNameFontHeight = 8.0f;

juce::Rectangle<float> nameBox(const juce::StringArray& lines, float fontHeight = nameFontHeight)
{
    float width = 0.0f;
    for (const auto& line : lines)
        width = juce::jmax(width, font(fontHeight).getStringWidthFloat(line));
    return { 0.0f, 0.0f, std::ceil(width) + 4.0f, fontHeight * (float) lines.size() + 2.0f };
}

// A name as one line and broken in two at the blank nearest its middle, in the usual
// size, then in the small one.
std::vector<NameLabel> nameLayouts(const juce::String& text)
{
    std::vector<juce::StringArray> lines { juce::StringArray(text) };
    int split = -1;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == ' ' && (split < 0 || std::abs(i - text.length() / 2) < std::abs(split - text.length() / 2)))
            split = i;
    if (split > 0)
        lines.push_back(juce::StringArray(text.substring(0, split).trim(), text.substring(split + 1).trim()));
    std::vector<NameLabel> result;
    for (const float height : { nameFontHeight, smallNameFontHeight })
        for (const auto& l : lines)
            result.push_back({ nameBox(l, height), l, height });
    return result;
}

void drawNameLabels(juce::Graphics& g, const std::vector<NameLabel>& labels)
{
    for (const auto& l : labels)
    {
        g.setColour(juce::Colours::black.withAlpha(0.45f));
        g.fillRoundedRectangle(l.area, 2.0f);
        g.setColour(juce::Colour(0xffe8e8e8));
        g.setFont(font(l.fontHeight));
        for (int i = 0; i < l.lines.size(); ++i)
            g.drawText(l.lines[i], l.area.withTrimmedTop(1.0f + l.fontHeight * (float) i).withHeight(l.fontHeight),
                       juce::Justification::centred, false);
    }
}

//==============================================================================
// What the tables say of one picture: the frames the rows cut it into (the largest
// count when rows differ: a hidden widget may use fewer frames of a shared sheet) and
// the row that first names it.
struct Sheet
{
    int frames = 1;
    Look look = Look::byName;
    const paneltable::WidgetRow* row = nullptr;
    const paneltable::WidgetRow* overlayTarget = nullptr; // an enable overlay: the control under it
    bool background = false, overlay = false;
};

// Rows without a frames column show two-state sprites (switches, lamps, buttons).
int framesOf(const paneltable::WidgetRow& w)
{
    return w.frames > 0 ? w.frames : 2;
}

Look lookOf(const paneltable::WidgetRow& w)
{
    const auto name = w.sprite.toLowerCase();
    if (w.kind == "knob" && w.fader != paneltable::FaderStyle::rotary)
        return Look::fader;
    // A stepped widget is a knob unless its sprite is a switch, a button or a lamp ("light").
    if (w.kind == "knob"
        || (w.kind == "stepped" && ! name.contains("switch") && ! name.contains("button") && ! name.contains("light")))
        return Look::knob;
    if (w.kind == "indicator" && framesOf(w) >= 40)
        return Look::gauge;
    return Look::byName;
}

// The frame size of a sprite the list gives no size, from the row that shows it.
juce::Point<int> derivedSpriteSize(const Sheet& sheet)
{
    if (sheet.row == nullptr)
        return { 30, 20 };
    const auto& w = *sheet.row;
    if (lookOf(w) == Look::knob)
        return { 48, 48 };
    if (w.kind == "stepped" || w.kind == "multiswitch")
        return { 26, 40 };
    if (w.kind == "indicator")
        return framesOf(w) >= 40 ? juce::Point<int> { 150, 84 } : juce::Point<int> { 110, 22 };
    if (w.kind == "led" || w.kind == "ledarray")
        return { 12, 12 };
    return { 30, 20 };
}

juce::String equipmentPath(const juce::String& path)
{
    return "Equipment/" + path;
}

// Where the panel puts each widget row of a table (none for a row without a place),
// in the coordinates of the picture its names go on: the background, or under a tabs
// row with a face the face (page widgets at its top-left). The panel's size is the
// background's (or the face's plus the tab bar), so that positions given from W and H
// follow it. A sprite is sized by its frame, drawn widgets by their row; nothing for
// hidden widgets and for those the engine places itself.
std::vector<std::optional<juce::Rectangle<float>>> areasOf(const paneltable::PanelTable& t,
                                                           const std::map<juce::String, juce::Point<int>>& pixelSizes)
{
    const auto sizeOf = [&pixelSizes](const juce::String& path) -> std::optional<juce::Point<int>> {
        const auto it = pixelSizes.find(equipmentPath(path));
        return it == pixelSizes.end() ? std::nullopt : std::optional<juce::Point<int>>(it->second);
    };
    const bool onFace = t.tabs.has_value() && t.tabs->face.isNotEmpty();
    juce::Rectangle<int> panel;
    if (const auto s = sizeOf(onFace ? t.tabs->face : t.background))
        panel = { s->x, s->y + (onFace ? t.tabs->depth : 0) };
    else
        panel = { t.width, t.height };
    juce::Rectangle<int> pages = panel;
    if (t.tabs.has_value())
    {
        const auto symbol = [&panel](const juce::String& name) -> std::optional<int> {
            if (name == "W")
                return panel.getWidth();
            if (name == "H")
                return panel.getHeight();
            return std::nullopt;
        };
        const auto& tabs = *t.tabs;
        juce::Rectangle<int> bar(paneltable::evaluate(tabs.x, symbol).value_or(0), paneltable::evaluate(tabs.y, symbol).value_or(0),
                                 paneltable::evaluate(tabs.width, symbol).value_or(0),
                                 paneltable::evaluate(tabs.height, symbol).value_or(0));
        bar.removeFromTop(tabs.depth);
        pages = juce::BorderSize<int>(0, tabs.outline, tabs.outline, tabs.outline).subtractedFrom(bar).reduced(tabs.indent);
    }

    paneltable::PlacedRows placed;
    std::vector<std::optional<juce::Rectangle<float>>> result;
    for (const auto& w : t.widgets)
    {
        result.emplace_back();
        if (! w.x.has_value() || ! w.y.has_value() || w.hidden)
            continue;
        juce::Point<int> frame;
        int width = w.width > 0 ? w.width : 60, height = w.height > 0 ? w.height : 20;
        if (w.sprite.isNotEmpty())
        {
            const auto s = sizeOf(w.sprite);
            if (! s.has_value())
                continue;
            frame = *s;
            width = frame.x;
            height = frame.y;
            if (w.role == paneltable::Role::freqRadio)
                width = juce::jmax(0, width + w.spacing) * w.buttons;
        }
        else if (w.kind == "fillled")
        {
            const auto style = t.styles.find(w.style);
            if (style != t.styles.end())
            {
                width = style->second.width;
                height = style->second.height;
            }
        }
        const bool onPage = t.tabs.has_value() && w.page.isNotEmpty();
        const auto area = onPage ? pages : panel;
        const auto symbol = [&](const juce::String& name) {
            return paneltable::positionSymbol(name, area.getWidth(), area.getHeight(), frame.x, frame.y, placed);
        };
        const auto value = [&symbol](const juce::String& expression, int number) {
            return expression.isEmpty() ? number : paneltable::evaluate(expression, symbol).value_or(0);
        };
        if (w.widthAt.isNotEmpty() || w.heightAt.isNotEmpty())
        {
            width = value(w.widthAt, w.width);
            height = value(w.heightAt, w.height);
        }
        juce::Rectangle<int> r(value(w.xAt, *w.x), value(w.yAt, *w.y), width, height);
        if (w.id.isNotEmpty())
            placed[w.id] = { r.getX(), r.getY(), r.getWidth(), r.getHeight(), frame.x, frame.y };
        // On the face, page widgets sit at its top-left; on a background, at the page's.
        if (onPage && ! onFace)
            r += pages.getPosition();
        result.back() = r.toFloat();
    }
    return result;
}

// The name a placed widget shows: a control row's name; a button row that drives a
// control without a place of its own shows that control's name.
// A down and an up button of one hidden control are told apart by "-" and "+". Other
// buttons of their own (an image button) show their tooltip.
juce::String nameOf(const paneltable::WidgetRow& w, const paneltable::PanelTable& t)
{
    if (w.role == paneltable::Role::control)
        return w.follower ? juce::String() : w.name; // a control's name once, by its own widget
    if (w.role == paneltable::Role::stepButton || w.role == paneltable::Role::freqRadio)
        if (const auto* driven = t.findControl(w.index))
            if (driven->hidden || ! driven->x.has_value())
            {
                if (w.role == paneltable::Role::stepButton && w.stepMode != paneltable::StepMode::wrap)
                    return driven->name + (w.stepMode == paneltable::StepMode::up ? " +" : " -");
                return driven->name;
            }
    if (w.role == paneltable::Role::imageButton)
        return w.tooltip;
    return {};
}

float overlap(juce::Rectangle<float> a, const std::vector<juce::Rectangle<float>>& others)
{
    float sum = 0.0f;
    for (const auto& o : others)
    {
        const auto i = a.getIntersection(o);
        sum += i.getWidth() * i.getHeight();
    }
    return sum;
}

// A widget with those it is drawn in or over (a knob in its ring, the box a knob sits in).
juce::Rectangle<float> clusterOf(juce::Rectangle<float> own, const std::vector<juce::Rectangle<float>>& widgets)
{
    auto r = own;
    for (const auto& w : widgets)
        if (w.contains(own))
            r = r.getUnion(w);
    return r;
}

// Whether a label's text gives a name (the one's letters and digits begin the other's:
// "PreDelay" for "Pre Delay", "Att" for "Attack").
bool labelNames(const juce::String& label, const juce::String& name)
{
    const auto plain = [](const juce::String& t) { return t.retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toLowerCase(); };
    const auto a = plain(label), b = plain(name);
    return a.isNotEmpty() && b.isNotEmpty() && (a.startsWith(b) || b.startsWith(a));
}

float gap(juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    const float dx = juce::jmax(0.0f, a.getX() - b.getRight(), b.getX() - a.getRight());
    const float dy = juce::jmax(0.0f, a.getY() - b.getBottom(), b.getY() - a.getBottom());
    return std::sqrt(dx * dx + dy * dy);
}

// Places each name beside its widget in a picture of the given size, beside the widgets
// it is drawn in as well (a knob in its ring): right below or above it (on
// one line, then broken in two; then the same in the small size), right or left of it,
// flush with one of its ends; then the same further out, step by step. A place must stay inside the picture, clear of
// every widget and every name placed before, and nearer its own widget than any other
// named one, so that it names no other; on a crowded face a clear place nearer another
// is taken next. When none is clear, the place beside it that covers least (widgets
// weigh more than names). A name never covers its own widget.
std::vector<NameLabel> placeNames(juce::Rectangle<float> picture,
                                  const std::vector<std::pair<juce::Rectangle<float>, juce::String>>& named,
                                  const std::vector<juce::Rectangle<float>>& widgets)
{
    std::vector<NameLabel> result;
    std::vector<juce::Rectangle<float>> placed;
    for (const auto& [own, text] : named)
    {
        const auto r = clusterOf(own, widgets);
        std::vector<juce::Rectangle<float>> others; // the other named widgets
        for (const auto& n : named)
            if (! r.contains(n.first))
                others.push_back(n.first);

        const auto layouts = nameLayouts(text);
        const auto placesAt = [&](const NameLabel& layout, float d) {
            const float tw = layout.area.getWidth(), th = layout.area.getHeight();
            const float below = r.getBottom() + 1.0f + d, above = r.getY() - th - 1.0f - d;
            const float right = r.getRight() + 2.0f + d, left = r.getX() - tw - 2.0f - d;
            const float centreX = r.getCentreX() - tw / 2.0f, centreY = r.getCentreY() - th / 2.0f;
            std::vector<juce::Rectangle<float>> result;
            const auto add = [&](float x, float y) { result.push_back({ x, y, tw, th }); };
            for (float shift = 0.0f; shift <= d; shift += 2.0f)
                for (const float side : { 1.0f, -1.0f })
                {
                    add(centreX + side * shift, below);
                    add(centreX + side * shift, above);
                }
            for (float shift = 0.0f; shift <= d; shift += 2.0f)
                for (const float side : { 1.0f, -1.0f })
                {
                    add(right, centreY + side * shift);
                    add(left, centreY + side * shift);
                }
            if (d == 0.0f)
                for (const auto& p : { juce::Point<float> { r.getX(), below }, { r.getRight() - tw, below }, { r.getX(), above },
                                       { r.getRight() - tw, above }, { right, r.getY() }, { right, r.getBottom() - th },
                                       { left, r.getY() }, { left, r.getBottom() - th } })
                    add(p.x, p.y);
            return result;
        };
        const auto clear = [&](juce::Rectangle<float> c, bool nearest) {
            if (! picture.contains(c) || overlap(c, widgets) + overlap(c, placed) > 0.0f)
                return false;
            const float mine = gap(c, r);
            return ! nearest || std::none_of(others.begin(), others.end(), [&](const auto& w) { return gap(c, w) < mine; });
        };

        std::optional<NameLabel> best;
        for (const bool nearest : { true, false })
            for (float d = 0.0f; d <= 64.0f && ! best.has_value(); d += 2.0f)
                for (const auto& layout : layouts)
                {
                    for (const auto& c : placesAt(layout, d))
                        if (clear(c, nearest))
                        {
                            best = NameLabel { c, layout.lines, layout.fontHeight };
                            break;
                        }
                    if (best.has_value())
                        break;
                }
        if (! best.has_value())
        {
            float bestCost = 0.0f;
            for (const auto& layout : layouts)
                for (auto c : placesAt(layout, 0.0f))
                {
                    c.setPosition(juce::jlimit(picture.getX() + 1.0f, juce::jmax(picture.getX() + 1.0f, picture.getRight() - c.getWidth() - 1.0f), c.getX()),
                                  juce::jlimit(picture.getY() + 1.0f, juce::jmax(picture.getY() + 1.0f, picture.getBottom() - c.getHeight() - 1.0f), c.getY()));
                    if (! picture.contains(c) || c.intersects(own))
                        continue;
                    const float cost = overlap(c, widgets) * 4.0f + overlap(c, placed);
                    if (! best.has_value() || cost < bestCost)
                    {
                        best = NameLabel { c, layout.lines, layout.fontHeight };
                        bestCost = cost;
                    }
                }
        }
        if (! best.has_value()) // a picture too small for any: below, cut at the edge
        {
            const auto box = nameBox(juce::StringArray(text));
            best = NameLabel { box.withPosition(r.getX(), r.getBottom() + 1.0f), juce::StringArray(text) };
        }
        placed.push_back(best->area);
        result.push_back(*best);
    }
    return result;
}

// Adds what the tables say to the pictures of the list: every picture a table names is
// made (with the list's size when it gives one, else one from its row), sheets get the
// tables' frame counts, and each table's background the names of its controls.
void applyTables(const std::vector<paneltable::PanelTable>& tables, std::vector<Entry>& entries,
                 juce::StringArray& problems)
{
    std::map<juce::String, Sheet> sheets;
    juce::StringArray sheetOrder;
    enum Use { sprite, background, overlay };
    auto note = [&](const juce::String& path, int frames, Look look, const paneltable::WidgetRow* row,
                    const paneltable::WidgetRow* target, Use use = sprite) {
        const auto key = equipmentPath(path);
        auto [it, added] = sheets.try_emplace(key);
        if (added)
        {
            it->second = { frames, look, row, target, use == background, use == overlay };
            sheetOrder.add(key);
        }
        else
            it->second.frames = juce::jmax(it->second.frames, frames);
    };
    for (const auto& t : tables)
    {
        if (t.background.isNotEmpty())
            note(t.background, 1, Look::byName, nullptr, nullptr, background);
        if (t.tabs.has_value() && t.tabs->face.isNotEmpty())
            note(t.tabs->face, 1, Look::byName, nullptr, nullptr, background);
        for (const auto& w : t.widgets)
        {
            if (w.sprite.isNotEmpty())
            {
                // A later row of a knob's control with a picture of its own is its ring.
                const auto* first = t.findControl(w.index);
                const bool ring = w.follower && first != nullptr && first->sprite != w.sprite
                                  && (w.kind == "knob" || w.kind == "stepped") && lookOf(*first) == Look::knob;
                note(w.sprite, framesOf(w), ring ? Look::ring : lookOf(w), &w, nullptr);
            }
            for (const auto& s : w.sprites)
                note(s, 2, Look::byName, &w, nullptr);
        }
        for (const auto& e : t.enables)
            if (e.overlay.isNotEmpty())
                note(e.overlay, 1, Look::byName, nullptr, t.findControl(e.target), overlay);
    }

    std::map<juce::String, size_t> index;
    for (size_t i = 0; i < entries.size(); ++i)
        index[entries[i].path] = i;

    auto spriteEntry = [&](const juce::String& path) -> const Entry* {
        const auto it = index.find(equipmentPath(path));
        return it == index.end() ? nullptr : &entries[it->second];
    };

    // Sprites first (a background's size and names need their sizes), overlays last
    // (they take the size of the control under them).
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& key : sheetOrder)
        {
            const auto& sheet = sheets.at(key);
            if (sheet.background || (pass == 0) == sheet.overlay)
                continue;
            if (const auto it = index.find(key); it != index.end())
            {
                auto& e = entries[it->second];
                if (e.framesGiven && e.frames != sheet.frames)
                    problems.add(key + ": the list gives " + juce::String(e.frames) + " frames, the tables cut "
                                 + juce::String(sheet.frames));
                e.frames = sheet.frames;
                e.look = sheet.look;
                continue;
            }
            Entry e;
            e.path = key;
            e.scale = key.contains("@2x") ? 2 : 1;
            e.frames = sheet.frames;
            e.look = sheet.look;
            auto size = derivedSpriteSize(sheet);
            if (sheet.overlayTarget != nullptr && sheet.overlayTarget->sprite.isNotEmpty())
                if (const auto* under = spriteEntry(sheet.overlayTarget->sprite))
                    size = { under->width * under->scale / e.scale, under->height * under->scale / e.scale };
            e.width = juce::jmax(1, size.x);
            e.height = juce::jmax(1, size.y);
            index[key] = entries.size();
            entries.push_back(e);
        }

    std::map<juce::String, juce::Point<int>> pixelSizes;
    for (const auto& e : entries)
        pixelSizes[e.path] = { e.width * e.scale, e.height * e.scale };

    for (const auto& t : tables)
    {
        const bool onFace = t.tabs.has_value() && t.tabs->face.isNotEmpty();
        if (t.background.isEmpty() && ! onFace)
            continue;
        const auto key = equipmentPath(onFace ? t.tabs->face : t.background);
        std::vector<juce::Rectangle<float>> widgets;
        std::vector<std::pair<juce::Rectangle<float>, juce::String>> named;
        const auto areas = areasOf(t, pixelSizes);
        for (size_t i = 0; i < t.widgets.size(); ++i)
            if (const auto& area = areas[i])
            {
                const auto& w = t.widgets[i];
                widgets.push_back(*area);
                if (const auto name = nameOf(w, t); name.isNotEmpty())
                    named.emplace_back(*area, name);
            }
        // Widgets of different pages in one place share their spot on the face, which
        // shows the words their names have in common ("DB Left Vol 1" and "DB Right
        // Vol 1": "DB Vol 1").
        for (size_t i = 0; i < named.size(); ++i)
            for (size_t j = named.size() - 1; j > i; --j)
                if (named[j].first == named[i].first)
                {
                    const auto other = juce::StringArray::fromTokens(named[j].second, " ", "");
                    juce::StringArray common;
                    for (const auto& word : juce::StringArray::fromTokens(named[i].second, " ", ""))
                        if (other.contains(word))
                            common.add(word);
                    if (! common.isEmpty())
                        named[i].second = common.joinIntoString(" ");
                    named.erase(named.begin() + (std::ptrdiff_t) j);
                }

        auto it = index.find(key);
        if (it != index.end())
        {
            const auto& known = entries[it->second];
            if (! known.labels.empty() || known.frames != 1)
                continue; // named by an earlier table (or a sheet of one): its names stand
        }
        else
        {
            Entry made;
            made.path = key;
            made.scale = key.contains("@2x") ? 2 : 1;
            if (t.width > 0 && t.height > 0)
            {
                made.width = t.width;
                made.height = t.height;
            }
            else
            {
                // Room for every widget and a name under the lowest.
                juce::Rectangle<float> all;
                for (const auto& r : widgets)
                    all = all.isEmpty() ? r : all.getUnion(r);
                made.width = juce::jmax(120, (int) std::ceil(all.getRight()) + 20);
                made.height = juce::jmax(60, (int) std::ceil(all.getBottom()) + 20 + (int) nameFontHeight);
            }
            it = index.emplace(key, entries.size()).first;
            entries.push_back(made);
        }
        auto& e = entries[it->second];
        // Widgets the panel's own code adds to its table's (the list's widget lines).
        for (const auto& [area, name] : e.handWidgets)
        {
            widgets.push_back(area);
            if (name.isNotEmpty())
                named.emplace_back(area, name);
        }
        // A control whose name a label of the table already shows beside it (in the box
        // it sits in) is not named again.
        named.erase(std::remove_if(named.begin(), named.end(),
                                   [&](const auto& n) {
                                       const auto cluster = clusterOf(n.first, widgets);
                                       for (size_t i = 0; i < t.widgets.size(); ++i)
                                           if (t.widgets[i].role == paneltable::Role::label && areas[i].has_value()
                                               && cluster.intersects(*areas[i]) && labelNames(t.widgets[i].text, n.second))
                                               return true;
                                       return false;
                                   }),
                    named.end());
        e.labels = placeNames({ 0.0f, 0.0f, (float) e.width, (float) e.height }, named, widgets);
    }
}

bool write(const Entry& e, const juce::File& root)
{
    const auto file = root.getChildFile(e.path);
    const int w = e.width * e.scale, h = e.height * e.scale;
    juce::Image sheet(juce::Image::ARGB, w, h * e.frames, true);
    {
        juce::Graphics g(sheet);
        g.addTransform(juce::AffineTransform::scale((float) e.scale));
        for (int i = 0; i < e.frames; ++i)
            drawFrame(g, e, juce::Rectangle<float>(0.0f, (float) (i * e.height), (float) e.width, (float) e.height), i);
        drawNameLabels(g, e.labels);
    }

    if (! file.getParentDirectory().createDirectory())
        return false;
    const bool jpeg = file.hasFileExtension("jpg;jpeg");
    juce::TemporaryFile temp(file);
    {
        juce::FileOutputStream out(temp.getFile());
        if (! out.openedOk())
            return false;
        bool ok = false;
        if (jpeg)
        {
            juce::JPEGImageFormat format;
            format.setQuality(0.9f);
            ok = format.writeImageToStream(sheet.convertedToFormat(juce::Image::RGB), out);
        }
        else
            ok = juce::PNGImageFormat().writeImageToStream(sheet, out);
        out.flush();
        if (! ok || out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
}

int main(int argc, char** argv)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::map<juce::String, juce::String> options;
    bool argumentsOk = argc >= 3 && (argc - 3) % 2 == 0;
    for (int i = 3; argumentsOk && i + 1 < argc; i += 2)
    {
        const juce::String option(argv[i]);
        argumentsOk = (option == "--tables" || option == "--names") && options.count(option) == 0;
        options[option] = juce::String::fromUTF8(argv[i + 1]);
    }
    if (! argumentsOk)
    {
        std::cerr << "usage: make_standin_art <list file> <output folder> [--tables <joined tables>] [--names <file>]\n";
        return 2;
    }

    const auto listFile = cwd.getChildFile(juce::String::fromUTF8(argv[1]));
    const auto root = cwd.getChildFile(juce::String::fromUTF8(argv[2]));
    if (! listFile.existsAsFile())
    {
        std::cerr << "list file not found: " << listFile.getFullPathName() << "\n";
        return 2;
    }
    juce::String tablesText;
    if (options.count("--tables") != 0)
    {
        const auto tablesFile = cwd.getChildFile(options["--tables"]);
        if (! tablesFile.existsAsFile())
        {
            std::cerr << "tables file not found: " << tablesFile.getFullPathName() << "\n";
            return 2;
        }
        tablesText = tablesFile.loadFileAsString();
    }
    else
        tablesText = juce::String::fromUTF8((const char*) pwart::standinTablesData, (int) pwart::standinTablesDataSize);

    juce::StringArray lines;
    listFile.readLines(lines);
    int failures = 0, written = 0;
    std::vector<Entry> entries;
    int lastPicture = -1; // the entry "widget" lines belong to (none after a bad line)
    for (int n = 0; n < lines.size(); ++n)
    {
        const auto line = lines[n].upToFirstOccurrenceOf("#", false, false).trim();
        if (line.isEmpty())
            continue;
        juce::StringArray parts;
        parts.addTokens(line, " \t", "");
        parts.removeEmptyStrings();

        if (parts[0] == "widget")
        {
            // "widget <x> <y> <w> <h> [name]": a widget on the picture of the line above.
            bool ok = lastPicture >= 0 && parts.size() >= 5;
            for (int i = 1; i < 5 && ok; ++i)
                ok = parts[i].containsOnly("0123456789") && parts[i].length() <= 5;
            if (ok && parts[3].getIntValue() > 0 && parts[4].getIntValue() > 0)
            {
                juce::StringArray name(parts);
                name.removeRange(0, 5);
                entries[(size_t) lastPicture].handWidgets.emplace_back(
                    juce::Rectangle<float>((float) parts[1].getIntValue(), (float) parts[2].getIntValue(),
                                           (float) parts[3].getIntValue(), (float) parts[4].getIntValue()),
                    name.joinIntoString(" "));
            }
            else
            {
                std::cerr << listFile.getFileName() << ":" << (n + 1)
                          << ": expected 'widget <x> <y> <width> <height> [name]' below a picture: " << line << "\n";
                ++failures;
            }
            continue;
        }

        Entry e;
        e.path = parts[0];
        // An optional fourth column gives the frame count of a sheet whose name does
        // not carry it ("ua1176_button_stack.png 40 26 2").
        const bool numbers = (parts.size() == 3 || parts.size() == 4) && parts[1].containsOnly("0123456789")
                             && parts[2].containsOnly("0123456789")
                             && (parts.size() == 3 || (parts[3].containsOnly("0123456789") && parts[3].length() <= 4
                                                       && parts[3].getIntValue() >= 1));
        e.width = parts[1].getIntValue();
        e.height = parts[2].getIntValue();
        // Paths stay inside the output folder.
        const bool pathOk = e.path.isNotEmpty() && ! e.path.startsWithChar('/') && ! e.path.contains("..")
                            && ! e.path.containsChar('\\');
        if (! numbers || ! pathOk || e.width <= 0 || e.height <= 0 || e.width > 8192 || e.height > 8192)
        {
            std::cerr << listFile.getFileName() << ":" << (n + 1) << ": expected '<path> <width> <height> [frames]': "
                      << line << "\n";
            ++failures;
            lastPicture = -1;
            continue;
        }
        e.framesGiven = parts.size() == 4;
        e.frames = e.framesGiven ? parts[3].getIntValue() : framesFromName(e.path);
        e.scale = e.path.contains("@2x") ? 2 : 1;
        lastPicture = (int) entries.size();
        entries.push_back(e);
    }

    const auto tables = paneltable::parseSet(tablesText);
    for (const auto& error : tables.errors)
        std::cerr << error << "\n";
    failures += tables.errors.size();
    juce::StringArray problems;
    applyTables(tables.tables, entries, problems);
    for (const auto& p : problems)
        std::cerr << p << "\n";
    failures += problems.size();

    // Faces that panels lay out in their own code: the names the list places on them.
    for (auto& e : entries)
        if (e.labels.empty() && ! e.handWidgets.empty())
        {
            std::vector<juce::Rectangle<float>> widgets;
            std::vector<std::pair<juce::Rectangle<float>, juce::String>> named;
            for (const auto& [area, name] : e.handWidgets)
            {
                widgets.push_back(area);
                if (name.isNotEmpty())
                    named.emplace_back(area, name);
            }
            e.labels = placeNames({ 0.0f, 0.0f, (float) e.width, (float) e.height }, named, widgets);
        }

    for (const auto& e : entries)
    {
        if ((juce::int64) e.height * e.scale * e.frames > 65536)
        {
            std::cerr << "sheet too tall: " << e.path << " (" << e.frames << " frames of " << e.height << ")\n";
            ++failures;
            continue;
        }
        if (write(e, root))
            ++written;
        else
        {
            std::cerr << "could not write " << root.getChildFile(e.path).getFullPathName() << "\n";
            ++failures;
        }
    }

    if (options.count("--names") != 0)
    {
        juce::String listing;
        for (const auto& e : entries)
            for (const auto& l : e.labels)
                listing << e.path << "\t" << l.area.getX() << " " << l.area.getY() << " " << l.area.getWidth() << " "
                        << l.area.getHeight() << "\t" << l.lines.joinIntoString(" ") << "\n";
        const auto namesFile = cwd.getChildFile(options["--names"]);
        if (! namesFile.getParentDirectory().createDirectory() || ! namesFile.replaceWithText(listing))
        {
            std::cerr << "could not write " << namesFile.getFullPathName() << "\n";
            ++failures;
        }
    }

    std::cout << written << " pictures written to " << root.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}
