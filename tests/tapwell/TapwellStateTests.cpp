// Naming rules and the "TapwellState" block, without a link (no companion server
// listens on the port these tests point the processor at).
#include "TapwellAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Set during static initialisation, before the first test runs. The port test at the end changes
// the variable and has to put this value back.
struct Env
{
    Env()
    {
        // Keep every instance of this program away from a real Patchwell.
        setenv("PATCHWELL_COMPANION_PORT", "1", 1);
    }
} env;

// Returns the saved block as text. It works directly on the bytes because the processor writes
// bare XML, without the host's wrapping.
juce::String stateText(TapwellAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block.toString();
}

// The byte count leaves out the terminating zero, so the processor gets exactly the bytes it would
// have saved itself.
void restore(TapwellAudioProcessor& p, const juce::String& text)
{
    p.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

juce::AudioProcessor::TrackProperties track(const juce::String& name)
{
    juce::AudioProcessor::TrackProperties t;
    t.name = name;
    return t;
}
} // namespace

TEST(TapwellState, BlockIsPlainXmlWithTheFourPropertiesInOrder)
{
    TapwellAudioProcessor p;
    p.updateTrackProperties(track("Bass"));
    // The blanks around the typed name are there to be trimmed: the block below must hold "Bass
    // DI". The track name "Bass" is saved beside it, although it is not the name in use.
    p.setSourceName("  Bass DI  ");
    p.setMono(true);

    const auto text = stateText(p);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE(text.contains("<TapwellState name=\"Bass DI\" userSetName=\"1\" isMono=\"1\"")) << text;
    EXPECT_TRUE(text.contains("trackName=\"Bass\"")) << text;

    juce::MemoryBlock block;
    p.getStateInformation(block);
    // The block's size is its only end mark, so the last byte must belong to the text.
    EXPECT_NE(static_cast<const char*>(block.getData())[block.getSize() - 1], '\0') << "no terminating zero";
}

// The saved block carries the track name "Vox", and restoring depends on it: on the same track the
// typed name and mono return, on another track both are given up. Instance b is restored before it
// knows its track, c after.
TEST(TapwellState, RoundTripKeepsTheUsersNameAndMonoOnTheSameTrack)
{
    TapwellAudioProcessor a;
    a.updateTrackProperties(track("Vox"));
    a.setSourceName("Lead");
    a.setMono(true);
    const auto saved = stateText(a);

    // Restored before the host names the track, then on the same track.
    TapwellAudioProcessor b;
    restore(b, saved);
    EXPECT_EQ(b.getSourceName(), "Lead");
    EXPECT_TRUE(b.getMono());
    b.updateTrackProperties(track("Vox"));
    EXPECT_EQ(b.getSourceName(), "Lead");
    EXPECT_TRUE(b.getMono());

    // Restored onto a track of another name: follows the new track.
    TapwellAudioProcessor c;
    c.updateTrackProperties(track("Drums"));
    restore(c, saved);
    EXPECT_EQ(c.getSourceName(), "Drums");
    EXPECT_FALSE(c.getMono());
    // A second track change is needed here: "Drums" alone could also come from a typed name that
    // was merely replaced once.
    c.updateTrackProperties(track("Drums 2"));
    EXPECT_EQ(c.getSourceName(), "Drums 2") << "no longer user-set";
}

// Three instances pass the state on. The second never hears of a track and saves an empty
// trackName in place of "Gtr". The third therefore has nothing to compare with "Other" and keeps
// the typed name.
TEST(TapwellState, SavingBeforeAnyTrackNameSkipsTheComparisonNextTime)
{
    TapwellAudioProcessor a;
    a.updateTrackProperties(track("Gtr"));
    a.setSourceName("Mine");
    const auto first = stateText(a);

    TapwellAudioProcessor b;
    restore(b, first);
    const auto second = stateText(b);
    EXPECT_TRUE(second.contains("trackName=\"\"")) << second;

    TapwellAudioProcessor c;
    restore(c, second);
    c.updateTrackProperties(track("Other"));
    EXPECT_EQ(c.getSourceName(), "Mine");
}

