/*
 * Turns a panel table into live widgets, places them and keeps them in step with their controls
 * and meters. The constructor makes the widgets, adds them to the host and starts listening; a
 * widget's change then passes through controlChanged, which brings the follower LEDs, visibility
 * and enabled states up to date before it runs the panel's own handlers. Meter readings take
 * another road: updateMeters fetches them from the equipment when its change count differs from
 * the one last applied. Everything works on one list of widgets in add order, whose entries point
 * at rows of the table, so those rows must neither move nor go while the engine lives.
 */
#include "PanelEngine.h"

#include "EquipImages.h"
#include "Equip.h"
#include "FreqRadio.h"
#include "MeterRules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

using paneltable::Role;
using paneltable::WidgetKind;
using paneltable::WidgetRow;

namespace
{
// One opener shared by all engines, created empty at the first call. Until setLinkOpener fills it,
// a press on a URL button ends in a log line instead of a page.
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
        // The hover image is left empty, for which ImageButton shows the normal one.
        setImages(true, false, true, halves.first, 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                  juce::Colours::transparentBlack, halves.second, 1.0f, juce::Colours::transparentBlack, 0.0f);
        size = { halves.first.getWidth(), halves.first.getHeight() };
    }
    // The frame's size, kept apart from the component's bounds: layout may give the button another
    // size, and naturalBounds and frameOf must still find the picture's own at the next layout.
    juce::Rectangle<int> size;
};

} // namespace

// The pages' tab bar of a tabs row: its tabs show their pages; each is drawn by the
// look-and-feel's tab button, on a transparent background.
class PanelEngine::TabBar : public juce::TabbedButtonBar
{
public:
    explicit TabBar(PanelEngine& e) : juce::TabbedButtonBar(TabsAtTop), engine(e) {}
    void currentTabChanged(int index, const juce::String&) override
    {
        // A bar without a current tab reports index -1, which the first half of the test turns
        // away before the cast to an unsigned index.
        if (index >= 0 && (size_t) index < pageOfTab.size())
            engine.showPage(pageOfTab[(size_t) index]);
    }
    PanelEngine& engine;
    // Page ids in tab order. Pages without text have no entry, so an index here is a tab's and not
    // a place in table.pages: with pages a, b and c where b has no text, index 1 is c.
    std::vector<juce::String> pageOfTab;
};

// The picture every page of a tabs row shows, under the widgets.
class PanelEngine::Face : public juce::Component
{
public:
    explicit Face(const juce::String& path) : image(EquipImages::load(path))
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

// The panel is its own host here. Other methods recognise this case by comparing the two
// addresses, and use the panel's natural size only then.
PanelEngine::PanelEngine(EquipComp& p, const paneltable::PanelTable& t, const ControlMgr::ParameterList& list)
    : PanelEngine(p, p, t, list)
{
}

PanelEngine::PanelEngine(EquipComp& p, juce::Component& h, const paneltable::PanelTable& t,
                         const ControlMgr::ParameterList& list)
    : panel(p), host(h), table(t), state(p.getSession().getValueTreeState())
{
    // Layouts and styles are built before the widgets because make hands out plain pointers to
    // them. Each sits in its own heap object, so its address holds while the maps grow, and it has
    // to outlive the indicators that draw from it.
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
    std::map<const WidgetRow*, Widget> made;
    // Frequency rows wait for the next loop, as their slider's row may stand later in the table
    // and must have its widget first.
    for (const auto& row : table.widgets)
        if (row.widgetKind != WidgetKind::none && row.role != Role::freqRadio)
            made[&row] = make(row, list);
    // Frequency rows drive the slider of their control's primary row (the loader checked
    // that it is a stepped knob or a multi-position switch).
    for (const auto& row : table.widgets)
        if (row.role == Role::freqRadio)
            if (auto* slider = dynamic_cast<juce::Slider*>(made[table.findControl(row.index)].component.get()))
                made[&row].component = std::make_unique<FreqRadio>(*slider, row.buttons, row.group, row.spacing, row.sprite);
    // Moving an entry leaves its bound and meter pointers valid, since they point at the heap
    // object and not at the entry. The row pointer is set here because make leaves it unset. Each
    // row in the add order needs a widget by now: the loop below dereferences the component
    // without a test.
    for (const auto* row : table.addOrder())
    {
        auto& w = made[row];
        w.row = row;
        widgets.push_back(std::move(w));
    }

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
        // A hidden widget is still a child of the host, so lookups, layout and a later setVisible
        // reach it like the others.
        if (w.row->hidden)
            host.addChildComponent(c);
        else
            host.addAndMakeVisible(c);
    }

    // Fixed ids, 1 and up in row order (0 would mean no group); a radio group acts
    // among the buttons of one parent, so ids only need to differ within a panel.
    int groupId = 0;
    for (const auto& group : table.radioGroups)
    {
        ++groupId;
        // This has to follow the adding to the host, because a group looks for its members among
        // the parent's children. A member that is already on turns the others off as it joins:
        // with 3 and 5 on in a group of 3, 4 and 5, control 5 joins last and switches 3 off, and
        // the notification tells the listeners 3 has by then.
        for (int k : group.controls)
            if (auto* b = control<juce::Button>(k))
                b->setRadioGroupId(groupId, juce::sendNotification);
    }

    // Controls the panel's own code sends stay out of batches and CONTROLS; a direct
    // one (a transport key) also out of state loads, a device-message one is loaded.
    for (const auto& row : table.widgets)
        if (row.role == Role::control && row.road == paneltable::Road::direct)
            panel.keepOutOfState(row.index);
        else if (row.role == Role::control && row.road == paneltable::Road::midi)
            panel.keepOutOfMessages(row.index);

