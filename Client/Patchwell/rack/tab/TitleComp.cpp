/*
 * Builds the view of one rack position: a header with link, mid/side and preset controls, a gain
 * strip on each side, and one equipment panel in the middle, or two on top of each other for a
 * left/right pair. The base class works on whatever "panel" points to. Subclass constructors set
 * it after the base constructor has run, and the pair moves it when the other side is brought to
 * the front. Widget callbacks go to the subclass first, which passes the mode to its panels or
 * copies values between them, then to the base, which stores the choice in the slot's tree
 * properties.
 */
#include "TitleComp.h"

#include "Equip.h"
#include "OverlayDialog.h"
#include "PanelFactory.h"
#include "Session.h"
#include "SpriteWidgets.h"

namespace
{
const juce::Colour titleColour(0xfff16127), grey(0xff808080), lightGreen(0xff90ee90);

// Cuts the name at the first " (#", dropping everything from there on: "Unit (#3)" becomes "Unit".
// A name without that mark comes back whole.
juce::String withoutNumber(const juce::String& longName)
{
    const int cut = longName.indexOf(" (#");
    return cut >= 0 ? longName.substring(0, cut) : longName;
}

void log(Session& s, const juce::String& text)
{
    s.logLine(" " + text);
}
} // namespace

//==============================================================================
juce::String TitleComp::timeBankText(int seconds)
{
    // From 500000 seconds up the number is replaced by a word; below that, 90 seconds reads "Time
    // Bank: 1.50 min".
    if (seconds >= 500000)
        return "Time Bank: Unlimited";
    return "Time Bank: " + juce::String((float) seconds / 60.0f, 2) + " min";
}

