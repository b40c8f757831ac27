#pragma once
// TitleComp: the detailed view of one rack slot, shown below the rack strip while its
// slot is selected: a header row (preview bar, "Link L/R" and "Mid/Side" selectors, the
// unit's name, the equipment presets with "+" and "-"), the unit's panel, the input and
// output gain strips at the edges, and a bottom row (converter, dry/wet mix, time bank).
// It keeps the slot's "link", "mid_side" and "mix" in the rack tree and has the session
// send the slot's link when mid/side or mix change (mix at most every 100 ms).
//
// SingleTitleComp holds one unit's panel and hands the link mode to it; DualTitleComp
// holds a left and a right unit (a dual-mono pair), links their paired controls across
// the two panels and shows one of them at a time ("Left" / "Right").
//
// The panels come from the panel factory; a panel whose constructor fails is shown as the
// placeholder (logged), and the other slots are built as usual. Message thread only.
#include "EquipComp.h"
#include "MeterGainComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

class Session;

class TitleComp : public juce::Component,
                  public juce::MultiTimer,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener,
                  public juce::Label::Listener,
                  public juce::Slider::Listener
{
public:
    static constexpr int refreshTimer = 0, mixTimer = 1;
    static constexpr int stripWidth = 139, stripHeight = 395;

    TitleComp(int position, Session& session, bool isChain);
    ~TitleComp() override;

    virtual void updateMeters() = 0;
    virtual void saveState(juce::XmlElement& parent) = 0;
    virtual void loadState(const juce::XmlElement* element) = 0;
    virtual void aboutToBeRemoved() = 0;

    // The panel factory: the unit's panel, or the placeholder when it cannot be built.
    std::unique_ptr<EquipComp> createEquipComp(Session& session, std::shared_ptr<Equip> equip);
    // Rebuilds the preset selector from the store. The entry it showed stays selected
    // while the list still holds it; with a name, that user preset (the last entry of
    // the name, the one just stored) is shown as selected instead. Selecting here
    // loads nothing: the panel already holds those settings.
    void refreshPresetList(const juce::String& storedUserPreset = {});

    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void labelTextChanged(juce::Label*) override {}
    void editorHidden(juce::Label*, juce::TextEditor&) override;
    void sliderValueChanged(juce::Slider*) override;
    void timerCallback(int timerId) override;
    void resized() override;

    // What the slot's frame, the tab and the tests reach.
    juce::Slider& getMixSlider() noexcept { return mixSlider; }
    juce::ComboBox& getLinkSelector() noexcept { return linkSelector; }
    juce::ComboBox& getMidSideSelector() noexcept { return midSideSelector; }
    juce::ComboBox& getPresetSelector() noexcept { return presetSelector; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::Label& getPresetNameEditor() noexcept { return presetNameEditor; }
    juce::Label& getTitle() noexcept { return title; }
    juce::Label& getConverter() noexcept { return converter; }
    juce::Label& getTimeBank() noexcept { return timeBank; }
    juce::ProgressBar& getPreviewBar() noexcept { return previewBar; }
    MeterGainComp* getInputStrip() const noexcept { return inputStrip.get(); }
    MeterGainComp* getOutputStrip() const noexcept { return outputStrip.get(); }
    std::shared_ptr<EquipComp> getPanel() const { return panel; }
    int getPosition() const noexcept { return position; }
    int getInputPosition() const noexcept { return inputPosition; }
    int getOutputPosition() const noexcept { return outputPosition; }
    bool isChainSlot() const noexcept { return isChain; }

    // "Time Bank: 12.50 min", "Time Bank: Unlimited" from 500000 s upward.
    static juce::String timeBankText(int seconds);

protected:
    // Lays the panel (or both panels) out centred at its natural size.
    void placePanel(EquipComp& panelToPlace, EquipComp& sizeFrom);
    juce::ValueTree slotTree() const { return rack.getChild(position); }

    Session& session;
    juce::ValueTree rack;
    const bool isChain;
    const int position;
    int inputPosition, outputPosition;
    double previewProgress = 0.0;

    juce::ProgressBar previewBar { previewProgress };
    juce::Label title;
    juce::Label linkLabel { {}, "Link L/R:" };
    juce::ComboBox linkSelector;
    juce::Label midSideLabel { {}, "Mid/Side:" };
    juce::ComboBox midSideSelector;
    juce::Label converter;
    juce::Slider mixSlider;
    juce::Label mixLabel { {}, "Mix: " };
    juce::Label timeBank;
    std::optional<int> shownTimeBank; // the seconds the label was last written from
    juce::ComboBox presetSelector;
    juce::TextButton addButton { "+" }, deleteButton { "-" };
    juce::Label presetNameEditor;

    std::unique_ptr<MeterGainComp> inputStrip, outputStrip;
    std::shared_ptr<EquipComp> panel;

private:
    void savePresetNamed(const juce::String& name);
    // The refresh (timerCallback with refreshTimer): every slot view on one timer.
    SharedTick refreshTick { 100, [this] { timerCallback(refreshTimer); } };
    JUCE_DECLARE_WEAK_REFERENCEABLE(TitleComp)
};

class SingleTitleComp : public TitleComp
{
public:
    SingleTitleComp(int position, Session& session, std::shared_ptr<Equip> unit, bool isChain);
    ~SingleTitleComp() override;

    void updateMeters() override;
    void saveState(juce::XmlElement& parent) override;
    void loadState(const juce::XmlElement* element) override;
    void aboutToBeRemoved() override;
    void comboBoxChanged(juce::ComboBox*) override;
    void timerCallback(int timerId) override;
    void resized() override;

private:
    void showLinkMode();
};

class DualTitleComp : public TitleComp
{
public:
    DualTitleComp(int position, Session& session, std::shared_ptr<Equip> left, std::shared_ptr<Equip> right,
                  bool isChain);
    ~DualTitleComp() override;

    void updateMeters() override;
    void saveState(juce::XmlElement& parent) override;
    void loadState(const juce::XmlElement* element) override;
    void aboutToBeRemoved() override;
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void resized() override;

    struct SliderPair
    {
        juce::Slider* left;
        juce::Slider* right;
        float offset;
    };
    struct ButtonPair
    {
        juce::Button* left;
        juce::Button* right;
    };

    int getLinkMode() const noexcept { return linkMode; }
    const std::vector<SliderPair>& getSliderPairs() const noexcept { return sliderPairs; }
    const std::vector<ButtonPair>& getButtonPairs() const noexcept { return buttonPairs; }
    juce::TextButton& getLeftButton() noexcept { return leftButton; }
    juce::TextButton& getRightButton() noexcept { return rightButton; }
    std::shared_ptr<EquipComp> getLeftPanel() const { return leftPanel; }
    std::shared_ptr<EquipComp> getRightPanel() const { return rightPanel; }

private:
    int linkMode = 2;
    juce::TextButton leftButton { "Left" }, rightButton { "Right" };
    std::vector<SliderPair> sliderPairs;
    std::vector<ButtonPair> buttonPairs;
    std::shared_ptr<EquipComp> leftPanel, rightPanel;
    // Set while the view copies a state to the partners itself or while the panels
    // load a saved state: the link passes nothing on meanwhile.
    bool copying = false;
};
