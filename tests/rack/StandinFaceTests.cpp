// Every table's panel on the stand-in art, made once for all tables with the tool's
// list of where it put the names: on each face the names differ from each other, no
// two name boxes overlap, no name lies over another widget the panel shows on any of
// its pages, and every widget that takes input stands out from the face under it in
// each of its states (a button off and on, a slider at both ends).
#include "PanelEngine.h"
#include "RackTestSupport.h"

#include <deque>
#include <map>
#include <set>

namespace
{
using racktest::RecordingSession;

struct Name
{
    juce::Rectangle<float> box; // in points of its picture
    juce::String text;
};

// The pictures' names, by picture ("Equipment/<path>"), from one run of the tool.
std::map<juce::String, std::vector<Name>>& namesByPicture()
{
    static std::map<juce::String, std::vector<Name>> names;
    return names;
}

class ArtWithNames : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const auto images = racktest::equipmentImageFolder().getParentDirectory();
        const auto listing = pwtest::scratchDir("standin_names").getChildFile("names.txt");
        juce::ChildProcess tool;
        ASSERT_TRUE(tool.start(juce::StringArray { PW_STANDIN_ART_TOOL, juce::String(PW_SOURCE_DIR) + "/tools/standin_art.txt",
                                                   images.getFullPathName(), "--names", listing.getFullPathName() }));
        const auto output = tool.readAllProcessOutput();
        tool.waitForProcessToFinish(120000);
        ASSERT_EQ(tool.getExitCode(), 0u) << output;
        juce::ImageCache::releaseUnusedImages();
        juce::StringArray lines;
        listing.readLines(lines);
        for (const auto& line : lines)
        {
            const auto parts = juce::StringArray::fromTokens(line, "\t", "");
            if (parts.size() != 3)
                continue;
            const auto numbers = juce::StringArray::fromTokens(parts[1], " ", "");
            ASSERT_EQ(numbers.size(), 4) << line;
            namesByPicture()[parts[0]].push_back({ { numbers[0].getFloatValue(), numbers[1].getFloatValue(),
                                                     numbers[2].getFloatValue(), numbers[3].getFloatValue() },
                                                   parts[2] });
        }
        ASSERT_FALSE(namesByPicture().empty());
    }
};

const auto* const artWithNames = ::testing::AddGlobalTestEnvironment(new ArtWithNames);

std::unique_ptr<EquipComp> build(RecordingSession& s, const juce::String& type)
{
    auto unit = racktest::makeUnit(type, racktest::shortNameOf(type), 7, 8);
    static std::deque<ControlMgr::ParameterList> lists; // the panel keeps its list
    lists.push_back(racktest::listFor(s, type, 200));
    auto panel = racktest::creatorOf(type)(s, unit, lists.back(), {});
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    panel->setVisible(true);
    return panel;
}

bool isFace(const juce::Component& c)
{
    return racktest::isCover(c) || c.getProperties().contains(PanelEngine::pageFaceProperty);
}

juce::String describe(const juce::Component& c)
{
    auto text = racktest::className(c);
    if (const auto id = racktest::boundParameterId(c); id.isNotEmpty())
        text << " " << id;
    else if (c.getComponentID().isNotEmpty())
        text << " " << c.getComponentID();
    return text << " at " << c.getBounds().toString();
}

// Pixels of the panel's area that the widget changes from what lies under it by a
// step a reader sees: the panel painted there with the widget and without it (and
// without the cover a disabled widget may wear, which shows in its place).
int standingOut(EquipComp& panel, juce::Component& widget)
{
    const auto area = widget.getBounds().getIntersection(panel.getLocalBounds());
    if (area.isEmpty())
        return 0;
    const auto with = panel.createComponentSnapshot(area, false, 1.0f);
    std::vector<juce::Component*> hidden { &widget };
    for (auto* c : panel.getChildren())
        if (c->isVisible() && racktest::isCover(*c) && c->getBounds().intersects(area))
            hidden.push_back(c);
    for (auto* c : hidden)
        c->setVisible(false);
    const auto without = panel.createComponentSnapshot(area, false, 1.0f);
    for (auto* c : hidden)
        c->setVisible(true);
    int count = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto a = with.getPixelAt(x, y), b = without.getPixelAt(x, y);
            const int step = juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                        std::abs(a.getBlue() - b.getBlue()));
            count += step >= 24 ? 1 : 0;
        }
    return count;
}

// Widgets the stand-in pictures draw stand out over a fifth of their box (an outline
// alone is not enough); those the look-and-feel draws (text buttons, menus) by as many
// pixels as half their outline.
bool seen(const juce::Component& c, int pixels)
{
    const auto area = c.getBounds();
    const bool drawn = dynamic_cast<const juce::TextButton*>(&c) != nullptr || dynamic_cast<const juce::ComboBox*>(&c) != nullptr;
    return drawn ? pixels >= area.getWidth() + area.getHeight() : pixels * 5 >= area.getWidth() * area.getHeight();
}

// The ends of a slider's travel that it draws: a stepped sprite widget shows its frames
// from 0 up.
std::pair<double, double> endsOf(const juce::Slider& slider)
{
    auto top = slider.getMaximum();
    if (auto* sprite = dynamic_cast<const SliderCustom*>(&slider);
        sprite != nullptr && (dynamic_cast<const SliderDiscrete*>(&slider) != nullptr || dynamic_cast<const SwitchDiscrete*>(&slider) != nullptr))
        top = juce::jmin(top, (double) sprite->getNumFrames() - 1.0);
    return { slider.getMinimum(), top };
}