TitleComp::TitleComp(int p, Session& s, bool chain)
    : session(s), rack(s.getRack()), isChain(chain), position(p)
{
    // A single slot at position 2 has its strips on rack children 2 and 3. A chain spans the whole
    // rack, so with 5 children its strips take 0 and 4. An invalid rack gives the chain an output
    // position of -1.
    inputPosition = isChain ? 0 : position;
    outputPosition = isChain ? (rack.isValid() ? rack.getNumChildren() - 1 : -1) : position + 1;

    previewBar.setTextToDisplay("Preview");
    previewBar.setPercentageDisplay(false);
    previewBar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::black);
    previewBar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xffac451b));
    addChildComponent(previewBar);

    title.setFont(juce::Font(18.0f, juce::Font::bold));
    title.setJustificationType(juce::Justification::centred);
    title.setColour(juce::Label::textColourId, titleColour);
    title.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    title.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(title);

    for (auto* l : { &linkLabel, &midSideLabel })
    {
        l->setFont(juce::Font(14.0f));
        l->setJustificationType(juce::Justification::centredLeft);
    }

    // These ids are the link mode itself: they are stored in the slot's "link", written to saved
    // state and compared as numbers in DualTitleComp. Renumbering them would change what stored
    // data means. Id 0 is the combo box's "nothing selected", so no item may use it.
    linkSelector.addItem("None", 1);
    linkSelector.addItem("Absolute", 2);
    linkSelector.addItem("Relative", 3);
    linkSelector.setTooltip("For devices that have left and right physical controls, this will link them.  Absolute "
                            "sets them to the same value.  Relative links them while preserving any delta between "
                            "them.");
    addAndMakeVisible(linkSelector);
    // Names the editor's guided tour finds the view and its link selector by.
    setComponentID("slotView");
    linkSelector.setComponentID("linkSelector");
    linkLabel.attachToComponent(&linkSelector, true);

    midSideSelector.addItem("Disabled", 1);
    midSideSelector.addItem("Enabled", 2);
    addChildComponent(midSideSelector);
    midSideLabel.attachToComponent(&midSideSelector, true);

    converter.setFont(juce::Font(14.0f, juce::Font::italic));
    converter.setJustificationType(juce::Justification::centredLeft);
    converter.setColour(juce::Label::textColourId, grey);
    converter.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(converter);

    mixSlider.setSliderStyle(juce::Slider::LinearBar);
    mixSlider.setRange(0.0, 1.0, 0.01);
    mixSlider.setTextBoxStyle(juce::Slider::TextBoxRight, true, 40, 40);
    mixSlider.setColour(juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    mixSlider.setColour(juce::Slider::thumbColourId, juce::Colour(0x80808080));
    mixSlider.setColour(juce::Slider::trackColourId, juce::Colour(0x80808080));
    mixSlider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
    addAndMakeVisible(mixSlider);
    mixLabel.attachToComponent(&mixSlider, true);

    timeBank.setFont(juce::Font(14.0f));
    timeBank.setJustificationType(juce::Justification::centredTop);
    timeBank.setBorderSize(juce::BorderSize<int>(2));
    timeBank.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    timeBank.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(timeBank);

    presetSelector.setTextWhenNothingSelected("<Equipment Presets>");
    addAndMakeVisible(presetSelector);
    addButton.setTooltip("Creates a preset with the current equipment settings");
    deleteButton.setTooltip("Deletes the currently selected preset");
    addAndMakeVisible(addButton);
    addAndMakeVisible(deleteButton);

    presetNameEditor.setFont(juce::Font(12.0f));
    presetNameEditor.setJustificationType(juce::Justification::centredLeft);
    // One click opens the editor. The last argument makes a loss of focus keep the typed text, as
    // Return does, so only Escape discards it.
    presetNameEditor.setEditable(true, false, false);
    presetNameEditor.setColour(juce::Label::textColourId, juce::Colours::black);
    presetNameEditor.setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    presetNameEditor.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    presetNameEditor.setColour(juce::Label::outlineColourId, juce::Colours::white);
    presetNameEditor.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff555555));
    addChildComponent(presetNameEditor);

    // The stored values are set before the listeners are added, yet still reach them, because the
    // notifications are asynchronous. They arrive once construction is over, when the virtual
    // callbacks run in the subclass and its panels exist. A synchronous notification would reach
    // no listener at all. A missing "link" or "mid_side" selects id 0, which changes nothing and
    // so sends nothing.
    const auto slot = slotTree();
    linkSelector.setSelectedId((int) slot.getProperty("link", 0), juce::sendNotificationAsync);
    midSideSelector.setSelectedId((int) slot.getProperty("mid_side", 0), juce::sendNotificationAsync);
    mixSlider.setValue((double) slot.getProperty("mix", 0.0), juce::sendNotificationAsync);

    linkSelector.addListener(this);
    midSideSelector.addListener(this);
    presetSelector.addListener(this);
    addButton.addListener(this);
    deleteButton.addListener(this);
    presetNameEditor.addListener(this);
    mixSlider.addListener(this);

    if (isChain)
    {
        mixSlider.setVisible(false);
        mixLabel.setVisible(false);
    }
    refreshTick.start();
}

// Runs after the subclass destructor, so a pair has already released its panels here. Timers and
// listeners go first so that no callback reaches a half-destroyed view. The panel is released
// explicitly because it was given the addresses of the two selectors, which must still exist while
// it is destroyed.
TitleComp::~TitleComp()
{
    refreshTick.stop();
    stopTimer(mixTimer);
    mixSlider.removeListener(this);
    linkSelector.removeListener(this);
    midSideSelector.removeListener(this);
    presetSelector.removeListener(this);
    addButton.removeListener(this);
    deleteButton.removeListener(this);
    presetNameEditor.removeListener(this);
    panel.reset();
    outputStrip.reset();
    inputStrip.reset();
}

std::unique_ptr<EquipComp> TitleComp::createEquipComp(Session& s, std::shared_ptr<Equip> equip)
{
    // The panel receives plain pointers to the link and mid/side selectors owned by this view, so
    // it must not be used after the view is gone.
    return panelfactory::createSlotPanel(s, s, std::move(equip), { &linkSelector, &midSideSelector });
}

