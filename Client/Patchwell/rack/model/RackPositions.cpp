/*
 * Creates, counts, filters, saves and restores the positions of a rack tree, editing it in place
 * and without undo. A position starts from makePosition; writeAudioElement turns its settings into
 * XML and applyAudioElement brings them back, filling gaps from a default position. A second path,
 * takeOwnSettings and rackFromSavedText, carries settings between trees by one shared table of
 * property names. A balance trim belongs to the devices it was measured across:
 * makeBalanceSignature spells them out, and isBalanceTrimCurrent compares that text before the
 * trim is written to XML.
 */
#include "RackPositions.h"

#include <cmath>

namespace rackpos
{
juce::ValueTree makePosition(int left, int right, bool monoSingle)
{
    juce::ValueTree position("position");
    position.setProperty("left", left, nullptr);
    position.setProperty("right", right, nullptr);
    position.setProperty("link", monoSingle ? 1 : 2, nullptr);
    position.setProperty("mid_side", 1, nullptr);
    position.setProperty("gain_left", 0, nullptr);
    position.setProperty("gain_right", 0, nullptr);
    position.setProperty("gain_link", true, nullptr);
    position.setProperty("mix", 1, nullptr);
    position.setProperty("in", true, nullptr);
    position.setProperty("bypass", false, nullptr);
    position.setProperty("analog", false, nullptr);
    position.setProperty("initialized", false, nullptr);
    return position;
}

int deviceCount(const juce::ValueTree& rack)
{
    return juce::jmax(0, rack.getNumChildren() - 1);
}

int freePositions(const juce::ValueTree& rack)
{
    const int n = rack.getNumChildren();
    // The empty rack has no output position yet, so 9 - n would offer one place too many. With 4
    // positions (3 devices and the output) 5 are left.
    return n == 0 ? maxDevices : juce::jmax(0, maxDevices + 1 - n);
}

bool holdsUnit(const juce::ValueTree& rack, int equipId)
{
    // The output position holds 200 on both sides, so without this test 200 would be found in a
    // filled rack.
    if (equipId == noDevice)
        return false;
    for (const auto& position : rack)
        if ((int) position.getProperty("left", noDevice) == equipId
            || (int) position.getProperty("right", noDevice) == equipId)
            return true;
    return false;
}

int dropUnknownDevices(juce::ValueTree& rack, const std::function<bool(int)>& known,
                       const std::function<void(const juce::String&)>& log)
{
    int dropped = 0;
    // Begins at the last device and so leaves out the output position. Going backwards keeps the
    // indices still to be visited valid after a removal: with 4 positions i runs 2, 1, 0. With
    // fewer than two positions the loop does not run.
    for (int i = rack.getNumChildren() - 2; i >= 0; --i)
    {
        const auto position = rack.getChild(i);
        const int left = position.getProperty("left", noDevice), right = position.getProperty("right", noDevice);
        if (known(left) && (right == noDevice || known(right)))
            continue;
        if (log)
            log("rack, position " + juce::String(i) + " dropped, unknown device: " + juce::String(left) + "/"
                + juce::String(right));
        rack.removeChild(i, nullptr);
        ++dropped;
    }
    // Runs only after a drop, so a rack that came in with nothing but an output position is left
    // as it is. The output position counts too: one unknown device and its output return 2.
    if (dropped > 0 && rack.getNumChildren() < 2)
    {
        dropped += rack.getNumChildren();
        rack.removeAllChildren(nullptr);
    }
    return dropped;
}

void writeAudioElement(juce::XmlElement& audio, const juce::ValueTree& rack, int j)
{
    const auto p = rack.getChild(j);
    audio.setAttribute("link", (int) p.getProperty("link"));
    audio.setAttribute("mid_side", (int) p.getProperty("mid_side"));
    audio.setAttribute("gain_left", (double) p.getProperty("gain_left"));
    audio.setAttribute("gain_right", (double) p.getProperty("gain_right"));
    audio.setAttribute("gain_link", (int) p.getProperty("gain_link"));
    audio.setAttribute("analog", (bool) p.getProperty("analog") ? 1 : 0);
    audio.setAttribute("mix", (double) p.getProperty("mix"));
    audio.setAttribute("in", (int) p.getProperty("in"));
    writeBalanceAttributes(audio, rack, j);
}

void writeBalanceAttributes(juce::XmlElement& audio, const juce::ValueTree& rack, int j)
{
    if (! isBalanceTrimCurrent(rack, j))
        return;
    const auto p = rack.getChild(j);
    audio.setAttribute("balance_left", (double) p.getProperty("balance_left", 0.0));
    audio.setAttribute("balance_right", (double) p.getProperty("balance_right", 0.0));
    audio.setAttribute("balance_pre", (int) p.getProperty("balance_pre", j - 1));
    audio.setAttribute("balance_equip", p.getProperty("balance_equip", juce::String()).toString());
}

namespace
{
bool textIsTrue(const juce::String& text)
{
    const auto c = text.isNotEmpty() ? text[0] : 0;
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}
} // namespace

void applyAudioElement(juce::ValueTree& position, const juce::XmlElement& audio, const juce::ValueTree& defaults)
{
    // An attribute that is present becomes an int, so "in" and "gain_link" are 0 or 1 after
    // loading, whereas a value taken from defaults keeps the type it has there, such as true.
    auto intOf = [&](const char* name) {
        return audio.hasAttribute(name) ? juce::var(audio.getIntAttribute(name)) : defaults.getProperty(name);
    };
    auto numberOf = [&](const char* name) {
        return audio.hasAttribute(name) ? juce::var(audio.getDoubleAttribute(name)) : defaults.getProperty(name);
    };

    position.setProperty("link", intOf("link"), nullptr);
    position.setProperty("mid_side", intOf("mid_side"), nullptr);
    position.setProperty("gain_left", numberOf("gain_left"), nullptr);
    position.setProperty("gain_right", numberOf("gain_right"), nullptr);
    position.setProperty("gain_link", intOf("gain_link"), nullptr);
    position.setProperty("analog",
                         audio.hasAttribute("analog") ? juce::var(textIsTrue(audio.getStringAttribute("analog")))
                                                      : defaults.getProperty("analog"),
                         nullptr);
    position.setProperty("mix", numberOf("mix"), nullptr);
    position.setProperty("in", intOf("in"), nullptr);
    readBalanceAttributes(position, audio);
}

void readBalanceAttributes(juce::ValueTree& position, const juce::XmlElement& audio)
{
    if (! audio.hasAttribute("balance_equip"))
        return;
    position.setProperty("balance_pre", audio.getIntAttribute("balance_pre", 0), nullptr);
    position.setProperty("balance_equip", audio.getStringAttribute("balance_equip"), nullptr);
    position.setProperty("balance_left", (double) (float) audio.getDoubleAttribute("balance_left", 0.0), nullptr);
    position.setProperty("balance_right", (double) (float) audio.getDoubleAttribute("balance_right", 0.0), nullptr);
}

namespace
{
enum class Kind
{
    integer,
    number,
    flag,
    text
};
struct OwnSetting
{
    const char* name;
    Kind kind;
};
// Drives both takeOwnSettings and rackFromSavedText, so a property added here is kept and restored
// by both. The kind matters only for saved text, where typed() turns "0.5" into the number 0.5.
const OwnSetting ownSettings[] = { { "link", Kind::integer },         { "mid_side", Kind::integer },
                                   { "gain_left", Kind::number },     { "gain_right", Kind::number },
                                   { "gain_link", Kind::flag },       { "mix", Kind::number },
                                   { "in", Kind::flag },              { "analog", Kind::flag },
                                   { "balance_left", Kind::number },  { "balance_right", Kind::number },
                                   { "balance_pre", Kind::integer },  { "balance_equip", Kind::text },
                                   { "balance_id", Kind::integer } };

juce::var typed(const juce::var& saved, Kind kind)
{
    switch (kind)
    {
        case Kind::integer: return (int) saved;
        case Kind::number: return (double) saved;
        case Kind::flag: return (bool) saved;
        case Kind::text: break;
    }
    return saved.toString();
}
} // namespace

// A property missing in from leaves the position's value alone. Values keep the type they have, so
// settings out of saved text need rackFromSavedText first, or they would arrive as strings.
void takeOwnSettings(juce::ValueTree& position, const juce::ValueTree& from)
{
    for (const auto& setting : ownSettings)
        if (from.hasProperty(setting.name))
            position.setProperty(setting.name, from.getProperty(setting.name), nullptr);
}

const juce::Identifier keptServer("kept_server");

juce::ValueTree rackFromSavedText(const juce::ValueTree& saved)
{
    juce::ValueTree rack("rack");
    // One position is made per saved child, in order, so index i means the same place in both
    // trees. Properties of the saved root, such as "kept_server", are not carried over.
    for (const auto& s : saved)
    {
        juce::ValueTree position("position");
        position.setProperty("left", (int) s.getProperty("left", noDevice), nullptr);
        position.setProperty("right", (int) s.getProperty("right", noDevice), nullptr);
        for (const auto& setting : ownSettings)
        {
            if (! s.hasProperty(setting.name))
                continue;
            const auto value = typed(s.getProperty(setting.name), setting.kind);
            // A number that is none (a damaged state) is left out: the position keeps
            // what the server's configuration gives it.
            if (setting.kind != Kind::number || std::isfinite((double) value))
                position.setProperty(setting.name, value, nullptr);
        }
        rack.appendChild(position, nullptr);
    }
    return rack;
}
} // namespace rackpos