// Whether a name on the face names the control: its name, the words it shares with a
// control in the same place of another page ("DB Vol 1" for "DB Left Vol 1"), or its
// name with "-" or "+" on a down or an up button.
bool namesControl(const juce::String& text, const juce::String& name)
{
    if (text == name || text == name + " -" || text == name + " +")
        return true;
    const auto words = juce::StringArray::fromTokens(name, " ", "");
    const auto shown = juce::StringArray::fromTokens(text, " ", "");
    return ! shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [&](const auto& w) { return words.contains(w); });
}

// Whether a label of the panel's own shows the name (spelt its way: "PreDelay", "Att").
bool labelled(const paneltable::PanelTable& table, const juce::String& name)
{
    const auto plain = [](const juce::String& t) { return t.retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toLowerCase(); };
    for (const auto& w : table.widgets)
        if (w.role == paneltable::Role::label && plain(w.text).isNotEmpty()
            && (plain(w.text).startsWith(plain(name)) || plain(name).startsWith(plain(w.text))))
            return true;
    return false;
}

class StandinFace : public ::testing::TestWithParam<std::string>
{
};

TEST_P(StandinFace, NamesAndWidgetsCanBeRead)
{
    const auto& table = *builtInPanelTables().find(juce::String(GetParam()));
    const bool onFace = table.tabs.has_value() && table.tabs->face.isNotEmpty();
    const auto picture = "Equipment/" + (onFace ? table.tabs->face : table.background);
    const auto& names = namesByPicture()[picture];

    // Against each other: distinct texts, boxes apart.
    std::map<juce::String, int> texts;
    for (const auto& n : names)
        EXPECT_EQ(++texts[n.text], 1) << "\"" << n.text << "\" twice on " << picture;
    for (size_t a = 0; a < names.size(); ++a)
        for (size_t b = a + 1; b < names.size(); ++b)
            EXPECT_FALSE(names[a].box.intersects(names[b].box))
                << "\"" << names[a].text << "\" " << names[a].box.toString() << " overlaps \"" << names[b].text << "\" "
                << names[b].box.toString();

    // Every control with a widget on the face, or worked by buttons there, is named.
    for (const auto* row : table.controls())
    {
        if (row->follower || row->name.isEmpty() || row->widgetKind == paneltable::WidgetKind::none)
            continue;
        bool shown = row->x.has_value() && ! row->hidden;
        for (const auto& w : table.widgets)
            shown = shown || ((w.role == paneltable::Role::stepButton || w.role == paneltable::Role::freqRadio) && w.index == row->index
                              && w.x.has_value() && ! w.hidden);
        if (! shown || labelled(table, row->name))
            continue;
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const Name& n) { return namesControl(n.text, row->name); }))
            << "\"" << row->name << "\" not named on " << picture;
    }

    RecordingSession s;
    auto panel = build(s, table.type);
    std::vector<juce::Button*> tabs;
    racktest::findTabs(*panel, tabs);
    for (size_t page = 0; page < std::max<size_t>(1, tabs.size()); ++page)
    {
        SCOPED_TRACE("page " + juce::String((int) page));
        if (! tabs.empty())
            racktest::showTab(*tabs[page]);
        // The names sit on the face: the background at the panel's corner, a tab face
        // where the panel shows it.
        juce::Point<float> origin;
        for (auto* c : panel->getChildren())
            if (c->isVisible() && c->getProperties().contains(PanelEngine::pageFaceProperty))
                origin = c->getPosition().toFloat();

        for (auto* c : panel->getChildren())
        {
            if (! c->isVisible() || c->getBounds().isEmpty() || isFace(*c) || c->getProperties().contains(PanelEngine::pageTabProperty))
                continue;
            const auto bounds = c->getBounds().toFloat();
            // A name box lies over no widget; a few points' touch at its rounded edge aside.
            for (const auto& n : names)
            {
                const auto over = (n.box + origin).reduced(1.0f).getIntersection(bounds);
                EXPECT_TRUE(over.isEmpty()) << "\"" << n.text << "\" over " << describe(*c);
            }

            if (dynamic_cast<juce::Button*>(c) == nullptr && dynamic_cast<juce::Slider*>(c) == nullptr
                && dynamic_cast<juce::ComboBox*>(c) == nullptr)
                continue;
            if (auto* b = dynamic_cast<juce::Button*>(c))
            {
                const bool was = b->getToggleState();
                for (const bool on : { false, true })
                {
                    b->setToggleState(on, juce::dontSendNotification);
                    const int pixels = standingOut(*panel, *c);
                    EXPECT_TRUE(seen(*c, pixels)) << describe(*c) << (on ? " on" : " off") << ": " << pixels
                                                               << " pixels stand out";
                }
                b->setToggleState(was, juce::dontSendNotification);
            }
            else if (auto* slider = dynamic_cast<juce::Slider*>(c))
            {
                const auto was = slider->getValue();
                const auto [bottom, top] = endsOf(*slider);
                for (const auto value : { bottom, top })
                {
                    slider->setValue(value, juce::dontSendNotification);
                    const int pixels = standingOut(*panel, *c);
                    EXPECT_TRUE(seen(*c, pixels)) << describe(*c) << " at " << value << ": " << pixels
                                                               << " pixels stand out";
                }
                slider->setValue(was, juce::dontSendNotification);
            }
            else
            {
                const int pixels = standingOut(*panel, *c);
                EXPECT_TRUE(seen(*c, pixels)) << describe(*c) << ": " << pixels << " pixels stand out";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTable, StandinFace, ::testing::ValuesIn(racktest::tableTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
} // namespace
