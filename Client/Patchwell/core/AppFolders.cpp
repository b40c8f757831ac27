#include "AppFolders.h"

#include <cstdlib>

juce::File AppFolders::fromEnvironment(const char* variable,
                                       juce::File::SpecialLocationType fallback)
{
    if (const char* value = std::getenv(variable); value != nullptr && *value != 0)
    {
        const auto text = juce::String::fromUTF8(value).trim();
        if (text.isNotEmpty())
            return juce::File::getCurrentWorkingDirectory().getChildFile(text);
    }
    return juce::File::getSpecialLocation(fallback);
}

juce::File AppFolders::userApplicationData()
{
    return fromEnvironment(userDirVariable, juce::File::userApplicationDataDirectory);
}

juce::File AppFolders::commonApplicationData()
{
    return fromEnvironment(commonDirVariable, juce::File::commonApplicationDataDirectory);
}

juce::File AppFolders::desktop()
{
    return fromEnvironment(desktopDirVariable, juce::File::userDesktopDirectory);
}

juce::File AppFolders::home()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}
