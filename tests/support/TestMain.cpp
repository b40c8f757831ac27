// gtest entry point for every test program: JUCE's message manager runs on the main
// thread without a display; tests that need the message loop pump it with TestEnv.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int rc = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return rc;
}
