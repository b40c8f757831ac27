/*
 * Draws a lane and turns clicks, drags, drops and typed gain into callbacks that carry the lane's
 * index. The lane changes its own mute, solo and gain first and then calls back, while seeking,
 * ranges, arming and dropped files are left to the callbacks. Painting and hit testing both take
 * the control rectangles from layoutControls, so what is seen and what reacts stay in step. Peaks
 * are fetched through requestPeaks: setFile empties them and asks at once, and loadPeaks can be
 * repeated while they are still empty. The overlay at the end covers the seams between
 * neighbouring lanes of one file.
 */
#include "ChannelComp.h"

#include "PathConstants.h"

#include <cmath>
#include <limits>

namespace
{
const juce::Colour amber(0xfffdc714);
const juce::Colour lightGreen(0xff90ee90);

juce::Colour white(float alpha)
{
    return juce::Colours::white.withAlpha(alpha);
}
} // namespace

//==============================================================================
void drawPeaks(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<PeakPair>& peaks, juce::Colour colour,
               float lengthFraction, float startFraction)
{
    const juce::int64 n = (juce::int64) peaks.size();
    // Infinite or NaN fractions are refused here, before they reach the integer conversions below.
    if (n == 0 || ! std::isfinite(lengthFraction) || ! std::isfinite(startFraction))
        return;

    const float pw = (float) area.getWidth() * lengthFraction;
    const double startOffset = (double) area.getWidth() * (double) startFraction;
    // Less than one column draws nothing. The bound on the offset keeps the cast to int in range
    // and leaves room for adding the area's x.
    if (! (pw >= 1.0f) || std::abs(startOffset) > (double) std::numeric_limits<int>::max() / 2)
        return;
    const int x0 = area.getX() + (int) startOffset;
    const float half = (float) area.getHeight() * 0.5f;
    const float mid = (float) area.getY() + half;
    g.setColour(colour.withAlpha((juce::uint8) 230));

    // Only the columns that can reach the clip are walked: a file far wider than the
    // lane costs no more than the lane.
    const auto clip = g.getClipBounds();
    const double columns = (double) pw;
    // Columns count from x0. With x0 = 64 and a clip that starts at x = 100 the walk begins at
    // column 36; the end is the clip's right edge or the last whole column, whichever comes first.
    const juce::int64 first = juce::jmax((juce::int64) 0, (juce::int64) clip.getX() - x0);
    const juce::int64 last = juce::jmin((juce::int64) std::floor(columns) - 1, (juce::int64) clip.getRight() - x0);
    for (juce::int64 i = first; i <= last; ++i)
    {
        // Each column shows a single peak. With 1000 peaks over 400 columns, column 10 takes peak
        // 25; with fewer peaks than columns, neighbouring columns repeat one. The check after it
        // keeps rounding from reaching index n.
        juce::int64 j = (juce::int64) ((double) (i * n) / columns);
        if (j >= n)
            j = n - 1;
        const auto& p = peaks[(size_t) j];
        // The y axis points down, so the maximum gives the upper edge. In an area 100 high at y =
        // 0, a maximum of 0.5 lands at 50 - 25 = 25.
        float top = mid - half * p.max;
        float bottom = mid - half * p.min;
        // Silence keeps a visible line one pixel high: with the middle at 50, a peak of 0/0 is
        // drawn from 49.5 to 50.5.
        if (bottom - top < 1.0f)
        {
            const float m = (top + bottom) * 0.5f;
            top = m - 0.5f;
            bottom = m + 0.5f;
        }
        // Peaks that are NaN fail this comparison, so their columns are left out.
        if (bottom > top)
            g.fillRect(juce::Rectangle<float>((float) (x0 + i), top, 1.0f, bottom - top));
    }
}