void TitleComp::refreshPresetList(const juce::String& storedUserPreset)
{
    // Both id and name are kept because ids are mere list positions. With user presets A, B, C as
    // 2001 to 2003, removing B turns 2002 into C, so the id alone would reselect the wrong preset.
    // Clearing comes before the panel test, so without a unit the list ends up empty.
    const int shownId = presetSelector.getSelectedId();
    const auto shownName = presetSelector.getText();
    presetSelector.clear(juce::dontSendNotification);
    if (panel == nullptr || panel->getEquip() == nullptr)
        return;
    auto& store = session.getPresetStore();
    const auto model = panel->getEquip()->model;
    const auto factory = PresetStore::getEquipPresets(store.getFactoryEquipment(), model);
    const auto user = PresetStore::getEquipPresets(store.getUserEquipment(), model);
    if (factory.isEmpty() && user.isEmpty())
        return;
    presetSelector.setVisible(true);
    // Empty names are skipped without closing the gap: "A", "", "C" get 1001 and 1003. Factory ids
    // have to stay below 2000, since comboBoxChanged takes 2000 and above as a user preset; 999
    // entries end at 1999.
    for (int i = 0; i < factory.size(); ++i)
        if (factory[i].isNotEmpty())
            presetSelector.addItem(factory[i], 1001 + i);
    presetSelector.addSeparator();
    for (int i = 0; i < user.size(); ++i)
        if (user[i].isNotEmpty())
            presetSelector.addItem(user[i], 2001 + i);

    int select = 0;
    // A given name takes precedence over the earlier selection, and if the user list lacks it
    // nothing is selected. Should the name occur twice, the last entry wins, since the loop runs
    // on.
    if (storedUserPreset.isNotEmpty())
    {
        for (int i = 0; i < user.size(); ++i)
            if (user[i] == storedUserPreset)
                select = 2001 + i;
    }
    else if (shownId > 1000 && presetSelector.indexOfItemId(shownId) >= 0
             && presetSelector.getItemText(presetSelector.indexOfItemId(shownId)) == shownName)
    {
        select = shownId;
    }
    // Selecting silently matters: a notification would reach comboBoxChanged and load the preset
    // again, over the settings now on the panel.
    if (select != 0)
        presetSelector.setSelectedId(select, juce::dontSendNotification);
}

void TitleComp::comboBoxChanged(juce::ComboBox* box)
{
    auto slot = slotTree();
    if (box == &presetSelector)
    {
        const int id = presetSelector.getSelectedId();
        const auto name = presetSelector.getText();
        if (panel == nullptr)
            return;
        // The id range tells the two kinds apart, so user ids must be tested first: 2001 would
        // also pass the factory test. A cleared selection has id 0 and loads nothing.
        if (id >= 2000)
        {
            panel->loadUserPreset(name);
            log(session, "QZ-user preset selected: " + name);
        }
        else if (id >= 1000)
        {
            panel->loadFactoryPreset(name);
            log(session, "QZ-factory preset selected: " + name);
        }
    }
    else if (box == &linkSelector)
    {
        if (slot.isValid())
            slot.setProperty("link", linkSelector.getSelectedId(), nullptr);
    }
    else if (box == &midSideSelector)
    {
        if (slot.isValid())
            slot.setProperty("mid_side", midSideSelector.getSelectedId(), nullptr);
        // The call carries only the position, not the new value, so the property has to be stored
        // before it.
        session.sendAudioLink(position);
    }
}

