/*
 * Shows one rack slot as a panel (maker, name, photo, bypass) and the levels of one link as
 * meters. The base constructor of a panel sets up the controls from the rack position; the derived
 * one then looks up its units under the session's mapLock, calls finish() to fill in the texts and
 * isChain, and last creates the title view, which is given isChain. Panels and meters find their
 * position by index, so an index that no longer fits the rack would show or edit another slot. A
 * click writes "in" to the rack tree and then sends the link.
 */
#include "EquipPanelComp.h"

#include "EquipImages.h"
#include "Session.h"

namespace
{
const juce::Colour grey(0xff808080), amber(0xfffdc714);

juce::String withoutNumber(const juce::String& longName)
{
    const int cut = longName.indexOf(" (#");
    return cut >= 0 ? longName.substring(0, cut) : longName;
}

juce::Image photoOf(const std::shared_ptr<Equip>& unit)
{
    if (unit == nullptr)
        return {};
    const auto file = EquipImages::thumbnailFor(unit->model);
    return file.existsAsFile() ? juce::ImageCache::getFromFile(file) : juce::Image();
}
} // namespace

EquipPanelComp::EquipPanelComp(int index, Session& s) : positionIndex(index), session(s), rack(s.getRack())
{
    for (auto* l : { &makerRow, &nameRow })
    {
        l->setFont(juce::Font(12.0f));
        l->setJustificationType(juce::Justification::centred);
        l->setColour(juce::Label::textColourId, grey);
        l->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*l);
    }
    bypassButton.setClickingTogglesState(true);
    // The button is on while the slot is bypassed, the reverse of "in". It is set silently and
    // before the listener is added, so building a panel neither writes to the rack nor sends
    // anything.
    bypassButton.setToggleState(! (bool) rack.getChild(positionIndex).getProperty("in", false),
                                juce::dontSendNotification);
    bypassButton.setColour(juce::TextButton::textColourOffId, grey);
    bypassButton.setColour(juce::TextButton::textColourOnId, amber);
    addAndMakeVisible(bypassButton);
    bypassButton.addListener(this);
    setInterceptsMouseClicks(false, true);
}

EquipPanelComp::~EquipPanelComp()
{
    bypassButton.removeListener(this);
}

void EquipPanelComp::finish(const std::shared_ptr<Equip>& unit, const juce::String& name)
{
    makerRow.setText(unit != nullptr ? unit->manufacturer : juce::String(), juce::dontSendNotification);
    nameRow.setText(name, juce::dontSendNotification);
    photo = photoOf(unit);
    isChain = unit != nullptr && unit->category == "chain";
    if (isChain)
        bypassButton.setVisible(false);
}

void EquipPanelComp::buttonClicked(juce::Button* b)
{
    if (b != &bypassButton)
        return;
    // The button has already flipped when this is called: switched on, it makes "in" false. The
    // tree is changed before the send, which is given only the index.
    auto position = rack.getChild(positionIndex);
    if (position.isValid())
        position.setProperty("in", ! bypassButton.getToggleState(), nullptr);
    session.sendAudioLink(positionIndex);
}

void EquipPanelComp::updateAnalogState()
{
    static const juce::Identifier analogId("analog"); // looked up every 30 ms
    // Slot i lies between link i and link i + 1, so an analog link on either side locks its
    // controls; for the last device, i + 1 is the output position. Beyond the end, the invalid
    // child gives false.
    const bool analog = (bool) rack.getChild(positionIndex).getProperty(analogId, false)
                        || (bool) rack.getChild(positionIndex + 1).getProperty(analogId, false);
    auto* mix = view != nullptr ? &view->getMixSlider() : nullptr;
    if (analog)
    {
        if (bypassButton.isEnabled())
            bypassButton.setEnabled(false);
        if (mix != nullptr && mix->isVisible())
            mix->setVisible(false);
    }
    else
    {
        if (! bypassButton.isEnabled())
            bypassButton.setEnabled(true);
        if (mix != nullptr && ! mix->isVisible())
            mix->setVisible(true);
    }
}