    // A row's own seed flag beats the table's default in both directions. Seeding does not record
    // the meter change count, so updateMeters still compares against its earlier value.
    for (const auto& w : widgets)
        if (w.meter != nullptr && w.row->seed.value_or(table.seed))
            applyMeter(w, true);

    // Pairs join the primary rows' widgets; the panel's listeners (added again for
    // pairs an earlier engine of the panel registered, which changes nothing) act on
    // every pair of every engine.
    for (const auto& pair : table.pairs)
    {
        if (pair.slider)
            panel.addSliderPair(control<SliderCustom>(pair.left), control<SliderCustom>(pair.right));
        else
            panel.addButtonPair(control<juce::Button>(pair.left), control<juce::Button>(pair.right));
        addedPairs = true;
    }
    if (addedPairs)
        panel.addLinkListeners();

    for (auto& w : widgets)
    {
        // These buttons have no bound control, so listenTo cannot reach them. The cast holds
        // because make builds a SpriteButton or a TextButton for the two roles.
        if (w.row->role == Role::stepButton || w.row->role == Role::urlButton)
        {
            auto* b = static_cast<juce::Button*>(w.component.get());
            b->addListener(this);
            listenedButtons.push_back(b);
        }
        // A following LED is lit by updateFollowers and so needs its control's changes. A
        // following indicator is given the parameter itself in make and is left out here.
        if (w.row->widgetKind == WidgetKind::led && w.row->follow >= 0)
            listenTo(w.row->follow);
    }
    // One entry per enable row, null where the row has no picture, so that overlays[i] belongs to
    // table.enables[i]. The list must be complete before makeCaptionsAndTabs, whose showPage ends
    // in updateEnables and indexes it for each row.
    for (const auto& e : table.enables)
    {
        overlays.push_back(e.overlay.isNotEmpty() ? std::make_unique<Overlay>(e.overlay) : nullptr);
        if (overlays.back() != nullptr)
        {
            // The overlay stays above its control even if a sibling is brought to the front later.
            // It is added invisible; updateEnables decides when it shows.
            overlays.back()->setAlwaysOnTop(true);
            host.addChildComponent(*overlays.back());
        }
    }
    for (const auto* rows : { &table.enables, &table.shows })
        for (const auto& e : *rows)
        {
            // A row names its switch by control number or by widget id. The id may belong to a
            // step button that the loop above already listens to, hence the search before it is
            // added.
            if (e.byId.isEmpty())
                listenTo(e.by);
            else if (auto* b = find<juce::Button>(e.byId);
                     b != nullptr && std::find(listenedButtons.begin(), listenedButtons.end(), b) == listenedButtons.end())
            {
                b->addListener(this);
                listenedButtons.push_back(b);
            }
        }
    // Captions and tabs come first because showing the first page sets shownPage, which
    // updateVisibility reads. Visibility comes before the enabled states, since an overlay is
    // shown only over a visible control. A table without pages gets its first pass from these
    // three calls.
    makeCaptionsAndTabs();
    updateFollowers();
    updateVisibility();
    updateEnables();
}