// Adding only lays the name editor over the preset list; the saving happens in editorHidden once
// the editing ends. Deleting reads the name from the selector, so the selection may be cleared
// only afterwards.
void TitleComp::buttonClicked(juce::Button* b)
{
    if (b == &addButton)
    {
        presetNameEditor.setBounds(presetSelector.getBounds());
        presetNameEditor.setVisible(true);
        presetNameEditor.toFront(false);
        presetNameEditor.showEditor();
        repaint();
    }
    else if (b == &deleteButton)
    {
        if (panel != nullptr)
            panel->deleteUserPreset(presetSelector.getText());
        presetSelector.setSelectedId(0, juce::dontSendNotification); // that preset is gone
        refreshPresetList();
    }
}

void TitleComp::savePresetNamed(const juce::String& name)
{
    if (panel == nullptr || name.isEmpty())
        return;
    if (! panel->hasUserPreset(name))
    {
        panel->saveUserPreset(name);
        refreshPresetList(name);
        return;
    }
    // The user list already holds the name: the stored preset is replaced only on "Yes".
    juce::WeakReference<TitleComp> weak(this);
    // The answer comes later, when the view or the panel may be gone, so both are held weakly.
    // Holding the panel itself, rather than reading the view's current one, makes the save go to
    // the side that was showing when the question was asked, even if the user has switched sides
    // since. The save needs only the panel; the list is refreshed only if the view still exists.
    std::weak_ptr<EquipComp> target = panel;
    OverlayDialog::showQuestion(this, "Alert", "A preset named \"" + name + "\" exists. Replace it?", "Yes",
                                "Cancel",
                                [weak, target, name](bool yes) {
                                    auto p = target.lock();
                                    if (! yes || p == nullptr)
                                        return;
                                    p->saveUserPreset(name);
                                    if (auto* view = weak.get())
                                        view->refreshPresetList(name);
                                },
                                400, 160);
}

// Called when the editor closes for whatever reason. Escape leaves the label's own text in place,
// and that text is emptied here after each use, so a cancelled edit yields an empty name and saves
// nothing. A name of blanks is trimmed to empty and treated the same way.
void TitleComp::editorHidden(juce::Label* label, juce::TextEditor&)
{
    if (label != &presetNameEditor)
        return;
    const auto name = presetNameEditor.getText().trim();
    presetNameEditor.setText({}, juce::dontSendNotification);
    presetNameEditor.setVisible(false);
    if (name.isNotEmpty())
        savePresetNamed(name);
    // After a direct save the list has already been rebuilt with the new preset selected; this
    // second pass finds the same id and name and keeps it. While a replace question is open, it
    // keeps the earlier selection.
    refreshPresetList();
}

void TitleComp::sliderValueChanged(juce::Slider* s)
{
    if (s != &mixSlider)
        return;
    auto slot = slotTree();
    if (slot.isValid())
        slot.setProperty("mix", mixSlider.getValue(), nullptr);
    // The timer is not restarted while it runs, so a long drag still sends regularly instead of
    // waiting for the drag to end. Moves at 0, 30 and 90 ms lead to one send at about 100 ms, when
    // the property already holds the last value.
    if (! isTimerRunning(mixTimer))
        startTimer(mixTimer, 100);
}

// The mix timer is a one-shot: it stops itself, sends, and the next slider move starts it again.
// The refresh part reads from "panel", so in a pair the preview bar and the time bank follow the
// side in front. It does nothing until a panel with a unit exists.
void TitleComp::timerCallback(int timerId)
{
    if (timerId == mixTimer)
    {
        stopTimer(mixTimer);
        session.sendAudioLink(position);
        return;
    }
    if (timerId != refreshTimer || panel == nullptr || panel->getEquip() == nullptr)
        return;
    const auto& unit = *panel->getEquip();
    const int preview = unit.previewMs.load();
    if (preview >= 1)
    {
        // A count of 45000 fills the bar, so 22500 gives 0.5.
        previewProgress = (double) ((float) preview / 45000.0f);
        previewBar.setTextToDisplay("Preview");
        previewBar.setVisible(true);
    }
    else
    {
        previewProgress = 0.0;
        previewBar.setVisible(false);
    }
    const int seconds = unit.timeBank.load();
    // The number is compared first, then the text, because different numbers can read alike:
    // 600000 and 600001 both show as unlimited and need no new label text.
    if (shownTimeBank != seconds)
    {
        shownTimeBank = seconds;
        const auto text = timeBankText(seconds);
        if (timeBank.getText() != text)
            timeBank.setText(text, juce::dontSendNotification);
    }
}

