#include "PanelEngine.h"

#include "EquipImages.h"
#include "Equip.h"
#include "FreqRadio.h"
#include "MeterRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
        overlays.push_back(e.overlay.isNotEmpty() ? std::make_unique<Overlay>(e.overlay) : nullptr);
        if (overlays.back() != nullptr)
        {
            overlays.back()->setAlwaysOnTop(true);
            panel.addChildComponent(*overlays.back());
        }
    }
    for (const auto* rows : { &table.enables, &table.shows })
        for (const auto& e : *rows)
        {
            if (e.byId.isEmpty())
                listenTo(e.by);
            else if (auto* b = find<juce::Button>(e.byId);
                     b != nullptr && std::find(listenedButtons.begin(), listenedButtons.end(), b) == listenedButtons.end())
            {
                b->addListener(this);
                listenedButtons.push_back(b);
            }
        }
    makeCaptionsAndTabs();
    updateFollowers();
    updateVisibility();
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
    tabs.clear();
    captions.clear(); // they listen to their knobs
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
            if (row.textBox.isNotEmpty())
            {
                const auto position = row.textBox == "below"   ? juce::Slider::TextBoxBelow
                                      : row.textBox == "above" ? juce::Slider::TextBoxAbove
                                      : row.textBox == "left"  ? juce::Slider::TextBoxLeft
                                                               : juce::Slider::TextBoxRight;
                knob->setTextBoxStyle(position, false, row.boxWidth, row.boxHeight);
                knob->setTextValueSuffix(row.suffix);
            }
            if (row.fader == paneltable::FaderStyle::linearVertical)
                knob->setSliderStyle(juce::Slider::LinearVertical);
            else if (row.fader == paneltable::FaderStyle::linearHorizontal)
                knob->setSliderStyle(juce::Slider::LinearHorizontal);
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
            if (row.hasOnColour)
                b->setColour(juce::TextButton::buttonOnColourId, juce::Colour(row.onColour));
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
    else if (row.role == Role::imageButton)
    {
        auto b = std::make_unique<SpriteButton>(row.sprite);
        b->setClickingTogglesState(row.toggles);
        return b;
    }
    else if (row.role == Role::label)
    {
        auto l = std::make_unique<juce::Label>(row.id, row.text);
        l->setFont(juce::Font(row.fontSize));
        l->setJustificationType(row.justify == paneltable::Justify::centred ? juce::Justification::centred
                                : row.justify == paneltable::Justify::right ? juce::Justification::centredRight
                                                                            : juce::Justification::centredLeft);
        if (row.hasColour)
            l->setColour(juce::Label::textColourId, juce::Colour(row.colour));
        return l;
    }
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
    {
        if (row.kind == "knob" && row.width > 0)
            return { row.width, row.height };
        // A number box beside the frame, as the knob paints it.
        const int fw = s->getFrameWidth(), fh = s->getFrameHeight(), bw = row.boxWidth, bh = row.boxHeight;
        if (row.textBox == "below")
            return { std::max(fw, bw), fh + bh };
        if (row.textBox == "above")
            return { std::max(fw, bw), bh + 10 + fh };
        if (row.textBox == "left")
            return { bw + 10 + fw, std::max(fh, bh) };
        if (row.textBox == "right")
            return { fw + bw, std::max(fh, bh) };
        return { fw, fh };
    }
    if (auto* s = dynamic_cast<SwitchCustom*>(c))
        return { s->getPictureWidth(), s->getPictureHeight() };
    if (auto* l = dynamic_cast<LED*>(c))
        return { l->getPictureWidth(), l->getPictureHeight() };
    if (auto* i = dynamic_cast<Indicator*>(c))
        return { i->getFrameWidth(), i->getFrameHeight() };
    if (auto* b = dynamic_cast<SpriteButton*>(c))
        return row.width > 0 ? juce::Rectangle<int>(row.width, row.height) : b->size;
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
    const int natural = std::max(panel.getNaturalWidth(), naturalWidth());
    const int width = natural > 0 ? natural : (panel.getWidth() > 0 ? panel.getWidth() : 600);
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
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] != nullptr)
        {
            const auto& page = table.pages[i];
            tabs[i]->setBounds(page.x, page.y, page.width, page.height);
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
            {
                if (w.row->value.has_value())
                {
                    const double v = controlValue(w.row->follow);
                    led->setOn(std::isfinite(v) && std::abs(v) < 1e9 && (int) v == *w.row->value);
                }
                else
                    led->setOn(controlIsOn(w.row->follow) == w.row->followOn);
            }
}

void PanelEngine::updateEnables()
{
    // Enabled while every enable row that names the widget holds.
    std::vector<std::pair<juce::Component*, bool>> states;
    for (const auto& e : table.enables)
    {
        const bool on = holds(e);
        for (auto* c : targetsOf(e))
        {
            auto it = std::find_if(states.begin(), states.end(), [c](const auto& s) { return s.first == c; });
            if (it == states.end())
                states.emplace_back(c, on);
            else
                it->second = it->second && on;
        }
    }
    for (const auto& [c, on] : states)
        c->setEnabled(on);
    for (size_t i = 0; i < table.enables.size(); ++i)
        if (overlays[i] != nullptr)
            if (auto* target = controlComponent(table.enables[i].target))
                overlays[i]->setVisible(! target->isEnabled() && target->isVisible());
}