PanelEngine::~PanelEngine()
{
    // The panel's listeners go from every pair at once (a panel's engines go together).
    if (addedPairs)
        panel.removeLinkListeners();
    // The lists hold plain pointers to widgets the engine owns, so the listeners must come off
    // while those widgets still exist.
    for (auto* b : listenedButtons)
        b->removeListener(this);
    for (auto* s : listenedSliders)
        s->removeListener(this);
    for (auto* c : listenedBoxes)
        c->removeListener(this);
    hooks.clear();
    stepHooks.clear();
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

// Builds the widget of one row and notes in which way it is driven: bound for a control, meter for
// a reading, neither for plain buttons, labels and LEDs that show no meter. An index beyond the
// parameter list, an unknown layout or style name, or a kind that does not fit the role throws.
// The constructor calls it before anything is added to the host, so a throw frees the widgets made
// so far with the local map.
PanelEngine::Widget PanelEngine::make(const WidgetRow& row, const ControlMgr::ParameterList& list)
{
    Widget w;
    // The plain pointer is taken before the unique_ptr is moved away, as the local one is null
    // afterwards. The show helper below keeps the same order.
    auto bind = [&](auto widget) {
        widget->setRow(&row);
        w.bound = widget.get();
        w.component = std::move(widget);
        return std::move(w);
    };
    auto show = [&](auto widget) {
        w.meter = widget.get();
        w.component = std::move(widget);
        return std::move(w);
    };

    if (row.role == Role::control)
    {
        // The bounds check: a list too short for the table throws here.
        auto* parameter = list.at((size_t) row.index);
        // A null entry in the list is allowed and gives an empty id; only a missing entry throws.
        const auto id = parameter != nullptr ? parameter->paramID : juce::String();

        switch (row.widgetKind)
        {
            case WidgetKind::knob:
            {
                auto knob = std::make_unique<SliderContinuous>(state, id, row.sprite, row.frames);
                if (row.label.has_value())
                {
                    knob->setValueDisplay(row.label->minimum, row.label->maximum, row.label->decimals);
                    // Without a positive width and height the label keeps the area the knob chose
                    // itself.
                    if (row.label->width > 0 && row.label->height > 0)
                        knob->setValueLabelArea(row.label->x, row.label->y, row.label->width, row.label->height);
                }
                if (row.textBox.isNotEmpty())
                {
                    const auto position = row.textBox == "below"   ? juce::Slider::TextBoxBelow
                                          : row.textBox == "above" ? juce::Slider::TextBoxAbove
                                          : row.textBox == "left"  ? juce::Slider::TextBoxLeft
                                                                   : juce::Slider::TextBoxRight;
                    int boxWidth = row.boxWidth;
                    // The expression knows two names, the frame's width and height, so it can be
                    // worked out only once the knob has loaded its picture. With frames 48 wide,
                    // "fw" gives a box of 48. A result below 1 becomes 1, and an expression
                    // without a result falls back to the row's plain number.
                    if (row.boxWidthAt.isNotEmpty())
                        boxWidth = std::max(1, paneltable::evaluate(row.boxWidthAt, [&knob](const juce::String& name) -> std::optional<int> {
                                                   if (name == "fw")
                                                       return knob->getFrameWidth();
                                                   if (name == "fh")
                                                       return knob->getFrameHeight();
                                                   return std::nullopt;
                                               }).value_or(row.boxWidth));
                    knob->setTextBoxStyle(position, false, boxWidth, row.boxHeight);
                    knob->setTextValueSuffix(row.suffix);
                }
                // Any other fader value leaves the style the knob was constructed with.
                if (row.fader == paneltable::FaderStyle::linearVertical)
                    knob->setSliderStyle(juce::Slider::LinearVertical);
                else if (row.fader == paneltable::FaderStyle::linearHorizontal)
                    knob->setSliderStyle(juce::Slider::LinearHorizontal);
                return bind(std::move(knob));
            }
            case WidgetKind::stepped: return bind(std::make_unique<SliderDiscrete>(state, id, row.sprite, row.frames));
            case WidgetKind::multiswitch: return bind(std::make_unique<SwitchDiscrete>(state, id, row.sprite, row.frames));
            case WidgetKind::toggle: return bind(std::make_unique<SwitchCustom>(state, id, row.sprite));
            case WidgetKind::textButton:
            {
                auto b = std::make_unique<TextButtonCustom>(state, id);
                b->setButtonText(row.text);
                // Colours are set only where the table gives them; otherwise the button goes on
                // taking them from its look-and-feel.
                if (row.hasColour)
                    b->setColour(juce::TextButton::buttonColourId, juce::Colour(row.colour));
                if (row.hasTextColour)
                    b->setColour(juce::TextButton::textColourOffId, juce::Colour(row.textColour));
                if (row.hasOnColour)
                    b->setColour(juce::TextButton::buttonOnColourId, juce::Colour(row.onColour));
                return bind(std::move(b));
            }
            case WidgetKind::combo:
            {
                auto c = std::make_unique<ComboBoxCustom>(state, id);
                // Item ids start at 1 because ComboBox keeps 0 for "nothing selected". The items
                // go in before attach, so that a selection made while attaching has an item to
                // land on.
                c->addItemList(row.items, 1);
                c->attach();
                return bind(std::move(c));
            }
            case WidgetKind::numberBox: return bind(std::make_unique<SliderTextBox>(state, id));
            default: break;
        }
    }
    else if (row.role == Role::meter)
    {
        switch (row.widgetKind)
        {
            case WidgetKind::indicator:
            {
                // A followed control goes through the same bounds check as a control row. With the
                // meter pointer left null below, applyMeter and meters pass such an indicator
                // over.
                auto* followed = row.follow >= 0 ? list.at((size_t) row.follow) : nullptr;
                auto i = std::make_unique<Indicator>(row.index, row.sprite, row.frames, followed, ! row.followOn);
                if (row.follow >= 0)
                {
                    // It shows its control, not a reading.
                    w.component = std::move(i);
                    return w;
                }
                return show(std::move(i));
            }
            case WidgetKind::led:
            {
                auto led = std::make_unique<LED>(row.sprite, row.index,
                                                 row.index >= 0 && row.rule.kind == meterrules::Kind::opacity);
                // The starting look. It lasts for an LED with neither a meter nor a control to
                // follow; updateFollowers overwrites the lit state of one that follows, and a
                // reading may change one with a meter.
                led->setOn(row.lit);
                led->setAlpha(row.opacity);
                if (row.index >= 0)
                    return show(std::move(led)); // it reads a meter by its rule
                w.component = std::move(led);
                return w;
            }
            case WidgetKind::ledArray: return show(std::make_unique<LEDArray>(row.index, row.sprites));
            // The indicator receives a pointer into the engine's map, not a layout of its own. A
            // name the map lacks throws from at.
            case WidgetKind::bitmap: return show(std::make_unique<FillBitMapIndicator>(row.index, layouts.at(row.layout).get()));
            case WidgetKind::fillLed: return show(std::make_unique<FillLEDIndicator>(row.index, styles.at(row.style).get()));
            case WidgetKind::rgb: return show(std::make_unique<RGBIndicator>(row.index, row.width, row.height));
            default: break;
        }
    }
    else if (row.role == Role::stepButton)
    {
        w.component = std::make_unique<SpriteButton>(row.sprite);
        return w;
    }
    else if (row.role == Role::imageButton)
    {
        auto b = std::make_unique<SpriteButton>(row.sprite);
        // With toggling on, the button holds a state that enable and show rows can test through
        // its id; without it, a click leaves the toggle state alone.
        b->setClickingTogglesState(row.toggles);
        w.component = std::move(b);
        return w;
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
        w.component = std::move(l);
        return w;
    }
    else if (row.role == Role::urlButton)
    {
        auto b = std::make_unique<juce::TextButton>(row.text);
        if (row.hasColour)
            b->setColour(juce::TextButton::buttonColourId, juce::Colour(row.colour));
        if (row.hasTextColour)
            b->setColour(juce::TextButton::textColourOffId, juce::Colour(row.textColour));
        w.component = std::move(b);
        return w;
    }
    // Also reached from the two switches above: a kind they do not know breaks out of them and
    // arrives here.
    throw std::logic_error(("panel table " + table.type + ": no widget for kind " + row.kind).toStdString());
}

juce::Component* PanelEngine::controlComponent(int k) const
{
    auto* b = bound(k);
    return b != nullptr ? &b->getComponent() : nullptr;
}

// The bound test matters as much as the index: meter rows and step buttons use the same field, so
// control 3, meter 3 and a step button for control 3 all carry index 3. Follower rows are passed
// over, which leaves the control's primary row, or null when it has none.
BoundControl* PanelEngine::bound(int k) const
{
    for (const auto& w : widgets)
        if (w.bound != nullptr && w.row->index == k && ! w.row->follower)
            return w.bound;
    return nullptr;
}

// The primary row's widget comes first whatever its place in the add order, then the followers in
// add order. Without a primary row the list starts with a follower.
std::vector<BoundControl*> PanelEngine::boundRows(int k) const
{
    std::vector<BoundControl*> result;
    if (auto* primary = bound(k))
        result.push_back(primary);
    for (const auto& w : widgets)
        if (w.bound != nullptr && w.row->index == k && w.row->follower)
            result.push_back(w.bound);
    return result;
}

std::vector<BoundControl*> PanelEngine::boundControls() const
{
    std::vector<BoundControl*> result;
    for (const auto& w : widgets)
        if (w.bound != nullptr)
            result.push_back(w.bound);
    return result;
}

// Indicators and LEDs that follow a control are absent, as are LEDs with a fixed state: make gives
// them no meter pointer.
std::vector<MeterWidget*> PanelEngine::meters() const
{
    std::vector<MeterWidget*> result;
    for (const auto& w : widgets)
        if (w.meter != nullptr)
            result.push_back(w.meter);
    return result;
}

// Registers a handler to run after the button has moved its control. An id that is unknown, or
// that names a button of another role, throws at registration instead of leaving a handler that
// would never run. Several handlers on one button run in the order they were added.
void PanelEngine::afterStep(const juce::String& id, std::function<void()> fn)
{
    auto* button = find<juce::Button>(id);
    const bool isStep = std::any_of(widgets.begin(), widgets.end(), [&](const Widget& w) {
        return w.component.get() == button && w.row->role == Role::stepButton;
    });
    if (button == nullptr || ! isStep)
        throw std::invalid_argument(("panel " + table.type + ": no step button " + id).toStdString());
    stepHooks.emplace_back(button, std::move(fn));
}

// A control without a widget counts as off.
bool PanelEngine::isOn(int k) const
{
    auto* b = bound(k);
    return b != nullptr && b->isOn();
}

void PanelEngine::onChange(std::initializer_list<int> controls, std::function<void()> fn)
{
    // All names are checked before the first listener is added, so a throw leaves nothing half
    // registered.
    for (int k : controls)
        if (bound(k) == nullptr)
            throw std::invalid_argument(("panel " + table.type + ": a change handler names control " + juce::String(k)
                                         + ", which has no widget")
                                            .toStdString());
    for (int k : controls)
        listenTo(k);
    // One entry for the whole set of controls: the handler runs once for each change of any of
    // them and is not told which one it was.
    hooks.push_back({ std::vector<int>(controls), std::move(fn) });
}

// Listens to the control's primary widget, according to its kind. A number without a widget is
// passed over silently, unlike in onChange, which has checked its numbers before it calls this.
// The lists keep one entry per widget, and the destructor uses them to take the listeners off
// again.
void PanelEngine::listenTo(int k)
{
    auto* b = bound(k);
    if (b == nullptr)
        return;
    auto& c = b->getComponent();
    auto once = [this](auto* widget, auto& listened) {
        if (std::find(listened.begin(), listened.end(), widget) == listened.end())
        {
            widget->addListener(this);
            listened.push_back(widget);
        }
    };
    if (auto* button = dynamic_cast<juce::Button*>(&c))
        once(button, listenedButtons);
    else if (auto* slider = dynamic_cast<juce::Slider*>(&c))
        once(slider, listenedSliders);
    else if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
        once(box, listenedBoxes);
}

// The size a widget takes when the table gives no expressions for it, at position 0, 0. The static
// casts rely on make having built exactly the class that belongs to the row's kind, so a new kind
// needs a matching change in both methods.
juce::Rectangle<int> PanelEngine::naturalBounds(const Widget& w) const
{
    auto* c = w.component.get();
    const auto& row = *w.row;
    switch (row.widgetKind)
    {
        case WidgetKind::knob:
        case WidgetKind::stepped:
        case WidgetKind::multiswitch:
        {
            if (row.widgetKind == WidgetKind::knob && row.width > 0)
                return { row.width, row.height };
            // A number box beside the frame, as the knob paints it.
            const auto* s = static_cast<const SliderCustom*>(c);
            // With a 48 by 48 frame and a box 60 wide and 16 high, "below" gives 60 by 64, "above"
            // 60 by 74, "left" 118 by 48 and "right" 108 by 48. Above and left include a gap of 10
            // between box and frame.
            const int fw = s->getFrameWidth(), fh = s->getFrameHeight(), bw = s->getTextBoxWidth(), bh = row.boxHeight;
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
        case WidgetKind::toggle:
        {
            const auto* s = static_cast<const SwitchCustom*>(c);
            return { s->getPictureWidth(), s->getPictureHeight() };
        }
        case WidgetKind::led:
        {
            const auto* l = static_cast<const LED*>(c);
            return { l->getPictureWidth(), l->getPictureHeight() };
        }
        case WidgetKind::indicator:
        {
            const auto* i = static_cast<const Indicator*>(c);
            return { i->getFrameWidth(), i->getFrameHeight() };
        }
        case WidgetKind::stepButton:
        case WidgetKind::imageButton:
            return row.width > 0 ? juce::Rectangle<int>(row.width, row.height) : static_cast<const SpriteButton*>(c)->size;
        case WidgetKind::freqRadio:
        {
            const auto* f = static_cast<const FreqRadio*>(c);
            return { f->getNaturalWidth(), f->getNaturalHeight() };
        }
        case WidgetKind::fillLed:
        {
            const auto& s = *styles.at(row.style);
            return { s.width, s.height };
        }
        // Width and height fall back separately: a row with width 100 and no height becomes 100 by
        // 20.
        default: return { row.width > 0 ? row.width : 60, row.height > 0 ? row.height : 20 };
    }
}

// The picture's size as x and y, which position expressions can refer to. Unlike naturalBounds it
// leaves out the number box and the table's width and height. A widget without a picture of this
// sort gives 0, 0.
juce::Point<int> PanelEngine::frameOf(const Widget& w) const
{
    auto* c = w.component.get();
    if (auto* s = dynamic_cast<const SliderCustom*>(c))
        return { s->getFrameWidth(), s->getFrameHeight() };
    if (auto* s = dynamic_cast<const SwitchCustom*>(c))
        return { s->getPictureWidth(), s->getPictureHeight() };
    if (auto* l = dynamic_cast<const LED*>(c))
        return { l->getPictureWidth(), l->getPictureHeight() };
    if (auto* i = dynamic_cast<const Indicator*>(c))
        return { i->getFrameWidth(), i->getFrameHeight() };
    if (auto* b = dynamic_cast<const SpriteButton*>(c))
        return { b->size.getWidth(), b->size.getHeight() };
    return {};
}

// The host's present size, with each side replaced by the natural one while it is still zero. A
// separate host has no natural size here, so an unsized one gives an empty area. Taking the larger
// of the two natural sizes counts both the panel's own answer and the engine's.
juce::Rectangle<int> PanelEngine::panelArea() const
{
    const int natural = &host == &panel ? std::max(panel.getNaturalWidth(), naturalWidth()) : 0;
    const int naturalH = &host == &panel ? std::max(panel.getNaturalHeight(), naturalHeight()) : 0;
    return { host.getWidth() > 0 ? host.getWidth() : natural, host.getHeight() > 0 ? host.getHeight() : naturalH };
}

juce::Rectangle<int> PanelEngine::tabBarArea() const
{
    if (! table.tabs.has_value())
        return {};
    const auto area = panelArea();
    const auto symbol = [&area](const juce::String& name) -> std::optional<int> {
        if (name == "W")
            return area.getWidth();
        if (name == "H")
            return area.getHeight();
        return std::nullopt;
    };
    const auto& t = *table.tabs;
    // An expression that yields no result counts as 0, and a negative size is cut to 0. The height
    // covers the bar and the pages together; layout gives the bar itself only the depth.
    return { paneltable::evaluate(t.x, symbol).value_or(0), paneltable::evaluate(t.y, symbol).value_or(0),
             std::max(0, paneltable::evaluate(t.width, symbol).value_or(0)),
             std::max(0, paneltable::evaluate(t.height, symbol).value_or(0)) };
}

juce::Rectangle<int> PanelEngine::pageArea() const
{
    if (! table.tabs.has_value())
        return panelArea();
    const auto& t = *table.tabs;
    auto content = tabBarArea();
    content.removeFromTop(t.depth);
    // The outline runs round the three sides away from the tab bar, then the indent.
    content = juce::BorderSize<int>(0, t.outline, t.outline, t.outline).subtractedFrom(content);
    // Worked through for an area of 400 by 300 at 0, 0 with depth 30, outline 1 and indent 4:
    // removing the bar leaves 400 by 270, the outline 398 by 269, and the indent 390 by 261 at
    // position 5, 34.
    return content.reduced(t.indent);
}

// Works in two passes. The first goes through the table in row order and computes the bounds of
// the rows that have a position, as an expression may use the place of an earlier row. The second
// goes through the widgets in add order, applies those bounds and lets the remaining widgets flow.
// Overlays come after both, since they copy the final position of their control.
void PanelEngine::layout()
{
    // The automatic layout's width: the panel's natural width, a page's own width.
    const int natural = &host == &panel ? std::max(panel.getNaturalWidth(), naturalWidth()) : 0;
    const int width = natural > 0 ? natural : (host.getWidth() > 0 ? host.getWidth() : 600);
    const auto whole = panelArea();
    const auto pages = pageArea();
    // Positions are in the widget's area: a page's under a tabs row, else the panel's.
    // A row's place, in its own area, for the rows after it that name its id.
    paneltable::PlacedRows placed;
    std::map<const WidgetRow*, juce::Rectangle<int>> local;
    for (const auto& row : table.widgets)
    {
        // A row skipped here is not entered in placed, so later expressions cannot refer to its
        // id.
        const auto w = std::find_if(widgets.begin(), widgets.end(), [&row](const Widget& x) { return x.row == &row; });
        if (w == widgets.end() || ! row.x.has_value())
            continue;
        const bool onPage = table.tabs.has_value() && row.page.isNotEmpty();
        const auto area = onPage ? pages : whole;
        const auto frame = frameOf(*w);
        const auto symbol = [&](const juce::String& name) {
            return paneltable::positionSymbol(name, area.getWidth(), area.getHeight(), frame.x, frame.y, placed);
        };
        // An expression takes precedence over the plain number. If it yields no result the value
        // is 0, not that number.
        const auto value = [&symbol](const juce::String& expression, int number) {
            return expression.isEmpty() ? number : paneltable::evaluate(expression, symbol).value_or(0);
        };
        auto bounds = naturalBounds(*w);
        // With either expression present, both sides come from the table: the side without one
        // takes the row's plain number and not the natural size.
        if (row.widthAt.isNotEmpty() || row.heightAt.isNotEmpty())
            bounds.setSize(std::max(0, value(row.widthAt, row.width)), std::max(0, value(row.heightAt, row.height)));
        // Both plain numbers are read even where an expression replaces them, so a row with x must
        // have y as well.
        bounds.setPosition(value(row.xAt, *row.x), value(row.yAt, *row.y));
        local[&row] = bounds;
        if (row.id.isNotEmpty())
            placed[row.id] = { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), frame.x, frame.y };
    }
    int x = 10, y = 10, rowHeight = 0;
    for (auto& w : widgets)
    {
        if (const auto it = local.find(w.row); it != local.end())
        {
            const bool onPage = table.tabs.has_value() && w.row->page.isNotEmpty();
            // The stored bounds are relative to the row's own area, so the page area's corner is
            // added: a widget at 10, 10 on a page area that starts at 5, 34 lands at 15, 44.
            w.component->setBounds(it->second + (onPage ? pages.getPosition() : whole.getPosition()));
            continue;
        }
        // With a width of 300, widgets 100 and 150 wide sit at x 10 and 120; a third, 60 wide,
        // would start at 280 and end at 340, past 290, so it opens a new row. The test for x above
        // 10 keeps a widget wider than the panel from leaving an empty row before it. Hidden
        // widgets take up room too.
        auto bounds = naturalBounds(w);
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
    if (tabBar != nullptr)
    {
        const auto bar = tabBarArea();
        tabBar->setBounds(bar.withHeight(table.tabs->depth));
        if (face != nullptr)
            face->setBounds(pages);
    }
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] != nullptr)
        {
            // tabs and table.pages run in parallel; a null entry is a page without text or one
            // whose tab belongs to the tab bar.
            const auto& page = table.pages[i];
            tabs[i]->setBounds(page.x, page.y, page.width, page.height);
        }
    for (size_t i = 0; i < overlays.size(); ++i)
        if (overlays[i] != nullptr)
            if (auto* target = controlComponent(table.enables[i].target))
                overlays[i]->setBounds(target->getX(), target->getY(), overlays[i]->image.getWidth(),
                                       overlays[i]->image.getHeight());
    for (auto& outside : keptHidden)
        if (outside != nullptr)
            outside->setVisible(false);
}