//==============================================================================
ChannelComp::ChannelComp(int number) : laneNumber(number)
{
    channelLabel.setText("Ch" + juce::String(laneNumber), juce::dontSendNotification);
    channelLabel.setFont(juce::Font(13.0f));
    channelLabel.setColour(juce::Label::textColourId, lightGreen);
    channelLabel.setJustificationType(juce::Justification::centredRight);
    // Clicks on the label pass through to the lane beneath.
    channelLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(channelLabel);

    gainLabel.setFont(juce::Font(11.0f));
    gainLabel.setColour(juce::Label::textColourId, white(0.85f));
    gainLabel.setColour(juce::Label::textWhenEditingColourId, juce::Colours::white);
    gainLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    gainLabel.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    gainLabel.setColour(juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    gainLabel.setColour(juce::TextEditor::highlightColourId, juce::Colour(0x66fdc714));
    gainLabel.setJustificationType(juce::Justification::centred);
    // One click opens the editor, and losing the focus keeps the typed text instead of discarding
    // it.
    gainLabel.setEditable(true, false, false);
    gainLabel.setMinimumHorizontalScale(1.0f);
    gainLabel.setText(juce::String(gainDb, 1), juce::dontSendNotification);
    gainLabel.onTextChange = [this] { gainTyped(); };
    addAndMakeVisible(gainLabel);
}

ChannelComp::~ChannelComp() = default;

//==============================================================================
bool ChannelComp::stripFits() const
{
    // The left 64 pixels hold the arm circle and the label, and the bottom pixel row stays free.
    // The strip takes 70 of the W pixels, so the limit of 94 leaves the waveform at least 24.
    const int W = juce::jmax(0, getWidth() - 64), H = juce::jmax(0, getHeight() - 1);
    return W >= 94 && H > 0;
}

bool ChannelComp::stripExists() const
{
    return hasContent() && stripFits();
}

// In a lane 400 wide and 81 high, W is 336 and H is 80. The waveform is 266 wide with the strip
// and 336 without it.
juce::Rectangle<int> ChannelComp::getWaveformArea() const
{
    const int W = juce::jmax(0, getWidth() - 64), H = juce::jmax(0, getHeight() - 1);
    return { 64, 0, stripExists() ? W - 70 : W, H };
}

// Depends on the size alone, not on the content, so loading or clearing a file does not shift the
// time under a given x.
juce::Rectangle<int> ChannelComp::getTimeLineArea() const
{
    const int W = juce::jmax(0, getWidth() - 64), H = juce::jmax(0, getHeight() - 1);
    return { 64, 0, stripFits() ? W - 70 : W, H };
}

void ChannelComp::layoutControls(juce::Rectangle<int>& mute, juce::Rectangle<int>& solo, juce::Rectangle<int>& knob,
                                 juce::Rectangle<int>& gain) const
{
    // Empty rectangles mean that there are no controls. Callers rely on this: an empty rectangle
    // contains no point, so no click can hit it.
    mute = solo = knob = gain = {};
    const int W = juce::jmax(0, getWidth() - 64), H = juce::jmax(0, getHeight() - 1);
    if (! hasContent() || W < 94 || H < 1 || ! showControls)
        return;
    const int half = H / 2;
    // The button side follows the lane height between 9 and 15 pixels. With W = 336 and H = 80,
    // half is 40 and the side is 15, which puts mute at (340, 12) and solo at (340, 52).
    const int b = juce::jlimit(9, 15, half - 3);
    const int bx = W + 4;
    mute = { bx, (half - b) / 2, b, b };
    solo = { bx, half + (half - b) / 2, b, b };
    const int kx = bx + b + 6;
    // What remains beside the buttons, up to 3 pixels before the lane's right edge. In the same
    // example kx is 361 and avail 36, so the knob is 36 wide, since half - 2 = 38 would be too
    // much.
    const int avail = juce::jmax(1, W - kx + 61);
    const int k = juce::jmax(8, juce::jmin(half - 2, avail));
    knob = { kx + (avail - k) / 2, (half - k) / 2 + 2, k, k };
    gain = { kx - 2, half - 2, avail + 3, half + 4 };
}

// The gain label is a child component with bounds of its own, so this must run after a change of
// size or content. Mute, solo and knob need no such step, because they are worked out anew for
// each paint and click.
void ChannelComp::updateLayout()
{
    juce::Rectangle<int> mute, solo, knob, gain;
    layoutControls(mute, solo, knob, gain);
    const bool show = gain.getWidth() >= 1 && gain.getHeight() >= 1;
    gainLabel.setVisible(show);
    if (show)
        gainLabel.setBounds(gain);
}

void ChannelComp::resized()
{
    // Lies between the arm column, which ends at 24, and the waveform, which starts at 64.
    channelLabel.setBounds(24, 0, 37, getHeight() - 1);
    updateLayout();
}

//==============================================================================
void ChannelComp::setFile(const String& path, int channel, juce::Colour colour, bool showName)
{
    filePath = path;
    showFileName = showName;
    fileChannel = channel;
    waveColour = colour;
    fileColour = colour;
    // Must come before loadPeaks, which returns at once while old peaks are present. Path and
    // channel are set above for the same reason: loadPeaks reads both.
    peaks.clear();
    updateLayout();
    repaint();
    loadPeaks();
}

// Drops the file only; source name, mute, solo and gain keep their values.
void ChannelComp::clearFile()
{
    peaks.clear();
    filePath.clear();
    fileLength = 1.0f;
    updateLayout();
    repaint();
}

void ChannelComp::setSourceName(const String& name, bool offline)
{
    // Repeated calls with the same values cost no layout and no repaint.
    if (name == sourceName && offline == sourceOffline)
        return;
    sourceName = name;
    sourceOffline = offline;
    updateLayout();
    repaint();
}

// Clamps to -20..20 dB and updates the display without calling onGainChanged. Code that acts for
// the user calls it separately, so a gain set from outside is not reported back.
void ChannelComp::setGainDb(float dB)
{
    const float v = juce::jlimit(-20.0f, 20.0f, dB);
    if (v == gainDb)
        return;
    gainDb = v;
    // Without a notification, as otherwise the label would call gainTyped, which calls this method
    // again.
    gainLabel.setText(juce::String(gainDb, 1), juce::dontSendNotification);
    repaint();
}

// Does nothing once peaks are present, so it can be called repeatedly until they arrive. Until
// then paint shows the "calculating" text.
void ChannelComp::loadPeaks()
{
    if (filePath.isEmpty() || ! peaks.empty() || ! requestPeaks)
        return;
    auto all = requestPeaks(filePath);
    // Covers an empty result as well as a channel the file does not have: channel 1 needs at least
    // two entries.
    if ((int) all.size() <= fileChannel || fileChannel < 0)
        return;
    peaks = std::move(all[(size_t) fileChannel]);
    waveColour = fileColour;
    repaint();
}

// Keeps only digits, dots and signs, rounds to tenths and clamps. "3.25 dB" becomes 3.3, "-30"
// becomes -20, and text without a number gives 0.
float ChannelComp::parseTypedGain(const String& text)
{
    const auto kept = text.retainCharacters("0123456789.+-");
    const double v = kept.getDoubleValue();
    const double rounded = std::round(v * 10.0) / 10.0;
    return (float) juce::jlimit(-20.0, 20.0, std::isfinite(rounded) ? rounded : 0.0);
}

void ChannelComp::gainTyped()
{
    const float v = parseTypedGain(gainLabel.getText());
    setGainDb(v);
    // Written again because setGainDb returns early for an unchanged value. At 3.0 dB, typing "3
    // dB" would otherwise leave that text in the label.
    gainLabel.setText(juce::String(gainDb, 1), juce::dontSendNotification);
    if (onGainChanged)
        onGainChanged(index());
}

//==============================================================================
void ChannelComp::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int W = juce::jmax(0, w - 64), H = juce::jmax(0, getHeight() - 1);
    const auto wave = getWaveformArea();
    const int Wp = wave.getWidth();

    g.setColour(juce::Colours::black);
    g.fillRect(wave);
    g.setColour(juce::Colour(0xff484848).withAlpha(0.6f));
    g.drawRect(wave.toFloat(), 1.0f);

    if (! peaks.empty())
        drawPeaks(g, wave, peaks, waveColour, fileLength, fileStart);

    // The file's left edge and width in pixels. With Wp = 266, a start of 0.25 and a length of 0.5
    // give fx = 64 + 66 = 130 and fw = 133.
    const int fx = 64 + (int) ((float) Wp * fileStart);
    const int fw = juce::jmax(0, (int) ((float) Wp * fileLength));

    if (filePath.isNotEmpty() && showFileName)
    {
        // A path that ends in a slash leaves nothing after it, so the whole path is shown instead.
        auto name = filePath.fromLastOccurrenceOf("/", false, false);
        if (name.isEmpty())
            name = filePath;
        g.setColour(white(0.8f));
        g.setFont(juce::Font(12.0f));
        g.drawText(name, fx + 4, 2, juce::jmax(0, fw - 8), juce::jmax(0, H - 4), juce::Justification::topLeft, true);
    }

    const juce::Rectangle<int> status(68, 2, juce::jmax(0, Wp - 8), juce::jmax(0, H - 4));
    // While a file waits for its peaks, this text takes the place of the source name. Once they
    // are there, the name is drawn over the waveform.
    if (filePath.isNotEmpty() && peaks.empty())
    {
        g.setColour(white(0.45f));
        g.setFont(juce::Font(12.0f));
        g.drawText("calculating peaks...", status, juce::Justification::centred, true);
    }
    else if (sourceName.isNotEmpty())
    {
        g.setColour(white(sourceOffline ? 0.35f : 0.85f));
        g.setFont(juce::Font(14.0f));
        g.drawText(sourceName, status, juce::Justification::centred, true);
    }

    // A running upload hides an earlier problem text. Both are left-aligned in the same box as the
    // centred text above.
    if (uploadName.isNotEmpty())
    {
        g.setColour(amber.withAlpha(0.9f));
        g.setFont(juce::Font(12.0f));
        g.drawText("Uploading " + uploadName + "...", status, juce::Justification::centredLeft, true);
    }
    else if (uploadProblem.isNotEmpty())
    {
        g.setColour(juce::Colour(0xFFFF6060));
        g.setFont(juce::Font(12.0f));
        g.drawText(uploadProblem, status, juce::Justification::centredLeft, true);
    }

    if (dragOver)
    {
        g.setColour(white(0.15f));
        g.fillRect(wave);
    }

    // Thin lines mark the first and last pixel column of the file, which need not fill the lane.
    if (! peaks.empty() && H > 0)
    {
        g.setColour(juce::Colour(0xff464646));
        g.fillRect(fx, 0, 1, H);
        g.fillRect(fx + fw - 1, 0, 1, H);
    }

    // The arm circle.
    {
        const int c = juce::jmin(w, 24);
        // In a lane with H = 80 the 24 pixel column decides: 24 - 12 gives a circle of 12. Very
        // low lanes still get 8.
        const int d = juce::jmax(8, juce::jmin(H, c) - 12);
        const juce::Rectangle<float> box((float) (c / 2 - d / 2), (float) (H / 2 - d / 2), (float) d, (float) d);
        g.setColour(white(armable ? 0.6f : 0.2f));
        g.drawEllipse(box, 1.5f);
        const float inner = (float) juce::jmax(0, d - 3);
        const juce::Rectangle<float> fill(box.getX() + 1.5f, box.getY() + 1.5f, inner, inner);
        // A lane that cannot be armed shows a black centre even if its armed flag is set.
        if (armable)
            g.setColour((armed ? juce::Colours::red : juce::Colours::black).withAlpha(0.85f));
        else
            g.setColour(juce::Colours::black);
        g.fillEllipse(fill);
    }

    if (! hasContent())
        return;

    // The strip's background depends on content and size but not on showControls, so it can appear
    // with no controls on it.
    if (W >= 94 && H > 0)
    {
        g.setColour(juce::Colours::black.withAlpha(0.7f));
        g.fillRect(W - 6, 0, 70, H);
        g.setColour(white(0.12f));
        g.fillRect(W - 6, 0, 1, H);
    }

    juce::Rectangle<int> mute, solo, knob, gain;
    layoutControls(mute, solo, knob, gain);
    // layoutControls sets all four rectangles or none, so testing one is enough.
    if (knob.isEmpty())
        return;

    g.setColour(muted ? juce::Colours::red.withAlpha(0.85f) : white(0.3f));
    g.fillRoundedRectangle(mute.toFloat(), 2.0f);
    // Marks a lane that is silent because of a solo rather than its own mute; a muted lane already
    // has the full red button.
    if (soloSilenced && ! muted)
    {
        g.setColour(juce::Colours::red.withAlpha(0.9f));
        g.drawRoundedRectangle(juce::Rectangle<float>((float) mute.getX() + 0.5f, (float) mute.getY() + 0.5f,
                                                      (float) juce::jmax(0, mute.getWidth() - 1),
                                                      (float) juce::jmax(0, mute.getHeight() - 1)),
                               2.0f, 1.2f);
    }
    g.setColour(white(muted ? 0.95f : 0.55f));
    g.setFont(juce::Font((float) juce::jmin(mute.getHeight(), 11)));
    g.drawText("M", mute, juce::Justification::centred, false);

    g.setColour(soloed ? amber.withAlpha(0.9f) : white(0.3f));
    g.fillRoundedRectangle(solo.toFloat(), 2.0f);
    g.setColour(soloed ? juce::Colours::black.withAlpha(0.9f) : white(0.55f));
    g.setFont(juce::Font((float) juce::jmin(solo.getHeight(), 11)));
    g.drawText("S", solo, juce::Justification::centred, false);

    const int cx = knob.getX() + knob.getWidth() / 2, cy = knob.getY() + knob.getHeight() / 2;
    const float r = (float) knob.getWidth() * 0.5f - 1.5f;
    g.setColour(white(0.5f));
    g.drawEllipse((float) knob.getX() + 1.0f, (float) knob.getY() + 1.0f, (float) juce::jmax(0, knob.getWidth() - 2),
                  (float) juce::jmax(0, knob.getHeight() - 2), 1.2f);
    // Maps -20..20 dB to -135..135 degrees, clockwise from the top, then to radians. 0 dB points
    // straight up and 6 dB gives 26 / 40 * 270 - 135 = 40.5 degrees.
    const float a = ((gainDb + 20.0f) / 40.0f * 270.0f - 135.0f) * 0.017453292f;
    g.setColour(gainDb == 0.0f ? white(0.9f) : amber.withAlpha(0.9f));
    g.drawLine((float) cx, (float) cy, (float) cx + r * std::sin(a), (float) cy - r * std::cos(a), 1.6f);
}

