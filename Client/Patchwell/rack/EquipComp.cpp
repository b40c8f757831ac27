/*
 * Draws one unit's panel, keeps pairs of its controls in step and moves its values to and from
 * presets and the saved rack. A user's move arrives in sliderValueChanged or buttonClicked, which
 * sets the partner synchronously; the shared linking flag is up during that, during setLinkMode
 * and during loadState, so the callbacks these changes cause return at once. Pairs have to be
 * added before addLinkListeners, which registers just the pairs present at that moment. Preset
 * loads go through the virtual loadState, while preset saves call ControlMgr's saveState directly
 * and hand the result to the PresetStore as an edit of its tree.
 */
#include "EquipComp.h"
#include "ImageBlit.h"

#include "EquipImages.h"
#include "Equip.h"
#include "PresetStore.h"
#include "SpriteWidgets.h"

#include <functional>

const ControlMgr::ParameterList& EquipComp::noParameters()
{
    // ControlMgr keeps a pointer to the list it is given, so the empty list has to outlive the
    // panels; a function static does, where a temporary would leave the pointer dangling.
    static const ParameterList none;
    return none;
}

EquipComp::EquipComp(PanelSession& s, std::shared_ptr<Equip> unit, const juce::String& backgroundPath,
                     const ParameterList& parameters)
    : ControlMgr(s, std::move(unit), parameters)
{
    if (backgroundPath.isNotEmpty())
        background = EquipImages::load(backgroundPath);
    scale = EquipImages::scaleOf(backgroundPath);
    backgroundOpaque = imageblit::isOpaque(background);
    presetStore = &s.getPresetStore();
    // The panel listens to itself rather than overriding resized(), so its opacity is updated even
    // when a derived panel overrides resized() without calling the base.
    addComponentListener(this);
}

EquipComp::EquipComp(PanelSession& s, std::shared_ptr<Equip> unit, const juce::String& backgroundPath)
    : EquipComp(s, std::move(unit), backgroundPath, noParameters())
{
}

EquipComp::~EquipComp()
{
    removeComponentListener(this);
    background = {};
    sliderPairs.clear();
    buttonPairs.clear();
}

void EquipComp::parentHierarchyChanged()
{
    juce::Component::parentHierarchyChanged();
    std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            // A button qualifies when it has a colour set on itself and still uses its parent's
            // look. One given another look keeps it, so a repeated call passes over the buttons
            // already handled.
            if (auto* b = dynamic_cast<juce::TextButton*>(child);
                b != nullptr && b->isColourSpecified(juce::TextButton::buttonColourId) && &b->getLookAndFeel() == &c.getLookAndFeel())
                b->setLookAndFeel(&*buttonLook);
            visit(*child);
        }
    };
    visit(*this);
}

int EquipComp::getNaturalWidth()
{
    return background.isValid() ? juce::roundToInt((float) background.getWidth() / scale) : 0;
}

int EquipComp::getNaturalHeight()
{
    return background.isValid() ? juce::roundToInt((float) background.getHeight() / scale) : 0;
}

void EquipComp::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        updateOpacity();
}

// JUCE skips painting what lies behind an opaque component, so the picture must cover the whole
// area; a panel larger than its picture would show stale pixels around it, hence the size
// comparison.
void EquipComp::updateOpacity()
{
    // A scaled face is resampled, and its edges come out partly transparent.
    setOpaque(backgroundOpaque && scale == 1.0f && getWidth() > 0 && getHeight() > 0
              && getWidth() <= background.getWidth() && getHeight() <= background.getHeight());
}

void EquipComp::paint(juce::Graphics& g)
{
    if (! background.isValid())
        return;
    if (scale == 1.0f)
    {
        imageblit::drawAt(g, background, 0, 0);
        return;
    }
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImageTransformed(background, juce::AffineTransform::scale(1.0f / scale));
}

void EquipComp::addLinkListeners()
{
    for (auto& p : sliderPairs)
    {
        p.first->addListener(this);
        p.second->addListener(this);
    }
    for (auto& p : buttonPairs)
    {
        p.first->addListener(this);
        p.second->addListener(this);
    }
    listenersAdded = true;
}

void EquipComp::removeLinkListeners()
{
    // The flag matters for a widget the panel also listens to for its own sake: a widget holds one
    // registration per listener, so removing without having added would end that one.
    if (! listenersAdded)
        return;
    for (auto& p : sliderPairs)
    {
        p.first->removeListener(this);
        p.second->removeListener(this);
    }
    for (auto& p : buttonPairs)
    {
        p.first->removeListener(this);
        p.second->removeListener(this);
    }
    listenersAdded = false;
}

void EquipComp::clearLinkPairs()
{
    removeLinkListeners();
    sliderPairs.clear();
    buttonPairs.clear();
}

void EquipComp::setLinkMode(int mode)
{
    linkMode = mode;
    if (mode != linkAbsolute && mode != linkRelative)
        return;

    // setValue with a synchronous notification calls this object's own sliderValueChanged before
    // it returns; the flag makes that call return early instead of moving the first control.
    const juce::ScopedValueSetter<bool> guard(linking, true);
    for (auto& p : sliderPairs)
    {
        // The first control leads. With 3 and 5, relative stores offset 2 and leaves the second at
        // 5; absolute stores 0 and moves the second to 3.
        p.offset = mode == linkRelative ? (float) (p.second->getValue() - p.first->getValue()) : 0.0f;
        p.second->setValue(p.first->getValue() + (double) p.offset, juce::sendNotificationSync);
    }
    for (auto& p : buttonPairs)
    {
        if (mode == linkAbsolute)
            p.second->setToggleState(p.first->getToggleState(), juce::sendNotificationSync);
        else
            p.invert = p.first->getToggleState() != p.second->getToggleState();
    }
}