// Nothing is hidden at the call itself. Each layout hides the component again, so making it
// visible elsewhere lasts until the next layout.
void PanelEngine::keepHidden(juce::Component* outside)
{
    if (outside != nullptr)
        keptHidden.emplace_back(outside);
}

void PanelEngine::applyMeter(const Widget& w, bool seeding)
{
    const auto& row = *w.row;
    if (w.meter == nullptr || row.index < 0)
        return;
    const auto equip = panel.getEquip();
    // Without equipment a meter reads 0, so a panel that loses its equipment falls back instead of
    // holding the last reading.
    const double v = equip != nullptr ? equip->getMeter(row.index) : 0.0;
    w.meter->setReading(v, seeding ? meterrules::seedingRule(row.rule) : row.rule);
}

void PanelEngine::updateMeters()
{
    const auto equip = panel.getEquip();
    const juce::uint32 changes = equip != nullptr ? equip->getMeterChanges() : 0;
    // Tested for any difference, not for an increase: if the equipment goes after count 5, the
    // count becomes 0, which differs, and the meters are set to 0 once. Further calls then return
    // here.
    if (appliedMeterChanges == changes)
        return;
    appliedMeterChanges = changes;
    for (const auto& w : widgets)
        if (w.row->role == Role::meter)
            applyMeter(w, false);
    // This pass asks for a full repaint of the flagged widgets whether or not their reading moved.
    // A row's own flag beats the table's.
    for (const auto& w : widgets)
        if (w.row->role == Role::meter && w.row->repaintAll.value_or(table.repaintAll))
            w.component->repaint();
}

