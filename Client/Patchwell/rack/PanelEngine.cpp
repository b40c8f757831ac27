#include "PanelEngine.h"

#include "EquipImages.h"
#include "Equip.h"
#include "FreqRadio.h"
#include "MeterRules.h"

#include <algorithm>

using paneltable::Role;
using paneltable::WidgetRow;

namespace
{
PanelEngine::LinkOpener& linkOpener()
{
    static PanelEngine::LinkOpener opener;
    return opener;
}

// A push button from a two-frame sprite: top half normal, bottom half pressed, sized
// to one frame.
class SpriteButton : public juce::ImageButton
{
public:
    explicit SpriteButton(const juce::String& path)
    {
        const auto sheet = EquipImages::load(path);
        const auto halves = sprites::cutHalves(sheet);
        setImages(true, false, true, halves.first, 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                  juce::Colours::transparentBlack, halves.second, 1.0f, juce::Colours::transparentBlack, 0.0f);
        size = { halves.first.getWidth(), halves.first.getHeight() };
    }
    juce::Rectangle<int> size;
};

} // namespace

// A picture over a control while that control is disabled; it takes no clicks.
class PanelEngine::Overlay : public juce::Component
{
public:
    explicit Overlay(const juce::String& path) : image(EquipImages::load(path))
    {
        setInterceptsMouseClicks(false, false);
    }
    void paint(juce::Graphics& g) override
    {
        if (image.isValid())
            g.drawImageAt(image, 0, 0);
    }
    const juce::Image image;
};

void PanelEngine::setLinkOpener(LinkOpener opener)
{
    linkOpener() = std::move(opener);
}

PanelEngine::PanelEngine(EquipComp& p, const paneltable::PanelTable& t, const ControlMgr::ParameterList& list)
    : panel(p), table(t), state(p.getSession().getValueTreeState())
{
    for (const auto& [name, l] : table.layouts)
    {
        auto layout = std::make_unique<FillBitMapLayout>();
        layout->count = l.count;
        layout->shape = l.shape;
        layout->segmentWidth = l.segmentWidth;
        layout->segmentHeight = l.segmentHeight;
        layout->x = l.x;
        layout->y = l.y;
        layout->step = l.step;
        layout->horizontal = l.horizontal;
        layout->ascending = l.ascending;
        layout->offColour = juce::Colour(l.offColour);
        for (auto c : l.onColours)
            layout->onColours.emplace_back(c);
        layouts[name] = std::move(layout);
    }
    for (const auto& [name, s] : table.styles)
        styles[name] = std::make_unique<FillLEDStyle>(FillLEDStyle { s.shape, s.width, s.height, juce::Colour(s.colour) });

    // Made in row order (so the first bounds check that fails is the first bound row),
    // added in add order.
    std::map<const WidgetRow*, std::unique_ptr<juce::Component>> made;
    for (const auto& row : table.widgets)
        if (! (row.role == Role::control && row.kind == "none") && row.role != Role::freqRadio)
            made[&row] = make(row, list);
    // Frequency rows drive a slider made above (the loader checked that it exists).
    for (const auto& row : table.widgets)
        if (row.role == Role::freqRadio)
            if (auto* slider = dynamic_cast<juce::Slider*>(made[table.findControl(row.index)].get()))
                made[&row] = std::make_unique<FreqRadio>(*slider, row.buttons, row.group, row.spacing, row.sprite);
    for (const auto* row : table.addOrder())
        widgets.push_back({ row, std::move(made[row]) });

    for (auto& w : widgets)
    {
        auto& c = *w.component;
        if (w.row->tooltip.isNotEmpty())
            if (auto* tip = dynamic_cast<juce::SettableTooltipClient*>(&c))
                tip->setTooltip(w.row->tooltip);
        if (w.row->noMouse)
            c.setInterceptsMouseClicks(false, false);
        if (w.row->disabled)
            c.setEnabled(false);
        if (w.row->hidden)
            panel.addChildComponent(c);
        else
            panel.addAndMakeVisible(c);
    }

    // Fixed ids, 1 and up in row order (0 would mean no group); a radio group acts
    // among the buttons of one parent, so ids only need to differ within a panel.
    int groupId = 0;
    for (const auto& group : table.radioGroups)
    {
        ++groupId;
        for (int k : group.controls)
            if (auto* b = control<juce::Button>(k))
                b->setRadioGroupId(groupId, juce::sendNotification);
    }

    for (const auto& w : widgets)
        if (w.row->role == Role::meter && w.row->follow < 0 && w.row->seed.value_or(table.seed))
            applyMeter(w, true);

    for (const auto& pair : table.pairs)
    {
        if (pair.slider)
            panel.addSliderPair(control<SliderCustom>(pair.left), control<SliderCustom>(pair.right));
        else
            panel.addButtonPair(control<juce::Button>(pair.left), control<juce::Button>(pair.right));
    }
    if (panel.hasLinkPairs())
        panel.addLinkListeners();

    auto listenTo = [this](int k) {
        if (auto* b = control<juce::Button>(k))
        {
            if (std::find(listenedButtons.begin(), listenedButtons.end(), b) == listenedButtons.end())
            {
                b->addListener(this);
                listenedButtons.push_back(b);
            }
        }
        else if (auto* s = control<juce::Slider>(k))
        {
            if (std::find(listenedSliders.begin(), listenedSliders.end(), s) == listenedSliders.end())
            {
                s->addListener(this);
                listenedSliders.push_back(s);
            }
        }
    };
    for (auto& w : widgets)
    {
        if (w.row->role == Role::stepButton || w.row->role == Role::urlButton)
        {
            auto* b = dynamic_cast<juce::Button*>(w.component.get());
            b->addListener(this);
            listenedButtons.push_back(b);
        }
        if (w.row->role == Role::meter && w.row->kind == "led" && w.row->follow >= 0)
            listenTo(w.row->follow);
    }
    for (const auto& e : table.enables)
    {
        listenTo(e.by);
        overlays.push_back(e.overlay.isNotEmpty() ? std::make_unique<Overlay>(e.overlay) : nullptr);
        if (overlays.back() != nullptr)
        {
            overlays.back()->setAlwaysOnTop(true);
            panel.addChildComponent(*overlays.back());
        }
    }
    updateFollowers();
    updateEnables();
}