TEST(TapwellState, DamagedOrPartialBlocks)
{
    struct Case
    {
        const char* what;
        juce::String block;
        juce::String name;
        bool mono;
    };
    // Each case starts from "Kept" with mono on, values that differ from the defaults "Source" and
    // off. This separates a block that was ignored from one that was read with its properties
    // missing.
    const Case cases[] = {
        { "empty block changes nothing", "", "Kept", true },
        { "text that is not XML changes nothing", "TapwellState name=Broken", "Kept", true },
        { "missing properties take their defaults", "<TapwellState/>", "Source", false },
        { "an empty name attribute gives an empty name", "<TapwellState name=\"\"/>", "", false },
        { "any element is read the same way", "<Other name=\"X\" isMono=\"1\"/>", "X", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new processor per case, so that no case inherits what the one before it restored.
        TapwellAudioProcessor p;
        p.setSourceName("Kept");
        p.setMono(true);
        restore(p, c.block);
        EXPECT_EQ(p.getSourceName(), c.name);
        EXPECT_EQ(p.getMono(), c.mono);
    }

    TapwellAudioProcessor p;
    p.setSourceName("Kept");
    // A null pointer with a size above zero: looking at the size alone would not be enough to
    // reject it.
    p.setStateInformation(nullptr, 10);
    EXPECT_EQ(p.getSourceName(), "Kept");
}

// The steps build on each other. While a typed name is in use, the track name is still updated in
// the background, so the blank name at the end of the "Rhodes" part leads to "Keys 2" and not to
// "Keys".
TEST(TapwellNaming, TrackNameRules)
{
    TapwellAudioProcessor p;
    EXPECT_EQ(p.getSourceName(), "Source");

    p.updateTrackProperties(track(""));
    EXPECT_EQ(p.getSourceName(), "Source") << "an empty track name changes nothing";

    p.updateTrackProperties(track("Keys"));
    EXPECT_EQ(p.getSourceName(), "Keys");

    p.setSourceName("Rhodes");
    p.updateTrackProperties(track("Keys 2"));
    EXPECT_EQ(p.getSourceName(), "Rhodes") << "a typed name does not follow the track";

    p.setSourceName("   ");
    EXPECT_EQ(p.getSourceName(), "Keys 2") << "a blank name returns to the track name";
    // The blank name also ended the typed state, so the source follows the track again.
    p.updateTrackProperties(track("Keys 3"));
    EXPECT_EQ(p.getSourceName(), "Keys 3");

    p.setSourceName("Typed");
    p.useTrackName();
    EXPECT_EQ(p.getSourceName(), "Keys 3");
}

TEST(TapwellProcessor, IdentityTowardsTheHost)
{
    TapwellAudioProcessor p;
    EXPECT_EQ(p.getName(), "Tapwell");
    EXPECT_EQ(p.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "");
    EXPECT_EQ(p.getBusCount(true), 1);
    EXPECT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0) << "buses are off until the host enables them";
    p.enableAllBuses();
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
}

// Text is accepted only if the whole of it is a usable port number: 70000 lies above the largest
// port, 65535, and "12ab" has letters after its digits. These fall back to 47400, as a missing
// variable does.
TEST(TapwellProcessor, PortComesFromTheEnvironmentWhenValid)
{
    const std::pair<const char*, int> cases[] = {
        { "51000", 51000 }, { "0", 47400 }, { "70000", 47400 }, { "12ab", 47400 }, { "", 47400 },
    };
    for (const auto& [text, port] : cases)
    {
        setenv("PATCHWELL_COMPANION_PORT", text, 1);
        EXPECT_EQ(TapwellAudioProcessor::companionPort(), port) << text;
    }
    unsetenv("PATCHWELL_COMPANION_PORT");
    EXPECT_EQ(TapwellAudioProcessor::companionPort(), 47400);
    // With the variable unset, later tests in this program would use port 47400, where a real
    // companion may be listening.
    setenv("PATCHWELL_COMPANION_PORT", "1", 1);
}