// The result keeps the table's positions: a control without a slider leaves a null entry instead
// of closing the gap, so callers must test the pointers. linkButtons works the same way.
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

void PanelEngine::updateFollowers()
{
    for (const auto& w : widgets)
        if (w.row->widgetKind == WidgetKind::led && w.row->follow >= 0)
        {
            auto* led = static_cast<LED*>(w.component.get());
            if (w.row->value.has_value())
            {
                const double v = controlValue(w.row->follow);
                // The finite test and the limit come before the cast, which is undefined for a
                // value outside int's range. The cast drops the fraction, so a control at 2.9
                // lights the LED for value 2. A control without a widget gives NaN and leaves the
                // LED dark.
                led->setOn(std::isfinite(v) && std::abs(v) < 1e9 && (int) v == *w.row->value);
            }
            else
                led->setOn(isOn(w.row->follow) == w.row->followOn);
        }
}

// Collects one answer per widget before setting anything, so a widget named by several rows is not
// switched on and off in between. If one of its two rows holds and the other does not, it ends
// disabled. Widgets no enable row names keep the state they have.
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
    // This must follow the loop above, as it reads the state just set. isEnabled also takes the
    // parents into account, so a control inside a disabled panel counts as disabled here.
    for (size_t i = 0; i < table.enables.size(); ++i)
        if (overlays[i] != nullptr)
            if (auto* target = controlComponent(table.enables[i].target))
                overlays[i]->setVisible(! target->isEnabled() && target->isVisible());
}