PanelEngine::~PanelEngine()
{
    panel.removeLinkListeners();
    for (auto* b : listenedButtons)
        b->removeListener(this);
    for (auto* s : listenedSliders)
        s->removeListener(this);
    overlays.clear();
    // Frequency rows listen to their slider, which may come later in add order: they go
    // first, then the rest from the last added to the first.
    for (auto& w : widgets)
        if (w.row->role == Role::freqRadio)
            w.component.reset();
    while (! widgets.empty())
        widgets.pop_back();
}

std::unique_ptr<juce::Component> PanelEngine::make(const WidgetRow& row, const ControlMgr::ParameterList& list)
{
    if (row.role == Role::control)
    {
        // The bounds check: a list too short for the table throws here.
        auto* parameter = list.at((size_t) row.index);
        const auto id = parameter != nullptr ? parameter->paramID : juce::String();

        if (row.kind == "knob")
        {
            auto knob = std::make_unique<SliderContinuous>(state, id, row.sprite, row.frames);
            if (row.label.has_value())
            {
                knob->setValueDisplay(row.label->minimum, row.label->maximum, row.label->decimals);
                if (row.label->width > 0 && row.label->height > 0)
                    knob->setValueLabelArea(row.label->x, row.label->y, row.label->width, row.label->height);
            }
            return knob;
        }
        if (row.kind == "stepped")
            return std::make_unique<SliderDiscrete>(state, id, row.sprite, row.frames);
        if (row.kind == "multiswitch")
            return std::make_unique<SwitchDiscrete>(state, id, row.sprite, row.frames);
        if (row.kind == "switch")
            return std::make_unique<SwitchCustom>(state, id, row.sprite);
        if (row.kind == "textbutton")
        {
            auto b = std::make_unique<TextButtonCustom>(state, id);
            b->setButtonText(row.text);
            if (row.hasColour)
                b->setColour(juce::TextButton::buttonColourId, juce::Colour(row.colour));
            if (row.hasTextColour)
                b->setColour(juce::TextButton::textColourOffId, juce::Colour(row.textColour));
            return b;
        }
        if (row.kind == "combo")
        {
            auto c = std::make_unique<ComboBoxCustom>(state, id);
            c->addItemList(row.items, 1);
            c->attach();
            return c;
        }
        if (row.kind == "numberbox")
            return std::make_unique<SliderTextBox>(state, id);
    }
    else if (row.role == Role::meter)
    {
        if (row.kind == "indicator")
        {
            auto* followed = row.follow >= 0 ? list.at((size_t) row.follow) : nullptr;
            return std::make_unique<Indicator>(row.index, row.sprite, row.frames, followed, ! row.followOn);
        }
        if (row.kind == "led")
        {
            auto led = std::make_unique<LED>(row.sprite);
            led->setOn(row.lit);
            led->setAlpha(row.opacity);
            return led;
        }
        if (row.kind == "ledarray")
            return std::make_unique<LEDArray>(row.index, row.sprites);
        if (row.kind == "bitmap")
            return std::make_unique<FillBitMapIndicator>(row.index, layouts.at(row.layout).get());
        if (row.kind == "fillled")
            return std::make_unique<FillLEDIndicator>(row.index, styles.at(row.style).get());
        if (row.kind == "rgb")
            return std::make_unique<RGBIndicator>(row.index, row.width, row.height);
    }
    else if (row.role == Role::stepButton)
        return std::make_unique<SpriteButton>(row.sprite);
    else
    {
        auto b = std::make_unique<juce::TextButton>(row.text);
        if (row.hasColour)
            b->setColour(juce::TextButton::buttonColourId, juce::Colour(row.colour));
        if (row.hasTextColour)
            b->setColour(juce::TextButton::textColourOffId, juce::Colour(row.textColour));
        return b;
    }
    throw std::logic_error(("panel table " + table.type + ": no widget for kind " + row.kind).toStdString());
}