void EquipComp::loadState(const juce::XmlElement* state)
{
    {
        const juce::ScopedValueSetter<bool> guard(linking, true);
        ControlMgr::loadState(state);
    }
    // Relative offsets are measured again from the loaded values: sides loaded as 2 and 6 give
    // offset 4, whatever it was before. In absolute mode sides loaded unequal stay so until one is
    // moved.
    if (linkMode != linkRelative)
        return;
    for (auto& p : sliderPairs)
        p.offset = (float) (p.second->getValue() - p.first->getValue());
    for (auto& p : buttonPairs)
        p.invert = p.first->getToggleState() != p.second->getToggleState();
}

void EquipComp::sliderValueChanged(juce::Slider* slider)
{
    if (linking || (linkMode != linkAbsolute && linkMode != linkRelative))
        return;
    if (auto* moved = dynamic_cast<SliderCustom*>(slider))
        propagate(moved);
}

void EquipComp::propagate(SliderCustom* moved)
{
    const juce::ScopedValueSetter<bool> guard(linking, true);
    for (auto& p : sliderPairs)
    {
        const bool isFirst = p.first == moved;
        if (! isFirst && p.second != moved)
            continue;
        auto* partner = isFirst ? p.second : p.first;
        // The offset is second minus first, so it is negated when the second control moved. With
        // offset 2 and ranges ending at 10, moving the first to 9 asks for 11, the partner stops
        // at 10, and the first goes back to 10 - 2 = 8.
        const double offset = isFirst ? (double) p.offset : -(double) p.offset;
        const double target = moved->getValue() + offset;
        partner->setValue(target, juce::sendNotificationSync);
        // The partner stopped at its range's end: keep the pair's offset by setting
        // the moved control back once (its own echo is not passed on).
        const double reached = partner->getValue();
        if (std::abs(reached - target) > 1.0e-9)
            moved->setValue(reached - offset, juce::sendNotificationSync);
    }
}

void EquipComp::buttonClicked(juce::Button* button)
{
    if (linking || (linkMode != linkAbsolute && linkMode != linkRelative))
        return;
    const juce::ScopedValueSetter<bool> guard(linking, true);
    for (auto& p : buttonPairs)
    {
        if (p.first != button && p.second != button)
            continue;
        auto* partner = p.first == button ? p.second : p.first;
        const bool state = button->getToggleState();
        // invert can still hold a value from an earlier relative period, so it counts in relative
        // mode alone.
        partner->setToggleState(linkMode == linkRelative && p.invert ? ! state : state, juce::sendNotificationSync);
    }
}

void EquipComp::loadFactoryPreset(const juce::String& name)
{
    if (name.isEmpty() || presetStore == nullptr || equip == nullptr)
        return;
    loadState(PresetStore::findEquipPreset(presetStore->getFactoryEquipment(), equip->model, name));
}

void EquipComp::loadUserPreset(const juce::String& name)
{
    if (name.isEmpty() || presetStore == nullptr || equip == nullptr)
        return;
    loadState(PresetStore::findEquipPreset(presetStore->getUserEquipment(), equip->model, name));
}

void EquipComp::deleteUserPreset(const juce::String& name)
{
    if (name.isEmpty() || presetStore == nullptr || equip == nullptr)
        return;
    const auto model = equip->model;
    presetStore->changeUserPresets([&](PresetStore::UserTree& tree) {
        auto* element = PresetStore::getEquipElement(&tree.equipment, model);
        if (auto* preset = PresetStore::findEquipPreset(&tree.equipment, model, name))
            element->removeChildElement(preset, true);
    });
}

bool EquipComp::hasUserPreset(const juce::String& name)
{
    if (name.isEmpty() || presetStore == nullptr || equip == nullptr)
        return false;
    return PresetStore::getEquipPresets(presetStore->getUserEquipment(), equip->model).contains(name);
}

void EquipComp::saveUserPreset(const juce::String& name)
{
    if (name.isEmpty() || presetStore == nullptr || equip == nullptr)
        return;
    auto preset = std::make_unique<juce::XmlElement>("Preset");
    preset->setAttribute("name", name);
    // The qualified call matters: this class's own saveState would overwrite "name" with the
    // unit's short name and add its id.
    ControlMgr::saveState(preset.get());

    const auto model = equip->model;
    presetStore->changeUserPresets([&](PresetStore::UserTree& tree) {
        auto* element = PresetStore::getEquipElement(&tree.equipment, model);
        // The tree takes ownership of the raw copy in either branch, and replacing deletes the old
        // preset; the source element stays owned by preset.
        auto* copy = new juce::XmlElement(*preset);
        if (auto* existing = PresetStore::findEquipPreset(&tree.equipment, model, name))
            element->replaceChildElement(existing, copy);
        else
            element->addChildElement(copy);
    });
}

void EquipComp::saveState(juce::XmlElement* slot)
{
    if (slot == nullptr)
        return;
    if (equip != nullptr)
    {
        slot->setAttribute("name", equip->shortName);
        slot->setAttribute("id", equip->id);
    }
    ControlMgr::saveState(slot);
}

//==============================================================================
UnknownEquipComp::UnknownEquipComp(PanelSession& s, std::shared_ptr<Equip> unit)
    : EquipComp(s, std::move(unit), {})
{
}

juce::String UnknownEquipComp::getText() const
{
    return "Update the plugin to use " + (equip != nullptr ? equip->longName : juce::String());
}

void UnknownEquipComp::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(18.0f));
    g.drawFittedText(getText(), getLocalBounds(), juce::Justification::centred, 2);
}