void TitleComp::resized()
{
    const int w = getWidth();
    previewBar.setBounds(20, 5, 80, 20);
    linkSelector.setBounds(185, 3, 100, 24);
    midSideSelector.setBounds(395, 3, 100, 24);
    title.setBounds(540, 0, 200, 30);
    presetSelector.setBounds(w - 160 - 280, 3, 280, 24);
    addButton.setBounds(presetSelector.getRight() + 2, 0, 30, 30);
    deleteButton.setBounds(addButton.getRight() + 2, 0, 30, 30);
    presetNameEditor.setBounds(presetSelector.getBounds());
    // The strips are created by the subclass and are null until then, while a resize may come at
    // any time. A strip takes its role from where it sits: right of half its window it is an
    // output strip with balance, otherwise an input strip with I/O Link. Moving these x positions
    // across the middle would therefore change what the strip offers.
    if (inputStrip != nullptr)
        inputStrip->setBounds(16, 38, stripWidth, stripHeight);
    if (outputStrip != nullptr)
        outputStrip->setBounds(1124, 38, stripWidth, stripHeight);
    converter.setBounds(177, 400, 160, 25);
    mixSlider.setBounds((w - 140) / 2, 400, 140, 25);
    timeBank.setBounds(w - 180 - 180, 400, 180, 25);
}

// Centres a panel using the natural size of "sizeFrom", which may be another panel: in a view 1400
// wide, a panel 800 wide starts at x = 300.
void TitleComp::placePanel(EquipComp& p, EquipComp& sizeFrom)
{
    const int pw = sizeFrom.getNaturalWidth(), ph = sizeFrom.getNaturalHeight();
    p.setBounds((getWidth() - pw) / 2, (getHeight() - ph) / 2, pw, ph);
}

//==============================================================================
SingleTitleComp::SingleTitleComp(int p, Session& s, std::shared_ptr<Equip> unit, bool chain) : TitleComp(p, s, chain)
{
    // The panel has to exist before the preset list is filled, because the list is looked up by
    // the model of the panel's unit. The rest of this class uses it without a null test, so a
    // panel is required even for a null unit.
    panel = std::shared_ptr<EquipComp>(createEquipComp(s, unit));

    if (panel->hasOwnPresets())
    {
        presetSelector.setVisible(false);
        addButton.setVisible(false);
        deleteButton.setVisible(false);
    }
    else
    {
        refreshPresetList();
    }

    // A channel layout of 1 gets mono strips and no mid/side choice, which needs two channels. A
    // missing unit is treated as stereo.
    const bool mono = unit != nullptr && unit->channelLayout == 1;
    if (mono)
    {
        inputStrip = std::make_unique<MonoMeterGainComp>(inputPosition, s);
        outputStrip = std::make_unique<MonoMeterGainComp>(outputPosition, s);
    }
    else
    {
        inputStrip = std::make_unique<StereoMeterGainComp>(inputPosition, s, isChain);
        outputStrip = std::make_unique<StereoMeterGainComp>(outputPosition, s, isChain);
        if ((unit == nullptr || unit->category != "chain") && ! panel->hasOwnPresets())
            midSideSelector.setVisible(true);
        repaint();
    }

    converter.setText(unit != nullptr ? unit->converter : juce::String(), juce::dontSendNotification);
    addAndMakeVisible(*panel);
    addAndMakeVisible(*inputStrip);
    addAndMakeVisible(*outputStrip);
    // A panel without pairs is not told its mode through the selector (it shows none):
    // it gets the stored one here, for pairs it may find later.
    if (! panel->hasLinkPairs())
        panel->setLinkMode((int) slotTree().getProperty("link", 0));
    showLinkMode();
    title.setText(unit != nullptr ? unit->longName : juce::String(), juce::dontSendNotification);
}