juce::Component* PanelEngine::controlComponent(int k) const
{
    return control<juce::Component>(k);
}

juce::Rectangle<int> PanelEngine::naturalBounds(const Widget& w) const
{
    auto* c = w.component.get();
    const auto& row = *w.row;
    auto sized = [&](int fw, int fh) { return juce::Rectangle<int>(fw > 0 ? fw : 60, fh > 0 ? fh : 20); };

    if (auto* s = dynamic_cast<SliderCustom*>(c))
        return { s->getFrameWidth(), s->getFrameHeight() };
    if (auto* s = dynamic_cast<SwitchCustom*>(c))
        return { s->getPictureWidth(), s->getPictureHeight() };
    if (auto* l = dynamic_cast<LED*>(c))
        return { l->getPictureWidth(), l->getPictureHeight() };
    if (auto* i = dynamic_cast<Indicator*>(c))
        return { i->getFrameWidth(), i->getFrameHeight() };
    if (auto* b = dynamic_cast<SpriteButton*>(c))
        return b->size;
    if (auto* f = dynamic_cast<FreqRadio*>(c))
        return { f->getNaturalWidth(), f->getNaturalHeight() };
    if (row.kind == "fillled")
    {
        const auto& s = *styles.at(row.style);
        return { s.width, s.height };
    }
    return sized(row.width, row.height);
}

void PanelEngine::layout()
{
    const int width = panel.getNaturalWidth() > 0 ? panel.getNaturalWidth()
                                                  : (panel.getWidth() > 0 ? panel.getWidth() : 600);
    int x = 10, y = 10, rowHeight = 0;
    for (auto& w : widgets)
    {
        auto bounds = naturalBounds(w);
        if (w.row->x.has_value())
        {
            w.component->setBounds(bounds.withPosition(*w.row->x, *w.row->y));
            continue;
        }
        // Automatic layout: left to right in add order, a new row when the next widget
        // would pass the right edge.
        if (x > 10 && x + bounds.getWidth() > width - 10)
        {
            x = 10;
            y += rowHeight + 10;
            rowHeight = 0;
        }
        w.component->setBounds(bounds.withPosition(x, y));
        x += bounds.getWidth() + 10;
        rowHeight = std::max(rowHeight, bounds.getHeight());
    }
    for (size_t i = 0; i < overlays.size(); ++i)
        if (overlays[i] != nullptr)
            if (auto* target = controlComponent(table.enables[i].target))
                overlays[i]->setBounds(target->getX(), target->getY(), overlays[i]->image.getWidth(),
                                       overlays[i]->image.getHeight());
}

