#pragma once
// The two faces every panel widget shows to the panel engine, to a panel's own code and
// to the tests, whatever its class: a bound control (one host parameter) or a meter
// (one reading of the unit). Code that needs one asks for the interface, never for the
// list of widget classes that happen to implement it.
//
// Message thread only.
#include "MeterRules.h"
#include "PanelTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A widget bound to one host parameter through its attachment. Its value is the
// parameter's normalised value (0..1) as the widget shows it; setting it moves the
// widget with a synchronous notification, so the attachment moves the parameter and the
// widget's listeners hear of it as of a user's change.
class BoundControl
{
public:
    virtual ~BoundControl() = default;

    virtual const juce::String& getParameterID() const = 0;
    virtual float getNormalisedValue() const = 0;
    virtual void setNormalisedValue(float normalised) = 0;
    // A button that is on; a slider or a choice above its lowest position.
    virtual bool isOn() const = 0;
    virtual juce::Component& getComponent() = 0;

    // The table row the panel engine made the widget from (null for a widget a panel
    // made itself).
    const paneltable::WidgetRow* getRow() const noexcept { return row; }
    void setRow(const paneltable::WidgetRow* madeFrom) noexcept { row = madeFrom; }

private:
    const paneltable::WidgetRow* row = nullptr;
};

// A widget that shows one of the unit's readings. setReading converts the reading by a
// meter rule (MeterRules.h) into what the widget shows and repaints only on a change;
// getShown tells what it shows: a frame (sprite meters and lamps), a bit mask (segment
// bars, LED rows: bit i for LED i lit), an alpha byte (glow lamps) or an RGB colour
// (colour lamps, 0xRRGGBB).
class MeterWidget
{
public:
    virtual ~MeterWidget() = default;

    virtual int getMeterIndex() const = 0;
    virtual void setReading(double reading, const meterrules::Rule& rule) = 0;
    virtual juce::int64 getShown() const = 0;
    virtual juce::Component& getComponent() = 0;
};