//==============================================================================
float ChannelComp::waveformPosition(int x) const
{
    // Not the waveform area: an empty lane draws its black area over the control
    // strip's place too, yet its x means the same time as on the lanes with files.
    const auto line = getTimeLineArea();
    // In a lane 400 wide the line runs from 64 over 266 pixels, so x = 197 gives 0.5. Positions
    // left or right of it are clamped to 0 or 1, and the minimum width of 1 avoids a division by
    // zero.
    return juce::jlimit(0.0f, 1.0f, (float) (x - line.getX()) / (float) juce::jmax(line.getWidth(), 1));
}

void ChannelComp::mouseDown(const juce::MouseEvent& e)
{
    // The context menu opens on mouse up, so a right click must not seek or start a drag here.
    if (e.mods.isPopupMenu())
        return;
    const int x = e.x, y = e.y;
    const int H = juce::jmax(0, getHeight() - 1);
    // The whole 24 pixel column reacts, not just the circle. If the lane cannot be armed, the
    // click goes on to the seek below and gives position 0.
    if (armable && x >= 0 && x < juce::jmin(getWidth(), 24) && y >= 0 && y < H)
    {
        if (onArmClicked)
            onArmClicked(index());
        return;
    }
    if (hasContent())
    {
        juce::Rectangle<int> mute, solo, knob, gain;
        layoutControls(mute, solo, knob, gain);
        const juce::Point<int> p(x, y);
        if (mute.contains(p))
        {
            // Switched before the callback, so the callback already finds the new state in the
            // lane.
            muted = ! muted;
            repaint();
            if (onMuteClicked)
                onMuteClicked(index());
            return;
        }
        if (solo.contains(p))
        {
            soloed = ! soloed;
            repaint();
            if (onSoloClicked)
                onSoloClicked(index());
            return;
        }
        if (knob.contains(p))
        {
            // Returns without seeking. Height and gain at the press are kept as the fixed
            // reference for mouseDrag.
            gainDragging = true;
            gainDragStartY = y;
            gainDragStartDb = gainDb;
            return;
        }
    }
    // The press seeks right away, even if a drag follows. downPos stays the fixed end of a range,
    // and downX serves the pixel threshold.
    downPos = waveformPosition(x);
    downX = x;
    rangeDragging = false;
    if (onSeek)
        onSeek(downPos);
}