void PanelEngine::applyMeter(const Widget& w, bool seeding)
{
    const auto& row = *w.row;
    if (row.index < 0 || row.follow >= 0)
        return;
    const auto equip = panel.getEquip();
    const double v = equip != nullptr ? equip->getMeter(row.index) : 0.0;
    auto* c = w.component.get();

    if (auto* i = dynamic_cast<Indicator*>(c))
        i->setFrame(meterrules::frameFor(seeding ? meterrules::seedingRule(row.rule) : row.rule, v, i->getNumFrames()));
    else if (auto* a = dynamic_cast<LEDArray*>(c))
        a->setBits((int) meterrules::maskFor(v));
    else if (auto* b = dynamic_cast<FillBitMapIndicator*>(c))
        b->setMask(meterrules::maskFor(v));
    else if (auto* f = dynamic_cast<FillLEDIndicator*>(c))
        f->setAlphaByte(meterrules::alphaFor(row.rule, v));
    else if (auto* r = dynamic_cast<RGBIndicator*>(c))
        r->setLampColour(juce::Colour(meterrules::colourFor(v)));
}

void PanelEngine::updateMeters()
{
    for (const auto& w : widgets)
        if (w.row->role == Role::meter)
            applyMeter(w, false);
    if (table.repaintAll)
        for (const auto& w : widgets)
            if (w.row->role == Role::meter)
                w.component->repaint();
}

std::vector<SliderCustom*> PanelEngine::linkSliders() const
{
    std::vector<SliderCustom*> result;
    for (const auto& list : table.dualLists)
        if (list.slider)
            for (int k : list.controls)
                result.push_back(control<SliderCustom>(k));
    return result;
}

std::vector<juce::Button*> PanelEngine::linkButtons() const
{
    std::vector<juce::Button*> result;
    for (const auto& list : table.dualLists)
        if (! list.slider)
            for (int k : list.controls)
                result.push_back(control<juce::Button>(k));
    return result;
}

bool PanelEngine::controlIsOn(int k) const
{
    if (auto* b = control<juce::Button>(k))
        return b->getToggleState();
    if (auto* s = control<juce::Slider>(k))
        return s->getValue() > s->getMinimum();
    return false;
}

void PanelEngine::updateFollowers()
{
    for (const auto& w : widgets)
        if (w.row->role == Role::meter && w.row->kind == "led" && w.row->follow >= 0)
            if (auto* led = dynamic_cast<LED*>(w.component.get()))
                led->setOn(controlIsOn(w.row->follow) == w.row->followOn);
}

void PanelEngine::updateEnables()
{
    for (size_t i = 0; i < table.enables.size(); ++i)
    {
        const auto& e = table.enables[i];
        auto* target = controlComponent(e.target);
        if (target == nullptr)
            continue;
        const bool enabled = controlIsOn(e.by) == e.whenOn;
        target->setEnabled(enabled);
        if (overlays[i] != nullptr)
            overlays[i]->setVisible(! enabled);
    }
}

void PanelEngine::buttonClicked(juce::Button* button)
{
    for (const auto& w : widgets)
    {
        if (w.component.get() != button)
            continue;
        if (w.row->role == Role::stepButton)
        {
            if (auto* s = control<SliderCustom>(w.row->index))
            {
                const int v = (int) s->getValue();
                s->setValue(v >= s->getNumFrames() - 1 ? 0.0 : (double) (v + 1), juce::sendNotificationSync);
            }
            return;
        }
        if (w.row->role == Role::urlButton)
        {
            auto address = panel.getSession().getSetting(w.row->setting);
            // A unit's page: the unit's model (server data) escaped as one path
            // segment, so it cannot add a path, query or fragment of its own.
            if (address.isNotEmpty() && w.row->appendUnit)
            {
                const auto unit = panel.getEquip() != nullptr ? panel.getEquip()->getModel() : juce::String();
                address = unit.isNotEmpty() ? address + juce::URL::addEscapeChars(unit, true, false) : juce::String();
            }
            if (address.isEmpty() || linkOpener() == nullptr || ! linkOpener()(address))
                panel.getSession().logLine(" panel " + table.type + ", no page opened for " + w.row->setting);
            return;
        }
    }
    updateFollowers();
    updateEnables();
}

void PanelEngine::sliderValueChanged(juce::Slider*)
{
    updateFollowers();
    updateEnables();
}
