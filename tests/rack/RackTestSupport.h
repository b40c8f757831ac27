#pragma once
// Helpers of the rack and panel tests: a recording stand-in of the session as the
// panels see it (the real parameter table in a bare processor, every send recorded),
// units made from a few fields, stand-in art generated once per program, and pixel
// reading of painted components.
#include "AudioParameter.h"
#include "BareProcessor.h"
#include "Equip.h"
#include "PanelEngine.h"
#include "PanelFactory.h"
#include "PanelSession.h"
#include "PanelTable.h"
#include "PanelTables.h"
#include "ParameterTable.h"
#include "FilledIndicators.h"
#include "PresetStore.h"
#include "SpriteWidgets.h"
#include "TestEnv.h"

#include "ClientAudioIntf.pb.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <initializer_list>
#include <typeinfo>
#include <map>
#include <string>
#include <algorithm>
#include <vector>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace racktest
{
struct SentControl
{
    int equipId, index;
    double value;
};

class RecordingSession : public PanelSession
{
public:
    RecordingSession()
        : state(processor, nullptr),
          parameters(state),
          folder(freshFolder()),
          presets(folder.getChildFile("factory.xml"), folder.getChildFile("user.xml"))
    {
        state.state = juce::ValueTree("Patchwell");
    }

    juce::AudioProcessorValueTreeState& getValueTreeState() override { return state; }
    void sendControlChange(int equipId, int index, double value) override
    {
        if (refuseSends)
            throw std::runtime_error("send, queue full");
        if (granted)
            controls.push_back({ equipId, index, value });
    }
    void sendMessage(std::shared_ptr<ClientAudio::msg_base> message) override
    {
        if (refuseSends)
            throw std::runtime_error("send, queue full");
        messages.push_back(std::move(message));
    }
    bool sendMidi(int equipId, const void* data, size_t size) override
    {
        if (refuseSends)
        {
            logLine(" send, queue full");
            return false;
        }
        if (! granted)
            return false;
        midi.emplace_back(equipId, juce::MemoryBlock(data, size));
        return true;
    }
    juce::StringArray getChannelNames() const override { return channelNames; }
    PresetStore& getPresetStore() override { return presets; }
    juce::String getSetting(const juce::String& key) const override
    {
        const auto it = settings.find(key);
        return it != settings.end() ? it->second : juce::String();
    }
    void logLine(const juce::String& text) override { logLines.add(text); }

    const AudioParameter::ParameterList& list(const juce::String& shortName) const
    {
        return parameters.getParameters(shortName);
    }

    static juce::File freshFolder()
    {
        static int n = 0;
        return pwtest::scratchDir("session" + juce::String(++n));
    }

    pwtest::BareProcessor processor;
    juce::AudioProcessorValueTreeState state;
    AudioParameter parameters;
    juce::File folder;
    PresetStore presets;
    bool granted = true, refuseSends = false;
    std::vector<SentControl> controls;
    std::vector<std::shared_ptr<ClientAudio::msg_base>> messages;
    std::vector<std::pair<int, juce::MemoryBlock>> midi;
    juce::StringArray channelNames, logLines;
    std::map<juce::String, juce::String> settings;
};

inline std::shared_ptr<Equip> makeUnit(const juce::String& model, const juce::String& shortName, int id = 7,
                                       int meters = 4, const juce::String& longName = "Test Unit")
{
    ClientAudio::equip_info info;
    info.set_model(model.toStdString());
    info.set_short_name(shortName.toStdString());
    info.set_long_name(longName.toStdString());
    info.set_equip_id(id);
    info.set_num_meters(meters);
    info.set_enabled(true);
    return std::make_shared<Equip>(info, false);
}

// The parameter lists of a type's instances ("<TYPE>_<n>" or the bare type), in table
// order; empty for a type without parameters.
inline juce::StringArray instancesOf(const juce::String& type)
{
    juce::StringArray keys;
    for (const auto& row : pwparams::builtInParameterTable().rows)
    {
        const bool instance = row.key == type
                              || (row.key.startsWith(type + "_")
                                  && row.key.substring(type.length() + 1).containsOnly("0123456789"));
        if (instance)
            keys.addIfNotAlreadyThere(row.key);
    }
    return keys;
}

// The short name a unit of the type has: its first instance, else "<TYPE>_1".
inline juce::String shortNameOf(const juce::String& type)
{
    const auto keys = instancesOf(type);
    return keys.isEmpty() ? type + "_1" : keys[0];
}

// How many positions a stepped parameter has.
inline int stepsOf(const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    return juce::roundToInt((range.end - range.start) / juce::jmax(1.0e-6f, range.interval)) + 1;
}

// The creator of a type in the factory's table (empty for an unknown type or a class
// this build does not have).
inline const panelfactory::Creator& creatorOf(const juce::String& type)
{
    for (const auto& t : panelfactory::typeTable())
        if (type == t.typeId)
            return t.create;
    static const panelfactory::Creator none;
    return none;
}

// The list a panel of the type is built with: its first instance's, or, for a unit the
// parameter table has no list for, as many entries of another unit's list.
inline ControlMgr::ParameterList listFor(const RecordingSession& s, const juce::String& type, int entries)
{
    const auto keys = instancesOf(type);
    const auto& source = s.list(keys.isEmpty() ? juce::String("SSL_FUSION_1") : keys[0]);
    return { source.begin(), source.begin() + juce::jmin((int) source.size(), entries) };
}

// Control rows: one with a widget bound to its control, or the row of a control that
// has no widget ("none").
inline bool isBoundRow(const paneltable::WidgetRow& row)
{
    return row.role == paneltable::Role::control && paneltable::isBoundKind(row.widgetKind);
}
inline bool isGapRow(const paneltable::WidgetRow& row)
{
    return row.role == paneltable::Role::control && row.widgetKind == paneltable::WidgetKind::none;
}
inline bool isSteppedKind(paneltable::WidgetKind kind)
{
    return kind == paneltable::WidgetKind::stepped || kind == paneltable::WidgetKind::multiswitch;
}

// The row that binds control k (the first control row naming k with a widget), else
// its row without a widget, else none.
inline const paneltable::WidgetRow* bindingRow(const paneltable::PanelTable& table, int k)
{
    if (const auto* row = table.findControl(k))
        return row;
    for (const auto* row : table.controls())
        if (row->index == k)
            return row;
    return nullptr;
}

// The page a widget sits on (empty: on the panel whichever page is shown), and the road
// a control's changes take to the server when the panel's class sends them itself
// ("direct": SET_CONTROL at once) or as device messages ("midi"); empty for the panel's
// batched SET_CONTROL.
inline juce::String pageOf(const paneltable::WidgetRow& row)
{
    return row.page;
}

inline juce::String roadOf(const paneltable::WidgetRow& row)
{
    return row.road == paneltable::Road::direct ? "direct" : row.road == paneltable::Road::midi ? "midi" : "";
}

// The parameter a bound framework widget drives (empty for anything else).
inline juce::String boundParameterId(const juce::Component& c)
{
    if (auto* b = dynamic_cast<const BoundControl*>(&c))
        return b->getParameterID();
    return {};
}

// A picture laid over a control (a disabled switch's cover): on top, taking no clicks.
inline bool isCover(const juce::Component& c)
{
    bool self = true, children = true;
    c.getInterceptsMouseClicks(self, children);
    return c.isAlwaysOnTop() && ! self && ! children;
}

// The tab buttons of a panel's pages (engine tabs or a tab bar's), in page order.
inline void findTabs(juce::Component& c, std::vector<juce::Button*>& tabs)
{
    for (auto* child : c.getChildren())
    {
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getProperties().contains(PanelEngine::pageTabProperty))
            tabs.push_back(b);
        findTabs(*child, tabs);
    }
}