void ChannelComp::mouseDrag(const juce::MouseEvent& e)
{
    if (gainDragging)
    {
        // Computed from the values at the press and not step by step, so returning to the start
        // height restores the gain. Moving up 25 pixels adds 10 dB.
        setGainDb(gainDragStartDb + (float) (gainDragStartY - e.y) * 0.4f);
        if (onGainChanged)
            onGainChanged(index());
        return;
    }
    if (laneDragging || e.mods.isPopupMenu())
        return;

    if (! rangeDragging && filePath.isNotEmpty())
    {
        const int dx = juce::roundToInt((float) e.getDistanceFromDragStartX());
        const int dy = juce::roundToInt((float) e.getDistanceFromDragStartY());
        // A mostly vertical move picks up the lane: 10 down and 4 across does, 10 down and 12
        // across starts a range. Once a range has begun, the drag can no longer turn into this.
        if (std::abs(dy) > 8 && std::abs(dy) > std::abs(dx))
        {
            auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
            if (container == nullptr)
                return;
            // Makes later drag events do nothing and keeps mouseUp from setting a range.
            laneDragging = true;
            auto image = createComponentSnapshot(getLocalBounds(), true, 1.0f);
            image.multiplyAllAlphas(0.6f);
            container->startDragging("lane://" + juce::String(index()), this, juce::ScaledImage(image, 1.0), false);
            return;
        }
    }

    // Moves of up to 5 pixels count as a click. The smaller position is passed first, so dragging
    // to the left also gives an ordered range.
    if (std::abs(e.x - downX) > 5)
    {
        rangeDragging = true;
        const float p = waveformPosition(e.x);
        if (onRangeDrag)
            onRangeDrag(juce::jmin(p, downPos), juce::jmax(p, downPos));
    }
}