void EquipPanelComp::paint(juce::Graphics& g)
{
    if (! photo.isValid())
        return;
    // The texts end at 36 and the photo's area is 40 to 80. For a chain unit they end at 46 and
    // the area reaches from 54 to 94, over the place of the bypass button at 89, which finish()
    // has hidden then. Small photos are not enlarged.
    g.drawImageWithin(photo, 0, isChain ? 54 : 40, getWidth(), 40,
                      juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void EquipPanelComp::resized()
{
    const int w = getWidth(), h = getHeight();
    int top = juce::jmin(h, 6);
    int rest = h - top;
    if (isChain)
    {
        const int extra = juce::jmin(rest, 10);
        top += extra;
        rest -= extra;
    }
    // Heights are cut to what is left, so a low panel gets no negative sizes: with a height of 20
    // and no chain, top is 6, the maker row 14 and the name row 0.
    const int makerHeight = juce::jmin(rest, 15);
    makerRow.setBounds(0, top, w, makerHeight);
    rest -= makerHeight;
    nameRow.setBounds(0, makerRow.getBottom(), w, juce::jmin(rest, 15));
    bypassButton.setBounds(w / 2 - 35, 89, 70, 25);
}

//==============================================================================
SingleEquipPanelComp::SingleEquipPanelComp(int index, Session& s, juce::ValueTree position) : EquipPanelComp(index, s)
{
    leftId = position.getProperty("left", 200);
    {
        const juce::ScopedLock sl(s.mapLock);
        unit = s.getEquip(leftId);
    }
    finish(unit, unit != nullptr ? unit->longName : juce::String());
    view = std::make_shared<SingleTitleComp>(index, s, unit, isChain);
}

int SingleEquipPanelComp::getLeftEquipId()
{
    return unit != nullptr ? unit->id : leftId;
}

int SingleEquipPanelComp::getRightEquipId()
{
    if (unit == nullptr)
        return 200;
    // Goes by the unit's channels, not by the position's right id: a mono unit 12 answers 12/200,
    // a stereo one 12/12.
    return unit->numChannels == 1 ? 200 : unit->id;
}

DualEquipPanelComp::DualEquipPanelComp(int index, Session& s, juce::ValueTree position) : EquipPanelComp(index, s)
{
    leftId = position.getProperty("left", 200);
    rightId = position.getProperty("right", 200);
    {
        const juce::ScopedLock sl(s.mapLock);
        left = s.getEquip(leftId);
        right = s.getEquip(rightId);
    }
    // Maker, name, photo and chain state come from the left unit alone. "Name (#1)" is shown as
    // "Name", since the panel stands for both units.
    finish(left, left != nullptr ? withoutNumber(left->longName) : juce::String());
    view = std::make_shared<DualTitleComp>(index, s, left, right, isChain);
}

int DualEquipPanelComp::getLeftEquipId()
{
    return leftId;
}

int DualEquipPanelComp::getRightEquipId()
{
    return rightId;
}

//==============================================================================
MeterPanelComp::MeterPanelComp(Session& s, int index) : session(s), positionIndex(index)
{
    // Added hidden: the derived constructors decide which meters show, and resized() goes by that,
    // so a later change of visibility needs a new layout.
    addChildComponent(leftMeter);
    addChildComponent(rightMeter);
    setInterceptsMouseClicks(false, false);
}

void MeterPanelComp::resized()
{
    const int h = getHeight();
    if (rightMeter.isVisible())
    {
        leftMeter.setBounds(3, 0, 4, h);
        rightMeter.setBounds(9, 0, 4, h);
    }
    else
    {
        leftMeter.setBounds(6, 0, 4, h);
    }
}

void MeterPanelComp::feed()
{
    const auto s = session.getLinkState(positionIndex);
    leftMeter.setLevels(s.level_left, s.peakLeft, s.clipLeft, s.loudness_valid);
    rightMeter.setLevels(s.level_right, s.peakRight, s.clipRight, s.loudness_valid);
}

namespace
{
// Only the input of a fixed server chain is metered.
bool hiddenChainMember(const std::shared_ptr<Equip>& unit)
{
    // Asked once, when a meter panel is built; a later change of chainStart does not alter the
    // meters of that panel.
    return unit != nullptr && unit->category == "chain" && ! unit->chainStart.load();
}
} // namespace

SingleMeterPanelComp::SingleMeterPanelComp(int index, Session& s, juce::ValueTree position) : MeterPanelComp(s, index)
{
    {
        const juce::ScopedLock sl(s.mapLock);
        unit = s.getEquip(position.getProperty("left", 200));
    }
    leftMeter.setVisible(true);
    rightMeter.setVisible(unit == nullptr || unit->numChannels > 1);
    if (hiddenChainMember(unit))
    {
        leftMeter.setVisible(false);
        rightMeter.setVisible(false);
    }
}

DualMeterPanelComp::DualMeterPanelComp(int index, Session& s, juce::ValueTree position) : MeterPanelComp(s, index)
{
    {
        const juce::ScopedLock sl(s.mapLock);
        left = s.getEquip(position.getProperty("left", 200));
        right = s.getEquip(position.getProperty("right", 200));
    }
    const bool hidden = hiddenChainMember(left);
    // Both sides show whatever the channel counts, as each unit has a side of its own. The left
    // unit alone decides whether the pair is hidden.
    leftMeter.setVisible(! hidden);
    rightMeter.setVisible(! hidden);
}

OutputMeterPanelComp::OutputMeterPanelComp(Session& s, int index) : MeterPanelComp(s, index)
{
    leftMeter.setVisible(true);
    // The channel count is read once here, so this panel does not follow a later change.
    rightMeter.setVisible(s.numOutputChannels.load() > 1);
}