// Brings a page to the front as its tab's click does.
inline void showTab(juce::Button& tab)
{
    if (auto* t = dynamic_cast<juce::TabBarButton*>(&tab))
        t->getTabbedButtonBar().setCurrentTabIndex(t->getIndex());
    else if (tab.onClick)
        tab.onClick();
}

// The meter index a meter widget reads; -1 for anything else (and for lamps that read
// no meter).
inline int meterIndexOf(const juce::Component& c)
{
    if (auto* meter = dynamic_cast<const MeterWidget*>(&c))
        return meter->getMeterIndex();
    return -1;
}

// A reading that shows something on a meter of this rule: a needle past the middle,
// a lamp or ladder part way up, LED rows and bars partly lit, lamps mostly bright.
inline double showingReading(const paneltable::WidgetRow& row)
{
    using meterrules::Kind;
    switch (row.rule.kind)
    {
        case Kind::bits:
        case Kind::fbits:
        {
            const int k = row.rule.parameter > 0 ? row.rule.parameter : row.frames;
            return (double) (1u << (unsigned) juce::jlimit(0, 30, (k - 1) * 2 / 3 - 1));
        }
        case Kind::ladder: return (double) (1u << (unsigned) juce::jlimit(0, 30, row.rule.parameter * 2 / 3));
        case Kind::mask: return (double) 0x3fff;
        case Kind::alpha: return 0.8;
        case Kind::rgb: return (double) 0x40c040;
        // Above the red threshold: the three-colour lamp's top frame.
        case Kind::colour3: return (double) ((juce::jlimit(0, 255, row.rule.parameter) << 16) | 0x2000);
        case Kind::redfloor: return (double) 0xe01020; // a red above any floor below 224
        case Kind::step2: return 0.75;
        case Kind::opacity: return 0.3;
        case Kind::frame: return (double) juce::jmax(1, row.frames / 2); // the reading is the frame
        case Kind::plain:
        case Kind::needle:
        case Kind::step3:
        case Kind::level: break;
    }
    return 0.65;
}