// Runs on each refresh because a panel may find its pairs later. With a stored "link" of 3 and no
// pairs, the selector shows nothing; once pairs appear, the empty selection is replaced by 3. Only
// an empty selection is filled, so a mode the user has picked stays. Both changes are silent, so
// neither writes to the slot.
void SingleTitleComp::showLinkMode()
{
    // A panel without left/right pairs has nothing to link: the selector is greyed and
    // shows no mode, and the slot's "link" stays as it is.
    const bool applies = panel->hasLinkPairs();
    if (linkSelector.isEnabled() != applies)
        linkSelector.setEnabled(applies);
    const int selected = linkSelector.getSelectedId();
    if (! applies && selected != 0)
        linkSelector.setSelectedId(0, juce::dontSendNotification);
    else if (applies && selected == 0)
        linkSelector.setSelectedId((int) slotTree().getProperty("link", 0), juce::dontSendNotification);
}

void SingleTitleComp::timerCallback(int timerId)
{
    TitleComp::timerCallback(timerId);
    if (timerId == refreshTimer)
        showLinkMode();
}

SingleTitleComp::~SingleTitleComp() = default;

void SingleTitleComp::updateMeters()
{
    panel->updateMeters();
}

void SingleTitleComp::saveState(juce::XmlElement& parent)
{
    panel->saveState(parent.createNewChildElement("Single"));
}

void SingleTitleComp::loadState(const juce::XmlElement* element)
{
    panel->loadState(element);
}

void SingleTitleComp::aboutToBeRemoved()
{
    panel->aboutToBeRemoved();
}

// The notification queued by the base constructor may arrive after showLinkMode has emptied the
// selector. Without the early return, the base would then store 0 over the slot's saved "link".
void SingleTitleComp::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &linkSelector)
    {
        // Nothing shown (a panel without pairs): no mode was chosen.
        if (linkSelector.getSelectedId() == 0)
            return;
        panel->setLinkMode(linkSelector.getSelectedId());
    }
    TitleComp::comboBoxChanged(box);
}

void SingleTitleComp::resized()
{
    TitleComp::resized();
    placePanel(*panel, *panel);
}

