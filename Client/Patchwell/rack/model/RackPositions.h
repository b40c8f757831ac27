#pragma once
// Rack positions: the children "position" of the "rack" child of the processor's state.
// A rack of N devices has N + 1 positions, the last being the output position (left =
// right = 200); the empty rack has none. Position i is the link into device i; the
// output position is the link after the last device.
//
// Properties of a position (snake_case): "left", "right" (equipment ids, 200 = none),
// "link" (1 none, 2 absolute, 3 relative), "mid_side" (1 off, 2 on), "gain_left",
// "gain_right" (dB), "gain_link", "mix" (0..1), "in", "bypass", "analog", "initialized",
// and the balance trim "balance_pre", "balance_equip", "balance_left", "balance_right",
// "balance_id".
//
// A saved rack ("RackA", "RackB" of the session's state element, or a chain preset)
// holds one slot element per device ("Single" or "Dual") and then one "Audio" element
// per position, the output position included. This file reads and writes the "Audio"
// elements; the slot elements are the slot views'.
//
// Pure functions on value trees and XML; no locks, message thread (or any thread that
// owns the trees).
#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace rackpos
{
constexpr int noDevice = 200;
constexpr int maxDevices = 8;

// A new position with its defaults. link is 1 for a single mono unit (left == right,
// not 200, one channel), else 2; gains 0, gain link on, mix 1, in on, no bypass, not
// analog, not initialised.
juce::ValueTree makePosition(int left, int right, bool monoSingle);

// Devices in the rack: positions minus the output position (0 for the empty rack).
int deviceCount(const juce::ValueTree& rack);
// Positions still free for insertions: 8 for the empty rack, else 9 - positions, >= 0.
int freePositions(const juce::ValueTree& rack);
// Whether the id sits as left or right unit in any position (200 never does).
bool holdsUnit(const juce::ValueTree& rack, int equipId);
// Removes every device position whose left unit, or right unit other than 200, is not
// known (one line to log for each); an output position left alone goes too. Returns
// the number of positions removed.
int dropUnknownDevices(juce::ValueTree& rack, const std::function<bool(int)>& known,
                       const std::function<void(const juce::String&)>& log);

// One "Audio" element for position j: "link", "mid_side", "gain_left", "gain_right",
// "gain_link", "analog", "mix", "in", then the balance attributes while the trim of j is
// current (see writeBalanceAttributes).
void writeAudioElement(juce::XmlElement& audio, const juce::ValueTree& rack, int j);
// "balance_left", "balance_right", "balance_pre" and "balance_equip" of position j, only
// while its trim is current.
void writeBalanceAttributes(juce::XmlElement& audio, const juce::ValueTree& rack, int j);
// Sets a position from an "Audio" element. A missing attribute takes the value of
// defaults (a new position of the same units), so a setting the file does not hold
// reads as it would for a new slot. "analog" is true for a text starting with 1, t, T,
// y or Y.
void applyAudioElement(juce::ValueTree& position, const juce::XmlElement& audio, const juce::ValueTree& defaults);
// The balance trim from an "Audio" element that carries "balance_equip"; otherwise the
// position keeps what it has. The trims are stored rounded to single precision.
void readBalanceAttributes(juce::ValueTree& position, const juce::XmlElement& audio);

// A position's own settings, which it keeps across a lost link and a restart: "link",
// "mid_side", the gains and "gain_link", "mix", "in" (the slot's Bypass), "analog" and
// the balance trim. Not among them: the units, "initialized" (the panels announce their
// controls to each new link) and "bypass" (it follows "Bypass All", which a lost link
// switches off). Copies those that from holds onto position.
void takeOwnSettings(juce::ValueTree& position, const juce::ValueTree& from);
// A rack read back from saved text (where every property is a text): its positions with
// their units and own settings in the types a live position holds them in; nothing else
// of the saved tree.
juce::ValueTree rackFromSavedText(const juce::ValueTree& saved);
// The property of a kept rack that names the server whose configuration it held; a
// kept rack without it (a state saved by an earlier build) serves any server.
extern const juce::Identifier keptServer;
}

// The devices of positions start (at least 0) to end - 1 as "left/right;" groups.
juce::String makeBalanceSignature(const juce::ValueTree& rack, int start, int end);
// Whether the balance trim stored at position n was measured across the devices the
// rack holds now.
bool isBalanceTrimCurrent(const juce::ValueTree& rack, int n);
