/*
 * Joins the relative folder and file names onto the base folders from AppFolders when called, and
 * checks at compile time that the separately written path literals agree.
 */
#include "PathConstants.h"

#include "SharedLook.h"

#include "AppFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string_view>

namespace
{
constexpr bool startsWithAppDataFolder(std::string_view path)
{
    // substr clamps the count, so a path shorter than the prefix compares unequal.
    return path.substr(0, std::string_view(appDataFolder).size()) == appDataFolder;
}

static_assert(startsWithAppDataFolder(equipmentImageFolder));
static_assert(startsWithAppDataFolder(thumbImageFolder));
static_assert(startsWithAppDataFolder(serverBackgroundFolder));
static_assert(startsWithAppDataFolder(serverConverterFolder));
static_assert(startsWithAppDataFolder(serverLogoFolder));
// 8 * 65536 + 3 * 256 + 13 = 525069; a version change stops the build here until this number
// follows.
static_assert(packedVersion == 525069);
static_assert(std::string_view(appDataFolder).substr(0, std::string_view(appDataFolder).size() - 1)
              == standalonePropertiesFolder);
} // namespace

juce::File userDataFolder()
{
    return AppFolders::userApplicationData().getChildFile(appDataFolder);
}

juce::File commonDataFolder()
{
    return AppFolders::commonApplicationData().getChildFile(appDataFolder);
}

juce::File commonImageFolder(const char* imageFolder)
{
    // imageFolder already begins with appDataFolder, so joining it onto commonDataFolder() would
    // repeat that prefix.
    return AppFolders::commonApplicationData().getChildFile(imageFolder);
}

juce::File userSettingsFile()
{
    return userDataFolder().getChildFile(userSettingsFileName);
}

juce::File userPresetsFile()
{
    return userDataFolder().getChildFile(presetsFileName);
}

juce::File factoryPresetsFile()
{
    return commonDataFolder().getChildFile(presetsFileName);
}

juce::File defaultLogFile()
{
    return AppFolders::desktop().getChildFile(defaultLogFileName);
}

juce::Component* findParentEditor(juce::Component* component)
{
    return sharedlook::popupParentFor(component);
}
