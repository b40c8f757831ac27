// Panels laid out from the artwork loaded: the stand-in art is made once as listed and
// once with every table's backgrounds larger and its sprites smaller, and every table's
// panel must follow the second set as it follows the first: its natural size is its
// pictures', each sprite widget is one frame of its picture, what sits relative to an
// edge or a picture moves with it, and no widget leaves the face or covers another that
// it did not cover with the listed art.
#include "RackTestSupport.h"

#include "BM_LIM2.h"
#include "SSL_4000.h"
#include "TELE_M15.h"
#include "WESA_NG.h"

#include <deque>
#include <map>
#include <set>

namespace
{
using racktest::RecordingSession;

juce::File imageRoot()
{
    return racktest::equipmentImageFolder().getParentDirectory();
}

// Every picture the tables name, as the list writes it ("Equipment/<path>"), and which
// of them a panel is laid on (backgrounds and tab faces).
struct TablePictures
{
    std::set<juce::String> all, faces;
};

TablePictures tablePictures()
{
    TablePictures p;
    for (const auto& t : builtInPanelTables().tables)
    {
        for (const auto& image : t.images())
            p.all.insert("Equipment/" + image);
        if (t.background.isNotEmpty())
            p.faces.insert("Equipment/" + t.background);
        if (t.tabs.has_value() && t.tabs->face.isNotEmpty())
            p.faces.insert("Equipment/" + t.tabs->face);
    }
    return p;
}

bool runTool(const juce::File& list)
{
    juce::ChildProcess tool;
    if (! tool.start(juce::StringArray { PW_STANDIN_ART_TOOL, list.getFullPathName(), imageRoot().getFullPathName() }))
        return false;
    tool.waitForProcessToFinish(120000);
    return tool.getExitCode() == 0;
}

// The list with the tables' faces 5/4 and their sprites 4/5 of the listed size.
bool makeOtherArt()
{
    const auto pictures = tablePictures();
    juce::StringArray lines;
    lines.addLines(juce::File(juce::String(PW_SOURCE_DIR) + "/tools/standin_art.txt").loadFileAsString());
    for (auto& line : lines)
    {
        auto tokens = juce::StringArray::fromTokens(line, " \t", "");
        tokens.removeEmptyStrings();
        if (tokens.size() < 3 || line.trimStart().startsWithChar('#') || tokens[0] == "widget"
            || pictures.all.count(tokens[0]) == 0)
            continue;
        const bool face = pictures.faces.count(tokens[0]) != 0;
        const auto scaled = [face](const juce::String& n) {
            return juce::String(juce::jmax(1, face ? n.getIntValue() * 5 / 4 : n.getIntValue() * 4 / 5));
        };
        tokens.set(1, scaled(tokens[1]));
        tokens.set(2, scaled(tokens[2]));
        line = tokens.joinIntoString(" ");
    }
    const auto list = pwtest::scratchDir("otherart").getChildFile("standin_art.txt");
    list.replaceWithText(lines.joinIntoString("\n"));
    juce::ImageCache::releaseUnusedImages();
    const bool made = runTool(list);
    juce::ImageCache::releaseUnusedImages();
    return made;
}

// A picture's size in points (a "@2x" file at half its pixels); 0 by 0 when missing.
juce::Rectangle<int> pictureSize(const juce::String& path)
{
    const auto image = juce::ImageFileFormat::loadFrom(racktest::equipmentImageFolder().getChildFile(path));
    const int scale = path.contains("@2x") ? 2 : 1;
    return { juce::roundToInt((float) image.getWidth() / (float) scale), juce::roundToInt((float) image.getHeight() / (float) scale) };
}

juce::Rectangle<int> frameOf(const juce::String& path, int frames)
{
    const auto s = pictureSize(path);
    return { s.getWidth(), s.getHeight() / juce::jmax(1, frames) };
}

std::unique_ptr<EquipComp> build(RecordingSession& s, const juce::String& type)
{
    auto unit = racktest::makeUnit(type, racktest::shortNameOf(type), 7, 8);
    // The panel keeps its list: one per session and type, as long as the program runs.
    static std::deque<ControlMgr::ParameterList> lists;
    lists.push_back(racktest::listFor(s, type, 200));
    auto panel = racktest::creatorOf(type)(s, unit, lists.back(), {});
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    panel->setVisible(true);
    return panel;
}

bool isBackground(const juce::Component& c)
{
    return racktest::isCover(c) || c.getProperties().contains(PanelEngine::pageFaceProperty);
}

bool takesInput(const juce::Component& c)
{
    return dynamic_cast<const juce::Button*>(&c) != nullptr || dynamic_cast<const juce::Slider*>(&c) != nullptr
           || dynamic_cast<const juce::ComboBox*>(&c) != nullptr;
}

// What a panel shows on each page: the overlapping pairs of widgets that take input
// (by child index) and whether a widget leaves the face.
struct Face
{
    std::set<std::pair<int, int>> overlaps;
    juce::StringArray outside;
};

std::vector<Face> facesOf(EquipComp& panel)
{
    std::vector<juce::Button*> tabs;
    racktest::findTabs(panel, tabs);
    std::vector<Face> result;
    for (size_t page = 0; page < std::max<size_t>(1, tabs.size()); ++page)
    {
        if (! tabs.empty())
            racktest::showTab(*tabs[page]);
        Face f;
        std::vector<std::pair<int, juce::Component*>> shown;
        for (int i = 0; i < panel.getNumChildComponents(); ++i)
        {
            auto* c = panel.getChildComponent(i);
            if (! c->isVisible() || c->getBounds().isEmpty() || isBackground(*c))
                continue;
            if (! panel.getLocalBounds().contains(c->getBounds()))
                f.outside.add(racktest::className(*c) + " at " + c->getBounds().toString());
            shown.emplace_back(i, c);
        }
        for (size_t a = 0; a < shown.size(); ++a)
            for (size_t b = a + 1; b < shown.size(); ++b)
                if ((takesInput(*shown[a].second) || takesInput(*shown[b].second))
                    && shown[a].second->getBounds().intersects(shown[b].second->getBounds()))
                    f.overlaps.insert({ shown[a].first, shown[b].first });
        result.push_back(f);
    }
    return result;
}

// The pages' faces of every table with the listed art, and where each child of its
// panel was, made before any test runs.
std::map<std::string, std::vector<Face>>& listedFaces()
{
    static std::map<std::string, std::vector<Face>> faces;
    return faces;
}

std::map<std::string, std::vector<juce::Rectangle<int>>>& listedBounds()
{
    static std::map<std::string, std::vector<juce::Rectangle<int>>> bounds;
    return bounds;
}

class OtherArt : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(racktest::makeStandinArt());
        {
            RecordingSession s;
            for (const auto& type : racktest::tableTypes())
            {
                auto panel = build(s, type);
                for (auto* c : panel->getChildren())
                    listedBounds()[type].push_back(c->getBounds());
                listedFaces()[type] = facesOf(*panel);
            }
        }
        ASSERT_TRUE(makeOtherArt());
    }
};

