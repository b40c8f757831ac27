#pragma once
// The platform's known folders, with the overrides this product honours.
//
//   AppFolders::userApplicationData()    per-user application-data root
//                                        ($PATCHWELL_USER_DIR, else JUCE's
//                                        userApplicationDataDirectory)
//   AppFolders::commonApplicationData()  all-users application-data root
//                                        ($PATCHWELL_COMMON_DIR, else JUCE's
//                                        commonApplicationDataDirectory; /opt on Linux)
//   AppFolders::desktop()                the user's desktop
//                                        ($PATCHWELL_DESKTOP_DIR, else JUCE's
//                                        userDesktopDirectory)
//   AppFolders::home()                   the user's home folder
//
// The product's own folders ("Application Support/Velmora/Patchwell/") go below
// these roots; see PathConstants.h. An override that is set but empty counts as
// unset; a relative override is taken relative to the current working folder.
// All functions are thread-safe and read the environment on every call.
#include <juce_core/juce_core.h>

class AppFolders
{
public:
    static constexpr const char* userDirVariable = "PATCHWELL_USER_DIR";
    static constexpr const char* commonDirVariable = "PATCHWELL_COMMON_DIR";
    static constexpr const char* desktopDirVariable = "PATCHWELL_DESKTOP_DIR";

    static juce::File userApplicationData();
    static juce::File commonApplicationData();
    static juce::File desktop();
    static juce::File home();

private:
    static juce::File fromEnvironment(const char* variable,
                                      juce::File::SpecialLocationType fallback);
};
