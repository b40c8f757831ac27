#pragma once
// EquipComp: the base of every equipment panel. It draws the unit's background, is the
// unit's ControlMgr, links pairs of its own left and right controls in three modes
// (1 none, 2 absolute, 3 relative), loads and saves the unit's presets and writes its
// part of the saved rack. Panel classes derive from it directly; the table-driven ones
// keep a PanelEngine member that builds their widgets from their table.
//
// Linking: the partner of a moved control follows synchronously, and the echo of that
// change is not passed back, so a pair can never ping-pong; when the partner cannot
// take the value (it reached the end of its range), the moved control is set back by
// the offset once, so relative mode keeps its offset. In absolute mode the partner's
// attachment sets its parameter, so the server hears both sides.
//
// Message thread only (the ControlMgr part also hears host threads).
#include "ControlMgr.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SliderCustom;

// How a panel's coloured text buttons draw wherever the panel is shown: the toolkit's
// own drawing in the button's colours (a plain text over the face, a coloured button),
// not the picture face of the look the panel is shown in.
class PanelButtonLook : public juce::LookAndFeel_V4
{
};

class EquipComp : public juce::Component,
                  public ControlMgr,
                  public juce::Slider::Listener,
                  public juce::Button::Listener,
                  private juce::ComponentListener
{
public:
    enum LinkMode
    {
        linkNone = 1,
        linkAbsolute = 2,
        linkRelative = 3
    };

    struct SliderPair
    {
        SliderCustom* first;
        SliderCustom* second;
        float offset;
    };
    struct ButtonPair
    {
        juce::Button* first;
        juce::Button* second;
        bool invert;
    };

    EquipComp(PanelSession& session, std::shared_ptr<Equip> equip, const juce::String& backgroundPath,
              const ParameterList& parameters);
    // Units whose parameters are looked up by the factory (the parameter list of the
    // unit's instance is given by the caller; a panel without controls passes none).
    EquipComp(PanelSession& session, std::shared_ptr<Equip> equip, const juce::String& backgroundPath);
    ~EquipComp() override;

    virtual bool hasOwnPresets() { return false; }
    virtual int getNaturalHeight();
    virtual int getNaturalWidth();
    virtual void updateMeters() {}
    virtual std::vector<SliderCustom*> getLinkSliders() { return {}; }
    virtual std::vector<juce::Button*> getLinkButtons() { return {}; }
    virtual void aboutToBeRemoved() {}

    void paint(juce::Graphics& g) override;
    // Gives the panel's text buttons with a colour of their own the panel button look
    // when the panel joins a window's hierarchy (and its look could be another's).
    void parentHierarchyChanged() override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    // Link pairs of the panel's own controls (left first); then addLinkListeners once.
    void addSliderPair(SliderCustom* left, SliderCustom* right) { sliderPairs.push_back({ left, right, 0.0f }); }
    void addButtonPair(juce::Button* left, juce::Button* right) { buttonPairs.push_back({ left, right, false }); }
    void addLinkListeners();
    void removeLinkListeners();
    // Removes the link listeners and empties both pair lists, for a panel that rebuilds
    // its pairs (then addSliderPair/addButtonPair and addLinkListeners again). The link
    // mode stays. A panel that also listens to a paired widget for its own sake adds
    // itself to it again afterwards (a widget keeps one registration per listener).
    void clearLinkPairs();
    bool hasLinkPairs() const noexcept { return ! sliderPairs.empty() || ! buttonPairs.empty(); }
    const std::vector<SliderPair>& getSliderPairs() const noexcept { return sliderPairs; }
    const std::vector<ButtonPair>& getButtonPairs() const noexcept { return buttonPairs; }

    void setLinkMode(int mode);
    int getLinkMode() const noexcept { return linkMode; }

    // Presets of the unit's model (names compare exactly; an empty name does nothing).
    void loadFactoryPreset(const juce::String& name);
    void loadUserPreset(const juce::String& name);
    void deleteUserPreset(const juce::String& name);
    // Whether the user list already holds that name (the slot view asks the user before
    // replacing it).
    bool hasUserPreset(const juce::String& name);
    // Saves the current values; a preset of the same name is replaced in its place.
    void saveUserPreset(const juce::String& name);
    // The slot's element: "name" and "id" of the unit, then the "PARAM" children.
    void saveState(juce::XmlElement* slot) override;
    // The ControlMgr load with the link pairs waiting: each value is applied as saved,
    // whichever side of a pair comes first (a preset with unequal linked sides loads
    // the same in any entry order); afterwards Relative keeps the loaded offsets.
    void loadState(const juce::XmlElement* state) override;

    const juce::Image& getBackground() const noexcept { return background; }
    float getBackgroundScale() const noexcept { return scale; }

protected:
    // The list a panel without a parameter list of its own is built with.
    static const ParameterList& noParameters();

private:
    void propagate(SliderCustom* moved);
    // The panel is opaque while its face covers it with opaque pixels, so that a
    // repaint inside it paints nothing of what lies behind the panel.
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void updateOpacity();

    int linkMode = linkNone;
    std::vector<SliderPair> sliderPairs;
    std::vector<ButtonPair> buttonPairs;
    juce::Image background;
    float scale = 1.0f;
    bool backgroundOpaque = false;
    PresetStore* presetStore = nullptr;
    bool linking = false;
    bool listenersAdded = false;
    juce::SharedResourcePointer<PanelButtonLook> buttonLook;
};

// The placeholder for a model this build does not know: it asks for an update.
class UnknownEquipComp : public EquipComp
{
public:
    UnknownEquipComp(PanelSession& session, std::shared_ptr<Equip> equip);
    int getNaturalWidth() override { return 600; }
    int getNaturalHeight() override { return 120; }
    void paint(juce::Graphics& g) override;
    juce::String getText() const;
};