// Without a group the target is a control number and gives that control's primary widget, or
// nothing. With a group it is each widget carrying the group name, which can include labels,
// meters and plain buttons.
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
    // The two forms differ when the switch is missing. A control without a widget counts as off,
    // so a row with whenOn false holds; a button id that finds nothing makes the row fail for
    // either value of whenOn.
    if (row.byId.isEmpty())
        return isOn(row.by) == row.whenOn;
    const auto* b = find<juce::Button>(row.byId);
    return b != nullptr && b->getToggleState() == row.whenOn;
}

double PanelEngine::controlValue(int k) const
{
    if (auto* b = control<juce::Button>(k))
        return b->getToggleState() ? 1.0 : 0.0;
    if (auto* s = control<juce::Slider>(k))
        return s->getValue();
    // A choice box's step is the item chosen.
    if (auto* c = control<juce::ComboBox>(k))
        return c->getSelectedItemIndex();
    // NaN equals no step, so a caller can tell "no such control" from a control at 0.
    return std::numeric_limits<double>::quiet_NaN();
}

void PanelEngine::updateVisibility()
{
    // Only widgets on a page or named by a show row: the others keep whatever the
    // table's flags or the panel's own code gave them. A managed widget starts from its
    // flag and its page, then every show row naming it must hold.
    std::vector<std::pair<juce::Component*, bool>> states;
    // Finds the widget's entry or creates it from its starting state. The reference is good only
    // until the next call, because a new entry may move the vector's storage.
    auto state = [this, &states](juce::Component* c) -> bool& {
        auto it = std::find_if(states.begin(), states.end(), [c](const auto& s) { return s.first == c; });
        if (it != states.end())
            return it->second;
        const auto w = std::find_if(widgets.begin(), widgets.end(), [c](const Widget& x) { return x.component.get() == c; });
        // Show rows can take visibility away but not grant it: a widget flagged hidden, or on a
        // page other than the shown one, starts as false, and the later "and" keeps it so.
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
    // Applied once at the end, so a widget named by several rows does not flash between their
    // answers.
    for (const auto& [c, visible] : states)
        c->setVisible(visible);
}

// Makes a page the shown one and brings tabs, visibility and overlays into line. It is reached
// from the tab buttons, from the tab bar and from the setup. An unknown id returns false and
// leaves the shown page as it was.
bool PanelEngine::showPage(const juce::String& id)
{
    const auto it = std::find_if(table.pages.begin(), table.pages.end(), [&id](const auto& p) { return p.id == id; });
    if (it == table.pages.end())
        return false;
    shownPage = id;
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] != nullptr)
            tabs[i]->setToggleState(table.pages[i].id == id, juce::dontSendNotification);
    if (tabBar != nullptr)
    {
        const auto& pagesOfTabs = tabBar->pageOfTab;
        // Changing the index makes the bar call currentTabChanged, which leads back into this
        // method even with the change message off. The second call finds the index already
        // current, so it goes no deeper.
        if (const auto tab = std::find(pagesOfTabs.begin(), pagesOfTabs.end(), id); tab != pagesOfTabs.end())
            tabBar->setCurrentTabIndex((int) (tab - pagesOfTabs.begin()), false);
    }
    updateVisibility();
    updateEnables();
    return true;
}