void ChannelComp::mouseUp(const juce::MouseEvent& e)
{
    // Gain and lane drags end here first, so that releasing them neither opens the menu nor sets a
    // range.
    if (gainDragging)
    {
        gainDragging = false;
        return;
    }
    if (laneDragging)
    {
        laneDragging = false;
        rangeDragging = false;
        return;
    }
    if (e.mods.isPopupMenu())
    {
        if (hasContent())
        {
            juce::PopupMenu menu;
            menu.addItem(1, "Clear");
            // The menu answers later, when the lane may already be gone; the weak reference is
            // then null. Dismissing the menu gives id 0, which does nothing.
            juce::WeakReference<ChannelComp> self(this);
            menu.showMenuAsync(juce::PopupMenu::Options().withMousePosition().withParentComponent(findParentEditor(this)),
                               [self](int id) {
                                   if (auto* lane = self.get(); lane != nullptr && id == 1 && lane->onClear)
                                       lane->onClear(lane->index());
                               });
        }
    }
    else if (rangeDragging && onRangeSet)
    {
        // Takes the release position, which can differ from the last one reported to onRangeDrag.
        const float p = waveformPosition(e.x);
        onRangeSet(juce::jmin(p, downPos), juce::jmax(p, downPos));
    }
    rangeDragging = false;
}

