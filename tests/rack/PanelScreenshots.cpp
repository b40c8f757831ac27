// Paints every panel this build has, with the stand-in art and meters showing a
// reading, into the screenshot folder (build/screenshots/panel_<TYPE>.png), and a sheet
// per family folder of the panels built there (<family>_panels.png: metered, large,
// classic, reverb). Headless: panels are painted into images, no window is opened.
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
juce::File screenshotDir()
{
    if (const char* dir = std::getenv("PW_SCREENSHOT_DIR"))
        return juce::File(juce::String::fromUTF8(dir));
    return pwtest::scratchDir("screenshots");
}

bool savePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

// The instance list a unit of the type gets; types whose instances have no list get
// a stand-in list long enough for their table, so their faces can be looked at.
const ControlMgr::ParameterList& listFor(racktest::RecordingSession& s, const juce::String& type,
                                         ControlMgr::ParameterList& standIn)
{
    const auto& list = s.list(racktest::shortNameOf(type));
    const auto* table = builtInPanelTables().find(type);
    if (table == nullptr || (int) list.size() >= table->requiredParameters())
        return list;
    const auto& donor = s.list("SSL_FUSION_1");
    standIn.assign(donor.begin(), donor.begin() + juce::jmin((int) donor.size(), table->requiredParameters()));
    return standIn;
}

struct Shot
{
    juce::String type;
    juce::Image image;
};

// The sheet: two columns, each panel under its type id, scaled to the column.
juce::Image sheetOf(const std::vector<Shot>& shots)
{
    const int columnWidth = 900, caption = 22, gap = 12, columns = 2;
    std::vector<int> heights;
    for (const auto& shot : shots)
        heights.push_back(caption + juce::roundToInt(shot.image.getHeight()
                                                     * juce::jmin(1.0f, (float) columnWidth / (float) shot.image.getWidth())));
    std::vector<int> rowHeights;
    for (size_t i = 0; i < shots.size(); i += columns)
        rowHeights.push_back(juce::jmax(heights[i], i + 1 < heights.size() ? heights[i + 1] : 0) + gap);
    int total = gap;
    for (int h : rowHeights)
        total += h;

    juce::Image sheet(juce::Image::RGB, gap + columns * (columnWidth + gap), total, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(0xff101010));
    g.setFont(juce::Font(16.0f));
    int y = gap;
    for (size_t i = 0; i < shots.size(); ++i)
    {
        const int x = gap + (int) (i % columns) * (columnWidth + gap);
        const auto& shot = shots[i];
        g.setColour(juce::Colours::white);
        g.drawText(shot.type, x, y, columnWidth, caption, juce::Justification::centredLeft);
        const float scale = juce::jmin(1.0f, (float) columnWidth / (float) shot.image.getWidth());
        g.drawImageTransformed(shot.image, juce::AffineTransform::scale(scale).translated((float) x, (float) (y + caption)));
        if (i % columns == columns - 1)
            y += rowHeights[i / columns];
    }
    return sheet;
}
} // namespace

TEST(PanelScreenshots, EveryBuiltPanelAndASheetPerFamily)
{
    racktest::RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto dir = screenshotDir();
    ASSERT_TRUE(dir.createDirectory());

    std::map<juce::String, std::vector<Shot>> families;
    int id = 1;
    for (const auto& t : panelfactory::typeTable())
    {
        if (t.create == nullptr)
            continue;
        SCOPED_TRACE(t.typeId);
        const juce::String type(t.typeId);
        const auto* table = builtInPanelTables().find(type);
        auto unit = racktest::makeUnit(type, racktest::shortNameOf(type), id++, 8);
        if (table != nullptr)
            for (const auto& row : table->widgets)
                if (row.role == paneltable::Role::meter && row.index >= 0)
                    unit->setMeter(row.index, racktest::showingReading(row));

        ControlMgr::ParameterList standIn;
        auto panel = t.create(s, unit, listFor(s, type, standIn), {});
        ASSERT_NE(panel, nullptr);
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        panel->updateMeters();
        ASSERT_FALSE(panel->getBounds().isEmpty());
        const auto image = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE(savePng(image, dir.getChildFile("panel_" + type + ".png")));
        // A panel joins the sheet of the family folder its table lies in, or, for a
        // class that lays itself out in code, the folder its header lies in.
        const auto panels = juce::File(PW_SOURCE_DIR).getChildFile("Client/Patchwell/panels");
        for (const char* family : { "metered", "large", "classic", "reverb" })
            if (table != nullptr ? table->file.contains(juce::String("/") + family + "/")
                                 : panels.getChildFile(family).getChildFile(type + ".h").existsAsFile())
                families[family].push_back({ type, image });
    }
    ASSERT_EQ(families["metered"].size(), 42u);
    for (const auto& [family, shots] : families)
        EXPECT_TRUE(savePng(sheetOf(shots), dir.getChildFile(family + "_panels.png")));
}