//==============================================================================
DualTitleComp::DualTitleComp(int p, Session& s, std::shared_ptr<Equip> left, std::shared_ptr<Equip> right, bool chain)
    : TitleComp(p, s, chain)
{
    leftPanel = std::shared_ptr<EquipComp>(createEquipComp(s, left));
    rightPanel = std::shared_ptr<EquipComp>(createEquipComp(s, right));
    panel = leftPanel;
    // Absolute applies until the notification queued by the base constructor brings the stored
    // mode. A slot without "link" sends none, and the pair stays Absolute.
    linkMode = 2;

    if (leftPanel->hasOwnPresets())
    {
        presetSelector.setVisible(false);
        addButton.setVisible(false);
        deleteButton.setVisible(false);
    }
    else
    {
        refreshPresetList();
    }

    inputStrip = std::make_unique<StereoMeterGainComp>(inputPosition, s, isChain);
    outputStrip = std::make_unique<StereoMeterGainComp>(outputPosition, s, isChain);
    converter.setText(left != nullptr ? left->converter : juce::String(), juce::dontSendNotification);
    addAndMakeVisible(*leftPanel);
    addAndMakeVisible(*rightPanel);
    addAndMakeVisible(*inputStrip);
    addAndMakeVisible(*outputStrip);
    if ((left == nullptr || left->category != "chain") && ! leftPanel->hasOwnPresets())
        midSideSelector.setVisible(true);
    linkSelector.setEnabled(true);

    const int group = juce::Random().nextInt();
    for (auto* b : { &leftButton, &rightButton })
    {
        b->setClickingTogglesState(true);
        b->setRadioGroupId(group);
        b->setColour(juce::TextButton::textColourOffId, grey);
        b->setColour(juce::TextButton::textColourOnId, lightGreen);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    leftButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    rightButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // The listener is already attached, so this calls buttonClicked at once, which raises the left
    // panel above the right one added after it.
    leftButton.setToggleState(true, juce::sendNotificationSync);

    // Controls are paired by their place in the two lists, so both panels must list them in the
    // same order. Surplus ones stay unlinked: lists of 5 and 4 give 4 pairs. The pairs hold plain
    // pointers to controls inside the panels.
    const auto leftSliders = leftPanel->getLinkSliders(), rightSliders = rightPanel->getLinkSliders();
    for (size_t i = 0; i < std::min(leftSliders.size(), rightSliders.size()); ++i)
    {
        sliderPairs.push_back({ leftSliders[i], rightSliders[i], 0.0f });
        leftSliders[i]->addListener(this);
        rightSliders[i]->addListener(this);
    }
    const auto leftButtons = leftPanel->getLinkButtons(), rightButtons = rightPanel->getLinkButtons();
    for (size_t i = 0; i < std::min(leftButtons.size(), rightButtons.size()); ++i)
    {
        buttonPairs.push_back({ leftButtons[i], rightButtons[i] });
        leftButtons[i]->addListener(this);
        rightButtons[i]->addListener(this);
    }
}

// The listeners are removed through pointers into the panels, so this must come before the panels
// are released. "panel" shares ownership of one side, and that side is not freed until it is reset
// too.
DualTitleComp::~DualTitleComp()
{
    for (auto& pair : sliderPairs)
    {
        pair.left->removeListener(this);
        pair.right->removeListener(this);
    }
    for (auto& pair : buttonPairs)
    {
        pair.left->removeListener(this);
        pair.right->removeListener(this);
    }
    leftButton.removeListener(this);
    rightButton.removeListener(this);
    panel.reset();
    leftPanel.reset();
    rightPanel.reset();
}

void DualTitleComp::updateMeters()
{
    leftPanel->updateMeters();
    rightPanel->updateMeters();
}

void DualTitleComp::saveState(juce::XmlElement& parent)
{
    auto* dual = parent.createNewChildElement("Dual");
    dual->setAttribute("mix", mixSlider.getValue());
    dual->setAttribute("link", linkSelector.getSelectedId());
    dual->setAttribute("mid_side", midSideSelector.getSelectedId());
    // Both children carry the same tag, so only their order tells the sides apart: left first,
    // then right, as loadState reads them by index.
    leftPanel->saveState(dual->createNewChildElement("Single"));
    rightPanel->saveState(dual->createNewChildElement("Single"));
}

void DualTitleComp::loadState(const juce::XmlElement* element)
{
    if (element != nullptr && element->getNumChildElements() > 1)
    {
        mixSlider.setValue(element->getDoubleAttribute("mix", 1.0), juce::sendNotificationAsync);
        midSideSelector.setSelectedId(element->getIntAttribute("mid_side", 1), juce::sendNotificationSync);
        {
            // The link waits while the panels load, so that each side takes its own
            // saved values rather than its partner's.
            const juce::ScopedValueSetter<bool> guard(copying, true);
            leftPanel->loadState(element->getChildElement(0));
            rightPanel->loadState(element->getChildElement(1));
        }
        // Then the saved mode, from the loaded values: Absolute sets the right side from
        // the left, Relative keeps the saved offsets. It is applied (and stored) even
        // when the selector already shows it.
        linkSelector.setSelectedId(element->getIntAttribute("link", 2), juce::dontSendNotification);
        comboBoxChanged(&linkSelector);
        return;
    }
    leftPanel->loadState(nullptr);
    rightPanel->loadState(nullptr);
}

void DualTitleComp::aboutToBeRemoved()
{
    leftPanel->aboutToBeRemoved();
    rightPanel->aboutToBeRemoved();
}

void DualTitleComp::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &linkSelector)
    {
        linkMode = linkSelector.getSelectedId();
        if (linkMode == 2 || linkMode == 3)
        {
            for (auto& pair : sliderPairs)
            {
                // With left at 0.25 and right at 0.40, Relative stores an offset of 0.15 and
                // leaves right where it is, while Absolute stores 0 and moves right to 0.25.
                // Button pairs have no offset, so in both modes the right side takes the left
                // side's state.
                pair.offset = linkMode == 2 ? 0.0f : (float) (pair.right->getValue() - pair.left->getValue());
                pair.right->setValue(pair.left->getValue() + pair.offset, juce::sendNotificationAsync);
            }
            const juce::ScopedValueSetter<bool> guard(copying, true);
            for (auto& pair : buttonPairs)
                pair.right->setToggleState(pair.left->getToggleState(), juce::sendNotificationSync);
        }
    }
    TitleComp::comboBoxChanged(box);
}