juce::String makeBalanceSignature(const juce::ValueTree& rack, int start, int end)
{
    juce::String signature;
    // Positions 12/200 and 30/31 give "12/200;30/31;" for start 0 and end 2. A start of -1 counts
    // as 0, and an end not above the start gives an empty text.
    for (int i = juce::jmax(0, start); i < end; ++i)
    {
        const auto position = rack.getChild(i);
        signature << (int) position.getProperty("left") << "/" << (int) position.getProperty("right") << ";";
    }
    return signature;
}

bool isBalanceTrimCurrent(const juce::ValueTree& rack, int n)
{
    static const juce::Identifier equipId("balance_equip"), preId("balance_pre"); // asked every 30 ms
    const auto position = rack.getChild(n);
    // Needed for position 0, for example: its range is empty and so is the signature, which would
    // equal the empty text read from a missing property and make a trim that was never set look
    // current.
    if (! position.hasProperty(equipId))
        return false;
    const int pre = position.hasProperty(preId) ? (int) position.getProperty(preId) : n - 1;
    // The trim covers positions pre to n - 1, not n itself. With pre 1 at position 2 the stored
    // text has one group; put a device in front and the trim sits at position 3 with pre still 1,
    // so two groups are compared with one and the trim is no longer current.
    return position.getProperty(equipId).toString() == makeBalanceSignature(rack, pre, n);
}