const auto* const otherArt = ::testing::AddGlobalTestEnvironment(new OtherArt);

class FollowsItsArt : public ::testing::TestWithParam<std::string>
{
};

TEST_P(FollowsItsArt, SizesPlacesAndFaces)
{
    const auto& table = *builtInPanelTables().find(juce::String(GetParam()));
    RecordingSession s;
    auto panel = build(s, table.type);

    // The natural size: the background's, or the tab face's plus the tab bar.
    juce::Rectangle<int> natural { table.width, table.height };
    if (table.tabs.has_value() && table.tabs->face.isNotEmpty())
        natural = pictureSize(table.tabs->face).withTrimmedBottom(-table.tabs->depth);
    else if (table.background.isNotEmpty())
        natural = pictureSize(table.background);
    EXPECT_EQ(panel->getNaturalWidth(), natural.getWidth());
    EXPECT_EQ(panel->getNaturalHeight(), natural.getHeight());

    // Sprite widgets: one frame of their picture (knobs without a size or box of their own,
    // stepped knobs, switches, lamps and needles); a widget the table places by numbers
    // stays where it was.
    const auto list = racktest::listFor(s, table.type, 200);
    for (auto* c : panel->getChildren())
    {
        const paneltable::WidgetRow* row = nullptr;
        if (const auto id = racktest::boundParameterId(*c); id.isNotEmpty())
        {
            for (size_t k = 0; k < list.size(); ++k)
                if (list[k]->paramID == id && table.rowsOf((int) k).size() == 1)
                    row = table.rowsOf((int) k).front();
        }
        else if (const int m = racktest::meterIndexOf(*c); m >= 0)
            row = racktest::meterRow(table, m);
        if (row != nullptr && row->x.has_value() && row->xAt.isEmpty() && row->yAt.isEmpty())
        {
            const auto& before = listedBounds()[GetParam()];
            const int i = panel->getIndexOfChildComponent(c);
            ASSERT_LT(i, (int) before.size());
            EXPECT_EQ(c->getPosition(), before[(size_t) i].getPosition()) << "row of line " << row->line;
        }
        if (row == nullptr || row->sprite.isEmpty())
            continue;
        using K = paneltable::WidgetKind;
        const bool plainKnob = row->widgetKind == K::knob && row->textBox.isEmpty() && row->width == 0 && row->widthAt.isEmpty();
        if (plainKnob || row->widgetKind == K::stepped || row->widgetKind == K::multiswitch || row->widgetKind == K::indicator)
            EXPECT_EQ(c->getBounds().withZeroOrigin(), frameOf(row->sprite, row->frames)) << row->sprite;
        else if (row->widgetKind == K::toggle)
            EXPECT_EQ(c->getBounds().withZeroOrigin(), frameOf(row->sprite, 2)) << row->sprite;
    }

    // Inside the face on every page, covering nothing it did not cover with the listed art.
    const auto faces = facesOf(*panel);
    const auto& listed = listedFaces()[GetParam()];
    ASSERT_EQ(faces.size(), listed.size());
    for (size_t page = 0; page < faces.size(); ++page)
    {
        SCOPED_TRACE("page " + juce::String((int) page));
        EXPECT_EQ(faces[page].outside.joinIntoString(", "), "") << "outside the face";
        for (const auto& pair : faces[page].overlaps)
            EXPECT_EQ(listed[page].overlaps.count(pair), 1u)
                << panel->getChildComponent(pair.first)->getBounds().toString() << " covers "
                << panel->getChildComponent(pair.second)->getBounds().toString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, FollowsItsArt, ::testing::ValuesIn(racktest::tableTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Places the tables give from an edge, another widget or a picture, with the other art.
TEST(FollowsItsArt, PlacesFromEdgesWidgetsAndPictures)
{
    RecordingSession s;
    const auto knob = frameOf("BM_LIM2/knob_90f.png", 90);
    ASSERT_NE(knob.getWidth(), 50) << "the other art's knob";
    {
        auto made = build(s, "BM_LIM2");
        auto& p = dynamic_cast<BM_LIM2&>(*made);
        const int W = p.getWidth(), H = p.getHeight();
        ASSERT_NE(p.engine.getTabBar(), nullptr);
        // The tab area right of x 220, its bar 40 deep; the pages inside its outline.
        EXPECT_EQ(p.engine.getTabBar()->getBounds(), juce::Rectangle<int>(220, 10, W - 220, 40));
        EXPECT_EQ(p.engine.pageArea(), juce::Rectangle<int>(221, 50, W - 222, H - 51));
        const auto page = p.engine.pageArea();
        auto* release = p.engine.controlComponent(7);
        auto* irel = p.engine.controlComponent(8);
        EXPECT_EQ(release->getBounds(), juce::Rectangle<int>(page.getX() + 570, page.getY() + 33, knob.getWidth() + 25, knob.getHeight() + 40));
        EXPECT_EQ(irel->getBounds(), juce::Rectangle<int>(release->getX() + 1, release->getBottom() + 12, knob.getWidth() + 25, 25));
        EXPECT_EQ(p.engine.control<juce::Slider>(7)->getTextBoxWidth(), knob.getWidth() + 25);
        p.engine.showPage("COLOR");
        EXPECT_EQ(p.engine.controlComponent(20)->getX(), page.getX() + page.getWidth() - 230) << "Harm B from the right edge";
        EXPECT_EQ(p.engine.controlComponent(21)->getBounds(),
                  juce::Rectangle<int>(page.getX() + page.getWidth() - 310, page.getY() + 170, knob.getWidth(), knob.getHeight()));
        EXPECT_EQ(p.engine.controlComponent(26)->getX(), page.getX() + page.getWidth() / 2 - 130);
        auto* value = p.engine.find<juce::Label>("oddBDriveValue");
        EXPECT_EQ(value->getBounds(), p.engine.controlComponent(21)->getBounds().withY(p.engine.controlComponent(21)->getBottom() + 10).withHeight(25));
        EXPECT_EQ(p.inLabel.getY(), H - 20);
        EXPECT_EQ(p.inputFirst.getHeight(), H - 58);
    }
    {
        auto made = build(s, "SSL_4000");
        auto& p = dynamic_cast<SSL_4000&>(*made);
        // Fixed page positions on the page below the bar, inside its outline.
        EXPECT_EQ(p.engine.pageArea().getPosition(), juce::Point<int>(1, 30));
        EXPECT_EQ(p.engine.controlComponent(0)->getPosition(), juce::Point<int>(1 + 865, 30 + 215));
        EXPECT_EQ(p.engine.getTabBar()->getBounds(), juce::Rectangle<int>(0, 0, p.getWidth(), 30));
    }
    {
        auto made = build(s, "TELE_M15");
        auto& p = dynamic_cast<TELE_M15&>(*made);
        const auto wind = p.engine.find<juce::Component>("wind")->getBounds();
        EXPECT_EQ(wind.getWidth(), pictureSize("TELE_M15/button_wind.png").getWidth());
        EXPECT_EQ(p.engine.find<juce::Label>("status")->getBounds(),
                  juce::Rectangle<int>(wind.getRight() - 10, wind.getY() - 27, 270, 35));
    }
    {
        auto made = build(s, "WESA_NG");
        auto& p = dynamic_cast<WESA_NG&>(*made);
        EXPECT_EQ(p.engine.find<juce::Component>("ratioDownR")->getRight(), 708) << "placed by its right edge";
        EXPECT_EQ(p.engine.find<juce::Component>("ratioUpR")->getRight(), 825);
    }
}

// Without its face SSL_4000 is as wide as nothing and as high as its tab bar.
TEST(FollowsItsArt, FacelessTabsAreTheTabBar)
{
    const auto face = racktest::equipmentImageFolder().getChildFile("SSL_4000/ssl_4000_bg.jpg");
    juce::MemoryBlock kept;
    ASSERT_TRUE(face.loadFileAsData(kept));
    ASSERT_TRUE(face.deleteFile());
    juce::ImageCache::releaseUnusedImages();
    {
        RecordingSession s;
        auto panel = build(s, "SSL_4000");
        EXPECT_EQ(panel->getNaturalWidth(), 0);
        EXPECT_EQ(panel->getNaturalHeight(), 30);
    }
    ASSERT_TRUE(face.replaceWithData(kept.getData(), kept.getSize()));
    juce::ImageCache::releaseUnusedImages();
}

// BM_LIM2's tabs are a tab bar's buttons, drawn by its look's tab button: the front
// tab's name in its colour, the others dimmed, nothing behind them.
TEST(FollowsItsArt, TabsDrawnByTheLookOfThePanel)
{
    RecordingSession s;
    auto made = build(s, "BM_LIM2");
    auto& p = dynamic_cast<BM_LIM2&>(*made);
    auto* front = dynamic_cast<juce::TabBarButton*>(p.engine.tabButton("LIMITER"));
    auto* back = dynamic_cast<juce::TabBarButton*>(p.engine.tabButton("COLOR"));
    ASSERT_TRUE(front != nullptr && back != nullptr);
    EXPECT_TRUE(front->getToggleState());
    const auto image = p.createComponentSnapshot(p.getLocalBounds(), false, 1.0f);
    const auto count = [&image](juce::Rectangle<int> r, auto accept) {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += accept(image.getPixelAt(x, y)) ? 1 : 0;
        return n;
    };
    const auto cyan = [](juce::Colour c) { return c.getRed() < 120 && c.getGreen() > 200 && c.getBlue() > 200; };
    const auto bar = p.engine.getTabBar()->getBoundsInParent();
    const auto frontArea = front->getBoundsInParent() + bar.getPosition();
    const auto backArea = back->getBoundsInParent() + bar.getPosition();
    EXPECT_GT(count(frontArea, cyan), 20) << "the front tab's name";
    EXPECT_EQ(count(backArea, cyan), 0);
    // The tab text is 14 high: no name pixel in the bar's top or bottom 11 rows.
    const auto named = [](juce::Colour c) { return c.getBrightness() > 0.55f; };
    EXPECT_GT(count(backArea, named), 20) << "a back tab's name";
    EXPECT_EQ(count(backArea.withHeight(11), named) + count(backArea.withTrimmedTop(29), named), 0);
}
} // namespace