void ChannelComp::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (! hasContent())
        return;
    juce::Rectangle<int> mute, solo, knob, gain;
    layoutControls(mute, solo, knob, gain);
    // Only the knob reacts to a double click, going back to 0 dB.
    if (! knob.contains(e.getPosition()))
        return;
    setGainDb(0.0f);
    if (onGainChanged)
        onGainChanged(index());
}

//==============================================================================
bool ChannelComp::isInterestedInDragSource(const SourceDetails& details)
{
    // A description is either an array of URIs or one string; an empty one of either kind is
    // refused.
    if (auto* list = details.description.getArray())
        return ! list->isEmpty();
    return details.description.toString().isNotEmpty();
}

void ChannelComp::itemDragEnter(const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void ChannelComp::itemDragExit(const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void ChannelComp::itemDropped(const SourceDetails& details)
{
    // A drop ends the hover too, so the tint is removed here as well as in itemDragExit.
    dragOver = false;
    repaint();
    if (auto* list = details.description.getArray())
    {
        juce::StringArray uris;
        for (const auto& v : *list)
            uris.add(v.toString());
        if (onUrisDropped && ! uris.isEmpty())
        {
            // Several URIs go out in one call, and the return keeps the single-URI callback from
            // firing as well.
            onUrisDropped(index(), uris);
            return;
        }
    }
    if (onUriDropped)
        onUriDropped(index(), details.description.toString());
}

bool ChannelComp::isAudioFileOrFolder(const String& path)
{
    // Tested first because juce::File expects an absolute path. Folders are accepted without a
    // look at their content.
    if (! juce::File::isAbsolutePath(path))
        return false;
    const juce::File f(path);
    return f.hasFileExtension("wav;aif;aiff") || f.isDirectory();
}

bool ChannelComp::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (! onFilesDropped)
        return false;
    // One usable entry is enough to accept the drag; filesDropped sorts out the rest.
    for (const auto& f : files)
        if (isAudioFileOrFolder(f))
            return true;
    return false;
}

void ChannelComp::fileDragEnter(const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void ChannelComp::fileDragExit(const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void ChannelComp::filesDropped(const juce::StringArray& files, int, int)
{
    dragOver = false;
    repaint();
    juce::StringArray kept;
    // Of "/x/a.wav" and an ordinary file "/x/b.txt", only the first is passed on. If nothing is
    // left, the callback is not called.
    for (const auto& f : files)
        if (isAudioFileOrFolder(f))
            kept.add(f);
    if (! kept.isEmpty() && onFilesDropped)
        onFilesDropped(index(), kept);
}

//==============================================================================
GapOverlay::GapOverlay(const std::vector<std::unique_ptr<ChannelComp>>* l) : lanes(l)
{
    // The overlay only paints, so clicks must reach the lanes below it.
    setInterceptsMouseClicks(false, false);
}

void GapOverlay::paint(juce::Graphics& g)
{
    if (lanes == nullptr)
        return;
    g.setColour(juce::Colours::black);
    // Writing i + 1 < size avoids the wrap-around that size - 1 would have with no lanes. The
    // second bound stops after the pair of lanes 14 and 15, counted from 0.
    for (size_t i = 0; i + 1 < lanes->size() && i < 15; ++i)
    {
        const auto& a = *(*lanes)[i];
        const auto& b = *(*lanes)[i + 1];
        // Two empty lanes also have equal paths, so the empty case is excluded first.
        if (a.filePath.isEmpty() || a.filePath != b.filePath)
            continue;
        const auto r = a.getBounds();
        // Covers three rows from the waveform area on: for a lane 81 high at y = 0 these are 79,
        // 80 and 81, the last belonging to the next lane if it follows directly. The bounds are
        // relative to the lanes' parent, so the overlay needs the same origin.
        g.fillRect(r.getX() + 64, r.getY() + r.getHeight() - 2, r.getWidth() - 65, 3);
    }
}

//==============================================================================
ArmCircleButton::ArmCircleButton(const juce::String& name) : juce::Button(name) {}

// Changes the display only and calls nothing back.
void ArmCircleButton::setArmed(bool shouldBeArmed)
{
    if (armed == shouldBeArmed)
        return;
    armed = shouldBeArmed;
    repaint();
}

void ArmCircleButton::paintButton(juce::Graphics& g, bool, bool)
{
    const int w = getWidth(), h = getHeight();
    // Same proportions as the arm circle of a lane: a 30 by 30 button gets a ring of 18 at (6, 6)
    // with a centre of 15.
    const int d = juce::jmax(8, juce::jmin(w, h) - 12);
    const juce::Rectangle<float> box((float) (w / 2 - d / 2), (float) (h / 2 - d / 2), (float) d, (float) d);
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    g.drawEllipse(box, 1.5f);
    const float inner = (float) juce::jmax(0, d - 3);
    g.setColour((armed ? juce::Colours::red : juce::Colours::black).withAlpha(0.85f));
    g.fillEllipse(box.getX() + 1.5f, box.getY() + 1.5f, inner, inner);
}