std::vector<juce::Component*> PanelEngine::targetsOf(const paneltable::EnableRow& row) const
{
    std::vector<juce::Component*> result;
    if (row.group.isEmpty())
    {
        if (auto* c = controlComponent(row.target))
            result.push_back(c);
        return result;
    }
    for (const auto& w : widgets)
        if (w.row->groupName == row.group)
            result.push_back(w.component.get());
    return result;
}

bool PanelEngine::holds(const paneltable::EnableRow& row) const
{
    if (row.byId.isEmpty())
        return controlIsOn(row.by) == row.whenOn;
    const auto* b = find<juce::Button>(row.byId);
    return b != nullptr && b->getToggleState() == row.whenOn;
}

double PanelEngine::controlValue(int k) const
{
    if (auto* b = control<juce::Button>(k))
        return b->getToggleState() ? 1.0 : 0.0;
    if (auto* s = control<juce::Slider>(k))
        return s->getValue();
    return std::numeric_limits<double>::quiet_NaN();
}

void PanelEngine::updateVisibility()
{
    // Only widgets on a page or named by a show row: the others keep whatever the
    // table's flags or the panel's own code gave them. A managed widget starts from its
    // flag and its page, then every show row naming it must hold.
    std::vector<std::pair<juce::Component*, bool>> states;
    auto state = [this, &states](juce::Component* c) -> bool& {
        auto it = std::find_if(states.begin(), states.end(), [c](const auto& s) { return s.first == c; });
        if (it != states.end())
            return it->second;
        const auto w = std::find_if(widgets.begin(), widgets.end(), [c](const Widget& x) { return x.component.get() == c; });
        const bool base = w == widgets.end() || (! w->row->hidden && (w->row->page.isEmpty() || w->row->page == shownPage));
        states.emplace_back(c, base);
        return states.back().second;
    };
    for (const auto& w : widgets)
        if (w.row->page.isNotEmpty())
            state(w.component.get());
    for (const auto& e : table.shows)
    {
        const bool on = holds(e);
        for (auto* c : targetsOf(e))
        {
            auto& visible = state(c);
            visible = visible && on;
        }
    }
    for (const auto& [c, visible] : states)
        c->setVisible(visible);
}

bool PanelEngine::showPage(const juce::String& id)
{
    const auto it = std::find_if(table.pages.begin(), table.pages.end(), [&id](const auto& p) { return p.id == id; });
    if (it == table.pages.end())
        return false;
    shownPage = id;
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] != nullptr)
            tabs[i]->setToggleState(table.pages[i].id == id, juce::dontSendNotification);
    updateVisibility();
    updateEnables();
    return true;
}

juce::Button* PanelEngine::tabButton(const juce::String& pageId) const
{
    for (size_t i = 0; i < tabs.size(); ++i)
        if (table.pages[i].id == pageId)
            return tabs[i].get();
    return nullptr;
}

int PanelEngine::naturalWidth() const
{
    const int fromBackground = panel.EquipComp::getNaturalWidth();
    return fromBackground > 0 ? fromBackground : table.width;
}

int PanelEngine::naturalHeight() const
{
    const int fromBackground = panel.EquipComp::getNaturalHeight();
    return fromBackground > 0 ? fromBackground : table.height;
}

void PanelEngine::makeCaptionsAndTabs()
{
    for (const auto& w : widgets)
        if (w.row->caption.isNotEmpty())
        {
            auto caption = std::make_unique<juce::Label>(w.row->caption + " caption", w.row->caption);
            caption->setJustificationType(juce::Justification::centred);
            caption->setInterceptsMouseClicks(false, false);
            // Above the knob, as wide as it; it joins the knob's parent and follows its
            // visibility.
            caption->attachToComponent(w.component.get(), false);
            captions.push_back(std::move(caption));
        }
    for (const auto& page : table.pages)
    {
        if (page.text.isEmpty())
        {
            tabs.push_back(nullptr);
            continue;
        }
        auto tab = std::make_unique<juce::TextButton>(page.text);
        tab->onClick = [this, id = page.id] { showPage(id); };
        panel.addAndMakeVisible(*tab);
        tabs.push_back(std::move(tab));
    }
    if (! table.pages.empty())
        showPage(table.pages.front().id);
}

void PanelEngine::step(const paneltable::WidgetRow& row, SliderCustom& s)
{
    // Steps 0 to N - 1 of the knob's frames, within the slider's range.
    int top = s.getNumFrames() - 1;
    if (s.getMaximum() < (double) top)
        top = (int) std::floor(s.getMaximum());
    const int low = std::max(0, (int) std::ceil(s.getMinimum()));
    top = std::max(top, low);
    const double value = s.getValue();
    const int v = std::isfinite(value) ? (int) juce::jlimit((double) low, (double) top, value) : low;
    int next = v;
    switch (row.stepMode)
    {
        case paneltable::StepMode::up: next = std::min(v + 1, top); break;
        case paneltable::StepMode::down: next = std::max(v - 1, low); break;
        case paneltable::StepMode::wrap: next = v >= top ? low : v + 1; break;
    }
    if ((double) next != value)
        s.setValue((double) next, juce::sendNotificationSync);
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
                step(*w.row, *s);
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
    updateVisibility();
    updateEnables();
}

void PanelEngine::sliderValueChanged(juce::Slider*)
{
    updateFollowers();
    updateVisibility();
    updateEnables();
}