// Moving one slider sets its partner, whose own callback then sets the first one back. That ends
// by itself because the value no longer changes: with an offset of 0.1, left at 0.5 sets right to
// 0.6, which returns 0.5 to left, and an unchanged value sends no notification. The mix slider
// matches no pair and is handled by the base.
void DualTitleComp::sliderValueChanged(juce::Slider* s)
{
    if (! copying && (linkMode == 2 || linkMode == 3))
        for (auto& pair : sliderPairs)
        {
            if (s == pair.left)
                pair.right->setValue(pair.left->getValue() + pair.offset, juce::sendNotificationAsync);
            else if (s == pair.right)
                pair.left->setValue(pair.right->getValue() - pair.offset, juce::sendNotificationAsync);
        }
    TitleComp::sliderValueChanged(s);
}

void DualTitleComp::buttonClicked(juce::Button* b)
{
    // The button being switched off reports a click as well, so only the one now on may change
    // sides. The preset selection is cleared because it described the side shown before.
    if ((b == &leftButton || b == &rightButton) && b->getToggleState())
    {
        auto shown = b == &leftButton ? leftPanel : rightPanel;
        shown->toFront(false);
        panel = shown;
        presetSelector.setSelectedId(0, juce::dontSendNotification);
        return;
    }
    if (! copying && (linkMode == 2 || linkMode == 3))
    {
        // The partner is set synchronously and calls this method again before the loop goes on;
        // the flag stops that inner call from copying the state back.
        const juce::ScopedValueSetter<bool> guard(copying, true);
        for (auto& pair : buttonPairs)
        {
            if (b == pair.left)
                pair.right->setToggleState(b->getToggleState(), juce::sendNotificationSync);
            else if (b == pair.right)
                pair.left->setToggleState(b->getToggleState(), juce::sendNotificationSync);
        }
    }
    TitleComp::buttonClicked(b);
}

void DualTitleComp::resized()
{
    TitleComp::resized();
    // Needs the base layout first, because that places the converter label. The label ends at x =
    // 337, so the buttons start at 357 and 402.
    leftButton.setBounds(converter.getRight() + 20, converter.getY() - 1, 45, 25);
    rightButton.setBounds(leftButton.getRight(), leftButton.getY(), 45, 25);
    // The pair shares one title, taken from the left unit without its number. It is set here and
    // not in the constructor, so it appears with the first layout.
    title.setText(withoutNumber(leftPanel->getEquip() != nullptr ? leftPanel->getEquip()->longName : juce::String()),
                  juce::dontSendNotification);
    placePanel(*leftPanel, *leftPanel);
    // The right panel takes the left one's size, so the panel in front covers the other exactly.
    placePanel(*rightPanel, *leftPanel);
}
