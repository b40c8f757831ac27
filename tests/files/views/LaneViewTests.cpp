// The source lanes, their waveform drawing, the playhead strip, the overlay that joins
// a stereo file's two lanes and the arm-all button, painted into images.
#include "ChannelComp.h"
#include "PlayheadComp.h"
#include "TestEnv.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Renders without a window or message loop. The image starts cleared, so a pixel the component
// leaves alone keeps alpha 0, and the tests read that as "nothing drawn here". Give the component
// its bounds first, because the image takes its size from them.
juce::Image paintInto(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

using viewtest::mouseEvent;

// A plain flag, turned into ModifierKeys at the mouseEvent calls. Passing {} there instead means
// no button is held, as on a mouse-up.
const auto left = juce::ModifierKeys::leftButtonModifier;

// Columns of an image row that are not fully transparent.
std::vector<int> inkedColumns(const juce::Image& image, int y)
{
    // Filled in ascending x, so front() and back() are the outermost inked columns. With the count
    // they also show whether there are gaps.
    std::vector<int> out;
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt(x, y).getAlpha() > 0)
            out.push_back(x);
    return out;
}

// ----------------------------------------------------------------------------
TEST(DrawPeaks, ColumnsPickPointsByNearestLowerIndexWithoutOverflow)
{
    // Ten million points on a 1000-pixel lane: column i shows point i * n / width,
    // computed without overflowing. Each point's maximum encodes its index.
    const int n = 10000000;
    // Flat points at zero stay near the lane's centre. A column that picked a neighbour of its own
    // point would therefore not reach the top rows.
    std::vector<PeakPair> peaks((size_t) n, PeakPair { 0.0f, 0.0f });
    for (int i = 0; i < 1000; ++i)
    {
        // The product needs 64 bits: for i = 999 it is 9,990,000,000, past the int limit of
        // 2,147,483,647, and the quotient is point 9,990,000.
        const auto j = (size_t) ((long long) i * n / 1000);
        peaks[j] = { -1.0f, 1.0f }; // full height at the columns' own points only
    }
    juce::Image image(juce::Image::ARGB, 1000, 100, true);
    {
        // The inner scope ends the Graphics object before pixels are read, so drawing is finished
        // by then.
        juce::Graphics g(image);
        drawPeaks(g, { 0, 0, 1000, 100 }, peaks, juce::Colours::red, 1.0f, 0.0f);
    }
    // Row 2 lies near the top of the 100-pixel lane, where a maximum of 1.0 reaches but a flat
    // point does not.
    EXPECT_EQ(1000u, inkedColumns(image, 2).size()) << "every column reached its own full-height point";

    // Fewer points than columns repeat them; a flat point is one pixel tall; the file
    // spans its length from its start and nothing outside.
    std::vector<PeakPair> two { { 0.0f, 0.0f }, { -0.5f, 0.5f } };
    juce::Image small(juce::Image::ARGB, 400, 101, true);
    {
        juce::Graphics g(small);
        // The last two arguments are length, then start, as fractions of the width: 0.25 x 400 =
        // column 100 for the start and 0.5 x 400 = 200 columns, so the last one is 299.
        drawPeaks(g, { 0, 0, 400, 100 }, two, juce::Colours::red, 0.5f, 0.25f);
    }
    const auto middle = inkedColumns(small, 50);
    ASSERT_FALSE(middle.empty());
    EXPECT_EQ(100, middle.front());
    EXPECT_EQ(299, middle.back());
    EXPECT_EQ(200u, middle.size());
    // The 200 columns share two points, 100 columns each. From the centre at 50 a peak of 0.5
    // rises about 25 rows, so it crosses row 30 and the flat point does not.
    EXPECT_EQ(100u, inkedColumns(small, 30).size()) << "only the second half reaches 0.5";
    // The colour passed in is opaque, so the alpha of 230 comes from drawPeaks, which lays the
    // waveform down slightly see-through.
    EXPECT_EQ(230, small.getPixelAt(250, 50).getAlpha());
    // The flat point: one pixel tall around its value, split over two rows.
    EXPECT_EQ(0, small.getPixelAt(150, 48).getAlpha());
    // A one-pixel bar centred between two rows covers part of both, so the two alphas add up to
    // one full 230. The tolerance of 2 takes up rounding.
    EXPECT_NEAR(230, small.getPixelAt(150, 49).getAlpha() + small.getPixelAt(150, 50).getAlpha(), 2);

    // Nothing to draw, or a length no lane can hold: nothing drawn, nothing hangs.
    juce::Image none(juce::Image::ARGB, 50, 50, true);
    {
        juce::Graphics g(none);
        drawPeaks(g, none.getBounds(), {}, juce::Colours::red, 1.0f, 0.0f);
        // 1.0e12 x 50 pixels is far beyond an int, so the column range has to be cut to the
        // visible area before it is converted or looped over.
        drawPeaks(g, none.getBounds(), two, juce::Colours::red, 1.0e12f, 0.0f);
        drawPeaks(g, none.getBounds(), two, juce::Colours::red, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    }
    EXPECT_EQ(50u, inkedColumns(none, 25).size()) << "the huge length fills the visible columns only";
}

// ----------------------------------------------------------------------------
TEST(Lane, GeometryOfTheControlStrip)
{
    // The constructor takes the one-based number shown in the label. Callbacks report a zero-based
    // index, so lane 5 of the click test answers with 4.
    ChannelComp lane(3);
    EXPECT_EQ(juce::String("Ch3"), lane.channelLabel.getText());
    lane.setBounds(0, 0, 600, 60);
    juce::Rectangle<int> mute, solo, knob, gain;
    lane.layoutControls(mute, solo, knob, gain);
    EXPECT_TRUE(knob.isEmpty()) << "an empty lane has no strip";
    // The label column takes 64 pixels, leaving 600 - 64 = 536, and the bottom row of the 60 stays
    // free, hence a height of 59.
    EXPECT_EQ(juce::Rectangle<int>(64, 0, 536, 59), lane.getWaveformArea());
    EXPECT_FALSE(lane.gainLabel.isVisible());

    lane.setSourceName("DAW", false);
    // The four rectangles are output arguments. A named source gives the lane its strip of 70
    // pixels: the waveform shrinks from 536 to 466 and the strip begins at x = 530.
    lane.layoutControls(mute, solo, knob, gain);
    EXPECT_EQ(juce::Rectangle<int>(540, 7, 15, 15), mute);
    EXPECT_EQ(juce::Rectangle<int>(540, 36, 15, 15), solo);
    EXPECT_EQ(juce::Rectangle<int>(565, 3, 27, 27), knob);
    EXPECT_EQ(juce::Rectangle<int>(559, 27, 39, 33), gain);
    EXPECT_EQ(gain, lane.gainLabel.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(64, 0, 466, 59), lane.getWaveformArea());

    // Too narrow (W < 94): no strip, the waveform runs to the edge.
    lane.setBounds(0, 0, 157, 60);
    lane.layoutControls(mute, solo, knob, gain);
    EXPECT_TRUE(knob.isEmpty());
    // 157 - 64 = 93, one pixel below the limit of 94, so no 70-pixel strip is taken off.
    EXPECT_EQ(93, lane.getWaveformArea().getWidth());
    EXPECT_FALSE(lane.gainLabel.isVisible());

    // The second lane of a stereo file: the strip stays, its controls go.
    lane.setBounds(0, 0, 600, 60);
    lane.showControls = false;
    // showControls is a plain field, so changing it moves nothing until updateLayout runs.
    lane.updateLayout();
    lane.layoutControls(mute, solo, knob, gain);
    EXPECT_TRUE(knob.isEmpty());
    // Keeping the strip's width makes this lane's waveform as wide as that of the lane above it,
    // so both channels share one time scale.
    EXPECT_EQ(466, lane.getWaveformArea().getWidth());
    // Starts outside 0..1, so the check below fails if onSeek is not called.
    float seek = -1.0f;
    lane.onSeek = [&](float p) { seek = p; };
    // x = 565 fell on the knob while the controls were shown. It now counts as a waveform click 35
    // pixels past the end at 530, and the position is held at 1.0.
    lane.mouseDown(mouseEvent(lane, { 565, 10 }, left, { 565, 10 }));
    EXPECT_FLOAT_EQ(1.0f, seek) << "a click there is a click at the end of the waveform";
}

TEST(Lane, PaintShowsTheFileItsNameAndItsMarkers)
{
    ChannelComp lane(1);
    // 534 - 64 for the labels - 70 for the strip = 400, which keeps the marker columns whole
    // numbers.
    lane.setBounds(0, 0, 534, 60); // waveform 400 wide
    // Answers with one list of points per channel. An empty answer means the peaks are not
    // available yet, and the lane then keeps its own list empty.
    lane.requestPeaks = [](const juce::String& path) {
        ChannelComp::PeakChannels channels;
        if (path == "Takes/a.wav")
            channels.assign(2, std::vector<PeakPair>(100, PeakPair { -0.5f, 0.5f }));
        return channels;
    };
    lane.fileStart = 0.25f;
    lane.fileLength = 0.5f;
    lane.setFile("Takes/missing.wav", 0, juce::Colours::orange, true);
    EXPECT_TRUE(lane.peaks.empty()) << "not there yet: calculating";
    // The second argument picks the channel, here the second one, which is why the callback hands
    // back two lists.
    lane.setFile("Takes/a.wav", 1, juce::Colours::orange, true);
    ASSERT_EQ(100u, lane.peaks.size());

    const auto image = paintInto(lane);
    // Waveform between the markers at 164 and 363; the markers themselves.
    EXPECT_EQ(juce::Colour(0xff464646), image.getPixelAt(164, 5));
    // The file covers columns 64 + 100 = 164 to 164 + 200 - 1 = 363. Row 5 is above the reach of a
    // 0.5 peak, so what shows there is the marker itself.
    EXPECT_EQ(juce::Colour(0xff464646), image.getPixelAt(363, 5));
    EXPECT_GT(image.getPixelAt(250, 29).getRed(), 150) << "orange waveform";
    EXPECT_LT(image.getPixelAt(120, 29).getRed(), 30) << "black before the file starts";

    // Clearing keeps the start and resets the length.
    lane.clearFile();
    EXPECT_TRUE(lane.filePath.isEmpty());
    EXPECT_FLOAT_EQ(1.0f, lane.fileLength);
    EXPECT_FLOAT_EQ(0.25f, lane.fileStart);
}

TEST(Lane, GainByKnobTypingAndDoubleClick)
{
    ChannelComp lane(2);
    lane.setBounds(0, 0, 600, 60);
    lane.setSourceName("DAW", false);
    int changes = 0;
    lane.onGainChanged = [&](int index) {
        EXPECT_EQ(1, index);
        ++changes;
    };

    // The centre of the knob's 27-pixel square at (565, 3).
    const juce::Point<int> knob(578, 16);
    lane.mouseDown(mouseEvent(lane, knob, left, knob));
    // Still measured from the press point: 60 pixels up x 0.4 dB = 24 dB, which is then limited to
    // 20.
    lane.mouseDrag(mouseEvent(lane, knob.translated(0, -60), left, knob));
    lane.mouseUp(mouseEvent(lane, knob.translated(0, -60), {}, knob));
    EXPECT_FLOAT_EQ(20.0f, lane.gainDb) << "0.4 dB per pixel, held at +20";
    EXPECT_EQ(juce::String("20.0"), lane.gainLabel.getText());

    lane.mouseDoubleClick(mouseEvent(lane, knob, left, knob, 2));
    EXPECT_FLOAT_EQ(0.0f, lane.gainDb);

    struct Case
    {
        const char* typed;
        float gain;
    };
    // Typed text is limited like the knob, rounded to one decimal (-3.25 gives -3.3), read up to
    // the unit ("1.04 dB" gives 1.0) and taken as 0 when it holds no number.
    for (const auto& c : { Case { "+25", 20.0f }, Case { "-3.25", -3.3f }, Case { "abc", 0.0f }, Case { "1.04 dB", 1.0f } })
    {
        // The synchronous notification runs the lane's handler before setText returns, so gainDb
        // can be checked straight away.
        lane.gainLabel.setText(c.typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(c.gain, lane.gainDb) << c.typed;
    }
    EXPECT_EQ(6, changes) << "the knob drag, the reset and every typed value";
}

TEST(Lane, ClicksOnArmMuteAndSolo)
{
    ChannelComp lane(5);
    lane.setBounds(0, 0, 600, 60);
    juce::StringArray calls;
    lane.onArmClicked = [&](int i) { calls.add("arm " + juce::String(i)); };
    lane.onMuteClicked = [&](int i) { calls.add("mute " + juce::String(i)); };
    lane.onSoloClicked = [&](int i) { calls.add("solo " + juce::String(i)); };
    lane.onSeek = [&](float p) { calls.add("seek " + juce::String(p, 2)); };

    // The lane is not armable yet, so a click on the label column falls through to seeking. It
    // lies left of the waveform and is held at 0.00.
    lane.mouseDown(mouseEvent(lane, { 10, 20 }, left, { 10, 20 }));
    lane.armable = true;
    lane.mouseDown(mouseEvent(lane, { 10, 20 }, left, { 10, 20 }));
    lane.setSourceName("DAW", false);
    lane.mouseDown(mouseEvent(lane, { 545, 12 }, left, { 545, 12 }));
    lane.mouseDown(mouseEvent(lane, { 545, 40 }, left, { 545, 40 }));
    // 64 + 466 / 2 = 297, the middle of the waveform once the strip has been taken off.
    lane.mouseDown(mouseEvent(lane, { 297, 20 }, left, { 297, 20 }));
    EXPECT_EQ(juce::String("seek 0.00|arm 4|mute 4|solo 4|seek 0.50"), calls.joinIntoString("|"));
    // The lane flips its own flags as well as reporting the click.
    EXPECT_TRUE(lane.muted);
    EXPECT_TRUE(lane.soloed);

    // A one-pixel lane has no waveform and no arm circle to click.
    lane.setBounds(0, 0, 600, 1);
    calls.clear();
    lane.mouseDown(mouseEvent(lane, { 10, 0 }, left, { 10, 0 }));
    // The waveform is one row shorter than the lane, so a height of 1 leaves 0. The lane is still
    // armable here, which makes the missing "arm 4" below meaningful.
    EXPECT_EQ(0, lane.getWaveformArea().getHeight());
    EXPECT_FALSE(calls.contains("arm 4"));
}

TEST(Lane, DropsOfDescriptionsAndLocalFiles)
{
    ChannelComp lane(4);
    juce::StringArray calls;
    // A drag from inside the program carries either one path as a string or an array of paths. An
    // empty string or empty array is refused.
    const juce::DragAndDropTarget::SourceDetails text { juce::var("Takes/a.wav"), nullptr, {} };
    juce::Array<juce::var> two { juce::var("a.wav"), juce::var("b.wav") };
    const juce::DragAndDropTarget::SourceDetails list { juce::var(two), nullptr, {} };
    EXPECT_TRUE(lane.isInterestedInDragSource(text));
    EXPECT_TRUE(lane.isInterestedInDragSource(list));
    EXPECT_FALSE(lane.isInterestedInDragSource({ juce::var(juce::Array<juce::var>()), nullptr, {} }));
    EXPECT_FALSE(lane.isInterestedInDragSource({ juce::var(""), nullptr, {} }));

    lane.onUriDropped = [&](int i, const juce::String& u) { calls.add(juce::String(i) + " uri " + u); };
    lane.onUrisDropped = [&](int i, const juce::StringArray& u) { calls.add(juce::String(i) + " uris " + u.joinIntoString(",")); };
    lane.itemDragEnter(text);
    EXPECT_TRUE(lane.dragOver);
    // Both kinds of drop clear the highlight that itemDragEnter switched on.
    lane.itemDropped(text);
    lane.itemDropped(list);
    EXPECT_FALSE(lane.dragOver);

    const auto scratch = pwtest::scratchDir("lane-drops");
    const auto folder = scratch.getChildFile("any");
    // The folder has to exist on disk to be recognised as one. The two files are not created, so
    // their extension alone decides, in either case of letters.
    ASSERT_TRUE(folder.createDirectory());
    const auto wav = scratch.getChildFile("x.WAV").getFullPathName();
    const auto txt = scratch.getChildFile("x.txt").getFullPathName();
    EXPECT_FALSE(lane.isInterestedInFileDrag({ wav })) << "no callback, no interest";
    lane.onFilesDropped = [&](int i, const juce::StringArray& f) {
        juce::StringArray names;
        for (auto& x : f)
            names.add(juce::File(x).getFileName());
        calls.add(juce::String(i) + " files " + names.joinIntoString(","));
    };
    // One usable entry is enough for the lane to show interest; the unusable ones are dropped
    // later, on the drop itself.
    EXPECT_TRUE(lane.isInterestedInFileDrag({ txt, wav }));
    EXPECT_TRUE(lane.isInterestedInFileDrag({ folder.getFullPathName() }));
    EXPECT_FALSE(lane.isInterestedInFileDrag({ txt }));
    lane.filesDropped({ txt, wav, folder.getFullPathName() }, 0, 0);
    // Nothing is left after filtering, so the callback stays silent and the joined list below has
    // no fourth entry.
    lane.filesDropped({ txt }, 0, 0);
    EXPECT_EQ(juce::String("3 uri Takes/a.wav|3 uris a.wav,b.wav|3 files x.WAV,any"), calls.joinIntoString("|"));
}

// ----------------------------------------------------------------------------
TEST(Playhead, RepaintsOnlyWhatMoved)
{
    PlayheadComp strip;
    strip.leftInset = 64;
    strip.rightInset = 70;
    strip.setBounds(0, 0, 564, 200); // W = 430

    struct Case
    {
        float from, to;
        juce::Rectangle<int> band;
    };
    // The band runs from the lower to the higher position with 6 pixels of margin on both sides.
    // From 0.5 to 0.0 the columns are 279 and 64, so it covers 58 to 285, which is 228 wide. A
    // step of 0.0005 x 430 is about 0.2 pixels and gives an empty band.
    const Case cases[] = {
        { 0.0f, 1.0f, { 58, 0, 443, 200 } },
        { 0.5f, 0.5f, {} },
        { 0.5f, 0.5005f, {} }, // less than a pixel
        { 0.5f, 0.0f, { 58, 0, 228, 200 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.band, strip.movedBand(c.from, c.to)) << c.from << " -> " << c.to;

    strip.setPlayhead(1.0f);
    auto image = paintInto(strip);
    EXPECT_EQ(juce::Colour(0xFF82FF82), image.getPixelAt(64 + 430, 100)) << "just right of the last column";
    EXPECT_EQ(0, image.getPixelAt(64 + 429, 100).getAlpha());
    EXPECT_GT(image.getPixelAt(64 + 430, 2).getAlpha(), 0) << "the triangle above";
    strip.setPlayhead(0.0f);
    image = paintInto(strip);
    EXPECT_EQ(juce::Colour(0xFF82FF82), image.getPixelAt(64, 100));

    // A loop is shaded only while its end lies after its start.
    strip.loopStart = 0.25f;
    strip.loopEnd = 0.75f;
    image = paintInto(strip);
    // Column 215 of 430 is position 0.5, inside the loop. The playhead stands at 0, so ink here
    // can come only from the shading.
    EXPECT_GT(image.getPixelAt(64 + 215, 100).getAlpha(), 0);
    strip.loopEnd = 0.25f;
    image = paintInto(strip);
    EXPECT_EQ(0, image.getPixelAt(64 + 215, 100).getAlpha());

    // Narrower than its insets: positions are kept, nothing to repaint.
    strip.setBounds(0, 0, 100, 200);
    // 100 - 64 - 70 is negative, so there is no width to map a position onto. The position itself
    // is stored as a fraction and does not depend on the width.
    EXPECT_TRUE(strip.movedBand(0.0f, 1.0f).isEmpty());
    strip.setPlayhead(0.75f);
    EXPECT_FLOAT_EQ(0.75f, strip.playhead);
}

TEST(Overlay, JoinsTheTwoLanesOfAStereoFile)
{
    std::vector<std::unique_ptr<ChannelComp>> lanes;
    juce::Component tab;
    tab.setSize(600, 16 * 40);
    for (int i = 0; i < 16; ++i)
    {
        lanes.push_back(std::make_unique<ChannelComp>(i + 1));
        lanes.back()->setBounds(0, i * 40, 600, 40);
    }
    lanes[2]->setFile("stereo.wav", 0, juce::Colours::orange, true);
    lanes[3]->setFile("stereo.wav", 1, juce::Colours::orange, false);
    lanes[5]->setFile("mono.wav", 0, juce::Colours::orange, true);
    // The overlay is given a pointer to the vector, so the lanes must outlive it. Declaring them
    // first has them destroyed last.
    GapOverlay overlay(&lanes);
    // Both start as true, so the check fails unless the overlay really reports false.
    bool self = true, children = true;
    overlay.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "takes no clicks";
    overlay.setBounds(tab.getLocalBounds());
    const auto image = paintInto(overlay);
    // Lane 3 ends at row 119 and lane 4 starts at row 120. Row 119 is the one the upper waveform
    // leaves free, so the seam has to cover both.
    EXPECT_EQ(juce::Colours::black, image.getPixelAt(100, 3 * 40 - 1)) << "the seam of lanes 3 and 4";
    EXPECT_EQ(juce::Colours::black, image.getPixelAt(100, 3 * 40));
    EXPECT_EQ(0, image.getPixelAt(30, 3 * 40).getAlpha()) << "not over the label column";
    EXPECT_EQ(0, image.getPixelAt(100, 6 * 40 - 1).getAlpha()) << "a mono file has no seam";
}

TEST(ArmCircle, PaintsItsState)
{
    ArmCircleButton button;
    EXPECT_EQ(juce::String("ArmCircle"), button.getName());
    button.setBounds(0, 0, 40, 40);
    // Paints afresh on each call, so the pixel shows the state at that moment and not an earlier
    // image.
    auto centre = [&] { return paintInto(button).getPixelAt(20, 20); };
    EXPECT_LT(centre().getRed(), 40);
    button.setArmed(true);
    EXPECT_GT(centre().getRed(), 180);
    EXPECT_LT(centre().getGreen(), 40);
}
} // namespace
