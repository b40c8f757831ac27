/*
 * Checks that a JUCE ValueTree returns an integer property as stored.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

TEST(Smoke, JuceStringsAndValueTrees)
{
    juce::ValueTree t("Patchwell");
    t.setProperty("version", 525069, nullptr);
    EXPECT_EQ((int) t["version"], 525069);
}