juce::TabbedButtonBar* PanelEngine::getTabBar() const noexcept
{
    return tabBar.get();
}

juce::Button* PanelEngine::tabButton(const juce::String& pageId) const
{
    // With a tab bar the entries of tabs are all null, so the button must come from the bar. In
    // both cases a page without text gives null.
    if (tabBar != nullptr)
    {
        const auto& pagesOfTabs = tabBar->pageOfTab;
        const auto it = std::find(pagesOfTabs.begin(), pagesOfTabs.end(), pageId);
        return it == pagesOfTabs.end() ? nullptr : tabBar->getTabButton((int) (it - pagesOfTabs.begin()));
    }
    for (size_t i = 0; i < tabs.size(); ++i)
        if (table.pages[i].id == pageId)
            return tabs[i].get();
    return nullptr;
}

int PanelEngine::naturalWidth() const
{
    if (face != nullptr)
        return face->image.getWidth();
    // The qualified call goes past any override in the panel, so an override that asks the engine
    // for its size cannot end up here again. The table's width applies when there is no background
    // width.
    const int fromBackground = panel.EquipComp::getNaturalWidth();
    return fromBackground > 0 ? fromBackground : table.width;
}

int PanelEngine::naturalHeight() const
{
    // A face exists only under a tabs row, so table.tabs has a value here. The bar stands above
    // the picture: a face 270 high with depth 30 gives 300.
    if (face != nullptr)
        return face->image.getHeight() + table.tabs->depth;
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
    if (table.tabs.has_value())
    {
        const auto& t = *table.tabs;
        tabBar = std::make_unique<TabBar>(*this);
        tabBar->setColour(juce::TabbedButtonBar::tabTextColourId, juce::Colour(t.textColour));
        tabBar->setColour(juce::TabbedButtonBar::frontTextColourId, juce::Colour(t.frontColour));
        tabBar->setColour(juce::TabbedButtonBar::tabOutlineColourId, juce::Colours::transparentBlack);
        tabBar->setColour(juce::TabbedButtonBar::frontOutlineColourId, juce::Colours::transparentBlack);
        for (const auto& page : table.pages)
        {
            // A null entry for each page keeps tabs in step with table.pages; the real buttons
            // belong to the bar.
            tabs.push_back(nullptr);
            if (page.text.isEmpty())
                continue;
            // The id goes in before the tab. Adding the first tab makes it current at once, and
            // currentTabChanged then looks its page up in this list; the other way round, it would
            // find no entry.
            tabBar->pageOfTab.push_back(page.id);
            tabBar->addTab(page.text, juce::Colours::transparentBlack, -1);
            auto* tab = tabBar->getTabButton(tabBar->getNumTabs() - 1);
            tab->getProperties().set(pageTabProperty, page.id);
            // A tab looks its colours up on itself, not on its bar.
            for (const auto id : { juce::TabbedButtonBar::tabOutlineColourId, juce::TabbedButtonBar::frontOutlineColourId })
                tab->setColour(id, juce::Colours::transparentBlack);
            tab->setColour(juce::TabbedButtonBar::tabTextColourId, juce::Colour(t.textColour));
            tab->setColour(juce::TabbedButtonBar::frontTextColourId, juce::Colour(t.frontColour));
        }
        if (t.face.isNotEmpty())
        {
            face = std::make_unique<Face>(t.face);
            face->getProperties().set(pageFaceProperty, true);
            host.addAndMakeVisible(*face, 0); // under every widget
        }
        host.addAndMakeVisible(*tabBar);
        // Adding the first tab has already shown that tab's page. This call settles on the table's
        // first page, which may be one without a tab.
        if (! table.pages.empty())
            showPage(table.pages.front().id);
        return;
    }
    for (const auto& page : table.pages)
    {
        if (page.text.isEmpty())
        {
            tabs.push_back(nullptr);
            continue;
        }
        auto tab = std::make_unique<juce::TextButton>(page.text);
        // The id is copied into the handler. The press toggles nothing by itself; showPage sets
        // the toggle state of all tabs, so the lit tab follows pages shown from code too.
        tab->onClick = [this, id = page.id] { showPage(id); };
        // The front tab (toggled on while its page shows) in its own text colour.
        if (page.hasTextColour)
            tab->setColour(juce::TextButton::textColourOffId, juce::Colour(page.textColour));
        if (page.hasOnColour)
            tab->setColour(juce::TextButton::textColourOnId, juce::Colour(page.onColour));
        // Marked, so that whoever walks the panel's widgets can tell a page's tab from a
        // control (tabButton finds it by page).
        tab->getProperties().set(pageTabProperty, page.id);
        host.addAndMakeVisible(*tab);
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
    // Keeps the range from being empty, for instance with no frames at all, where the top would be
    // -1; the limit below needs its bounds in order.
    top = std::max(top, low);
    const double value = s.getValue();
    const int v = std::isfinite(value) ? (int) juce::jlimit((double) low, (double) top, value) : low;
    int next = v;
    switch (row.stepMode)
    {
        // From 2.6 the present step counts as 2, so up gives 3 and down gives 1. At top step 4, up
        // stays at 4 while wrap returns to the lowest step.
        case paneltable::StepMode::up: next = std::min(v + 1, top); break;
        case paneltable::StepMode::down: next = std::max(v - 1, low); break;
        case paneltable::StepMode::wrap: next = v >= top ? low : v + 1; break;
    }
    // Compared with the exact value, not the step: 4.3 with top 4 still moves to 4, while a knob
    // already at the end sends nothing. The notification is synchronous, so the press handlers
    // that follow read the new value.
    if ((double) next != value)
        s.setValue((double) next, juce::sendNotificationSync);
}

void PanelEngine::buttonClicked(juce::Button* button)
{
    // Step and URL buttons are dealt with by role and return. Other buttons, such as switches and
    // image buttons, fall through to controlChanged. A step button needs no controlChanged itself,
    // because the control it moves reports its own change where the engine listens to it.
    for (const auto& w : widgets)
    {
        if (w.component.get() != button)
            continue;
        if (w.row->role == Role::stepButton)
        {
            if (auto* s = control<SliderCustom>(w.row->index))
                step(*w.row, *s);
            // A switch flips, telling its listeners at once (its parameter, a link
            // partner and the show and enable rows follow).
            else if (auto* b = control<juce::Button>(w.row->index))
                b->setToggleState(! b->getToggleState(), juce::sendNotificationSync);
            // By position: a handler may add handlers.
            for (size_t i = 0; i < stepHooks.size(); ++i)
                if (stepHooks[i].first == button)
                {
                    // Run from a copy: a handler that adds another may make the vector grow, which
                    // would destroy the stored function while it runs.
                    const auto fn = stepHooks[i].second;
                    runHandler(fn, "press handler of " + w.row->id);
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
                // A model "A/B" is appended as "A%2FB". An empty model clears the address, so the
                // press is logged below instead of opening the bare setting without a unit.
                const auto unit = panel.getEquip() != nullptr ? panel.getEquip()->getModel() : juce::String();
                address = unit.isNotEmpty() ? address + juce::URL::addEscapeChars(unit, true, false) : juce::String();
            }
            // An empty address, no opener and an opener that returns false share one log line,
            // which names the setting and not the address.
            if (address.isEmpty() || linkOpener() == nullptr || ! linkOpener()(address))
                panel.getSession().logLine(" panel " + table.type + ", no page opened for " + w.row->setting);
            return;
        }
    }
    controlChanged(*button);
}

void PanelEngine::sliderValueChanged(juce::Slider* slider)
{
    controlChanged(*slider);
}

void PanelEngine::comboBoxChanged(juce::ComboBox* box)
{
    controlChanged(*box);
}

void PanelEngine::controlChanged(const juce::Component& widget)
{
    // The widgets are brought up to date before the handlers run, so a handler sees the new state
    // and what it sets itself is not overwritten by this round. Visibility comes before the
    // enabled states because the overlays depend on it.
    updateFollowers();
    updateVisibility();
    updateEnables();

    // A widget without a bound control, such as an image button, keeps -1: its rows have been
    // updated above, but it has no control number a handler could have named.
    int k = -1;
    for (const auto& w : widgets)
        if (w.component.get() == &widget && w.bound != nullptr)
            k = w.row->index;
    if (k < 0)
        return;
    // By position: a handler may add handlers.
    for (size_t i = 0; i < hooks.size(); ++i)
    {
        if (std::find(hooks[i].controls.begin(), hooks[i].controls.end(), k) == hooks[i].controls.end())
            continue;
        // Copied for the same reason as a press handler: hooks may grow while the function runs. A
        // handler added during the loop is reached in the same round if it names this control.
        const auto fn = hooks[i].fn;
        runHandler(fn, "change handler of control " + juce::String(k));
    }
}

void PanelEngine::runHandler(const std::function<void()>& fn, const juce::String& what)
{
    // A handler's failure is logged and goes no further (this runs inside a widget's
    // callback).
    try
    {
        // An empty function is passed over without a log line.
        if (fn != nullptr)
            fn();
    }
    catch (const std::exception& e)
    {
        panel.getSession().logLine(" panel " + table.type + ", " + what + " failed: " + e.what());
    }
    catch (...)
    {
        panel.getSession().logLine(" panel " + table.type + ", " + what + " failed");
    }
}