// What a meter widget of the panel (or of one of its pages) shows for meter index m
// (MeterWidget::getShown); -1 when the panel has no widget reading m.
inline juce::int64 shownBy(juce::Component& panel, int m)
{
    for (auto* c : panel.getChildren())
    {
        if (auto* meter = dynamic_cast<MeterWidget*>(c); meter != nullptr && meter->getMeterIndex() == m)
            return meter->getShown();
        if (const auto inside = shownBy(*c, m); inside != -1)
            return inside;
    }
    return -1;
}

// Every meter widget of the panel and of its pages, in child order.
inline void findMeters(juce::Component& parent, std::vector<MeterWidget*>& meters)
{
    for (auto* c : parent.getChildren())
    {
        if (auto* meter = dynamic_cast<MeterWidget*>(c))
            meters.push_back(meter);
        findMeters(*c, meters);
    }
}

// Counts the repaints asked of the component it is installed on (a component with a
// cached image hands every repaint to it first); draws nothing.
struct RepaintCounter : juce::CachedComponentImage
{
    int& count;
    explicit RepaintCounter(int& c) : count(c) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return ++count, true; }
    bool invalidate(const juce::Rectangle<int>&) override { return ++count, true; }
    void releaseResources() override {}
};

// The meters of a panel, each counting its repaints into `repaints` (one entry a meter,
// zero once installed: installing one repaints).
struct MeterRepaints
{
    std::vector<MeterWidget*> meters;
    std::vector<int> repaints;

    explicit MeterRepaints(juce::Component& panel)
    {
        findMeters(panel, meters);
        repaints.assign(meters.size(), 0);
        for (size_t i = 0; i < meters.size(); ++i)
            meters[i]->getComponent().setCachedComponentImage(new RepaintCounter(repaints[i]));
        std::fill(repaints.begin(), repaints.end(), 0);
    }
    MeterRepaints(const MeterRepaints&) = delete; // the counters hold the entries
    MeterRepaints& operator=(const MeterRepaints&) = delete;
};

// A meter or lamp that repaints only when what it shows changes: on a panel of the
// type, updates that change nothing repaint no meter, and a reading that moves one
// meter off frame 0 repaints that meter alone, once.
struct RepaintCase
{
    const char* type;
    int meter;
    double reading;
};

inline void expectRepaintsOnlyWhenShownChanges(RecordingSession& s, const RepaintCase& c)
{
    SCOPED_TRACE(std::string(c.type) + " meter " + std::to_string(c.meter));
    const auto unit = makeUnit(c.type, shortNameOf(c.type), 7, 8);
    auto panel = creatorOf(c.type)(s, unit, s.list(shortNameOf(c.type)), {});
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    panel->updateMeters();

    MeterRepaints counted(*panel);
    auto& meters = counted.meters;
    auto& repaints = counted.repaints;
    ASSERT_FALSE(meters.empty());

    panel->updateMeters();
    panel->updateMeters();
    for (size_t i = 0; i < meters.size(); ++i)
        EXPECT_EQ(repaints[i], 0) << "nothing changed: meter widget " << i << " (reading " << meters[i]->getMeterIndex() << ")";

    unit->setMeter(c.meter, c.reading);
    panel->updateMeters();
    panel->updateMeters();
    bool movedOne = false;
    for (size_t i = 0; i < meters.size(); ++i)
    {
        const bool moved = meters[i]->getMeterIndex() == c.meter && meters[i]->getShown() != 0;
        movedOne = movedOne || moved;
        EXPECT_EQ(repaints[i], moved ? 1 : 0) << "meter widget " << i << " (reading " << meters[i]->getMeterIndex() << ")";
    }
    EXPECT_TRUE(movedOne) << "the reading moves its meter";
    for (auto* m : meters)
        m->getComponent().setCachedComponentImage(nullptr);
}

