// Writes stand-in pictures for the editor and the equipment panels from a list of
// names and sizes, so every panel can be looked at and tested before the real
// artwork exists. See tools/standin_art.txt for the list format.
//
//   make_standin_art <list file> <output folder>
//
// Exit code 0 when every picture was written, 1 on a bad list line or a write
// failure (each reported on stderr), 2 on wrong arguments.
#include <juce_gui_basics/juce_gui_basics.h>

#include "EmbeddedFonts.h"

#include <iostream>

namespace
{
struct Entry
{
    juce::String path;
    int width = 0, height = 0; // one frame, in points
    int frames = 1;
    int scale = 1;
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
    const auto area = r.reduced(r.getWidth() * 0.08f);
    g.setColour(juce::Colour(0xff1c1c1c));
    g.fillEllipse(area);
    g.setColour(juce::Colour(0xff5a5a5a));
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
            g.setColour(juce::Colour(0xff1c1c1c));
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
    // Meters with many frames are needle gauges; other many-frame sheets that are not
    // switches, buttons, lamps or lamp rows are knobs, whatever their names say.
    const bool meter = name.contains("meter") || name.contains("needle");
    if (meter && e.frames >= 40)
        return drawGauge(g, r, position);
    if (name.contains("knob")
        || (! meter && e.frames >= 4 && ! name.contains("switch") && ! name.contains("button")
            && ! name.contains("led") && ! name.contains("stack")))
        return drawKnob(g, r, position);

    if (e.frames > 1)
    {
        // Switches, lamps, meters: a lamp that brightens and a bar that fills.
        g.setColour(juce::Colour(0xff202020));
        g.fillRoundedRectangle(r.reduced(1.0f), 3.0f);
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

    // Backgrounds and panels: a dark gradient with a faint grid. No text: the editor and
    // the panels draw their own labels over these pictures. A small triangle in the top
    // left corner marks the picture as a stand-in.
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
    if (argc != 3)
    {
        std::cerr << "usage: make_standin_art <list file> <output folder>\n";
        return 2;
    }

    const auto listFile = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[2]));
    if (! listFile.existsAsFile())
    {
        std::cerr << "list file not found: " << listFile.getFullPathName() << "\n";
        return 2;
    }

    juce::StringArray lines;
    listFile.readLines(lines);
    int failures = 0, written = 0;
    for (int n = 0; n < lines.size(); ++n)
    {
        const auto line = lines[n].upToFirstOccurrenceOf("#", false, false).trim();
        if (line.isEmpty())
            continue;
        juce::StringArray parts;
        parts.addTokens(line, " \t", "");
        parts.removeEmptyStrings();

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
            continue;
        }
        e.frames = parts.size() == 4 ? parts[3].getIntValue() : framesFromName(e.path);
        e.scale = e.path.contains("@2x") ? 2 : 1;
        if ((juce::int64) e.height * e.scale * e.frames > 65536)
        {
            std::cerr << listFile.getFileName() << ":" << (n + 1) << ": sheet too tall: " << line << "\n";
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

    std::cout << written << " pictures written to " << root.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}