// The type of every built-in panel table, for the tests that run over every family.
inline std::vector<std::string> tableTypes()
{
    std::vector<std::string> types;
    for (const auto& t : builtInPanelTables().tables)
        types.push_back(t.type.toStdString());
    return types;
}

// One reading of a unit's meter and what its panel then shows of it (shownBy: a frame,
// a mask, lit LEDs, an alpha or opacity byte).
struct MeterCase
{
    const char* type;
    int meter;
    double reading;
    juce::int64 shown;
};

// Each case on a panel of its type built afresh: the reading set, the meters updated,
// what the meter shows.
inline void expectMeterCases(RecordingSession& s, std::initializer_list<MeterCase> cases)
{
    for (const auto& c : cases)
    {
        const auto unit = makeUnit(c.type, shortNameOf(c.type), 7, 8);
        auto panel = creatorOf(c.type)(s, unit, s.list(shortNameOf(c.type)), {});
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        unit->setMeter(c.meter, c.reading);
        panel->updateMeters();
        EXPECT_EQ(shownBy(*panel, c.meter), c.shown) << c.type << " meter " << c.meter << " reading " << c.reading;
    }
}

// The row of the table that reads meter m (not a lamp that follows a control).
inline const paneltable::WidgetRow* meterRow(const paneltable::PanelTable& table, int m)
{
    for (const auto& w : table.widgets)
        if (w.role == paneltable::Role::meter && w.index == m && w.follow < 0)
            return &w;
    return nullptr;
}

// Writes the stand-in art of tools/standin_art.txt into the common folder of this test
// program once (PATCHWELL_COMMON_DIR is set per program by CTest).
inline bool makeStandinArt()
{
    static const bool made = [] {
        const auto images = juce::File(juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {}))
                                .getChildFile("Application Support/Velmora/Patchwell/Images");
        juce::ChildProcess tool;
        if (! tool.start(juce::StringArray { PW_STANDIN_ART_TOOL, juce::String(PW_SOURCE_DIR) + "/tools/standin_art.txt",
                                             images.getFullPathName() }))
            return false;
        tool.waitForProcessToFinish(120000);
        return tool.getExitCode() == 0;
    }();
    return made;
}

inline juce::File equipmentImageFolder()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {}))
        .getChildFile("Application Support/Velmora/Patchwell/Images/Equipment");
}

// Writes a picture below the equipment image folder as PNG and drops cached copies.
inline void writeImage(const juce::String& relativePath, const juce::Image& image)
{
    const auto file = equipmentImageFolder().getChildFile(relativePath);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    juce::ImageCache::releaseUnusedImages();
}

// A sheet of n frames of w x h whose frame i is filled with the colour (i, 255 - i, 128).
inline juce::Image writeIndexedSheet(const juce::String& relativePath, int w, int h, int n)
{
    juce::Image sheet(juce::Image::ARGB, w, h * n, true);
    {
        juce::Graphics g(sheet);
        for (int i = 0; i < n; ++i)
        {
            g.setColour(juce::Colour((juce::uint8) i, (juce::uint8) (255 - i), (juce::uint8) 128));
            g.fillRect(0, i * h, w, h);
        }
    }
    writeImage(relativePath, sheet);
    return sheet;
}

// The name of an object's class ("UA_1176").
inline juce::String className(const juce::Component& c)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(c).name(), nullptr, nullptr, &status);
    const juce::String result = status == 0 && name != nullptr ? juce::String(name) : juce::String(typeid(c).name());
    std::free(name);
    return result;
}

// The frame a component shows, read from the pixel at (x, y) of its painting.
inline int shownFrame(juce::Component& c, int x = 1, int y = 1)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), false, 1.0f);
    const auto pixel = image.getPixelAt(x, y);
    if (pixel.getAlpha() == 0)
        return -1;
    return pixel.getRed();
}
}
