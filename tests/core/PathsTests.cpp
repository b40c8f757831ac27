// Product folders below the known folders (with their overrides), the version, and
// the component that pop-up menus attach to.
#include "AppFolders.h"
#include "PathConstants.h"

#include "BareProcessor.h"
#include "TestEnv.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Sets or clears an environment variable for one scope.
class ScopedEnv
{
public:
    // A null value removes the variable, while "" sets it to an empty text; the tests below need
    // both cases.
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        // The old value is copied before the change, because the pointer from getenv may no longer
        // be valid after setenv or unsetenv.
        if (const char* old = std::getenv(name))
            previous = std::string(old);
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Scopes on the same variable must end in reverse order to bring back the first value, which
    // nested blocks ensure.
    ~ScopedEnv()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the scope.
    const char* name;
    // Stays empty when the variable did not exist, so that the destructor removes it again instead
    // of leaving it set to nothing.
    std::optional<std::string> previous;
};
} // namespace

TEST(Paths, OverridesReplaceTheKnownFolders)
{
    const auto dir = pwtest::scratchDir("paths");
    // Three different folders, so that a function reading the wrong variable gives a wrong path.
    const auto user = dir.getChildFile("u"), common = dir.getChildFile("c"), desk = dir.getChildFile("d");
    // The temporary string lives until the end of this statement, which is enough because setenv
    // copies the value.
    ScopedEnv u(AppFolders::userDirVariable, user.getFullPathName().toRawUTF8());
    ScopedEnv c(AppFolders::commonDirVariable, common.getFullPathName().toRawUTF8());
    ScopedEnv d(AppFolders::desktopDirVariable, desk.getFullPathName().toRawUTF8());

    EXPECT_EQ(AppFolders::userApplicationData(), user);
    EXPECT_EQ(AppFolders::commonApplicationData(), common);
    EXPECT_EQ(AppFolders::desktop(), desk);

    // An override replaces only the root; the product's own subfolders are still added below it.
    EXPECT_EQ(userDataFolder(), user.getChildFile("Application Support/Velmora/Patchwell"));
    EXPECT_EQ(commonDataFolder(), common.getChildFile("Application Support/Velmora/Patchwell"));
    EXPECT_EQ(userSettingsFile(), user.getChildFile("Application Support/Velmora/Patchwell/user.xml"));
    // The log file lies directly on the desktop, without product folders.
    EXPECT_EQ(defaultLogFile(), desk.getChildFile("Velmora.txt"));
    // User and factory presets share one file name and are told apart only by their root.
    EXPECT_EQ(userPresetsFile(), user.getChildFile("Application Support/Velmora/Patchwell/presets.xml"));
    EXPECT_EQ(factoryPresetsFile(), common.getChildFile("Application Support/Velmora/Patchwell/presets.xml"));

    const std::pair<const char*, const char*> images[] = {
        { equipmentImageFolder, "Images/Equipment" },
        { thumbImageFolder, "Images/Thumbs" },
        { serverBackgroundFolder, "Images/Servers/Backgrounds" },
        { serverConverterFolder, "Images/Servers/Converters" },
        { serverLogoFolder, "Images/Servers/Logos" },
    };
    for (const auto& [constant, below] : images)
    {
        // The constants end in a slash while the expected folders do not, and both must lead to
        // the same File.
        EXPECT_TRUE(juce::String(constant).endsWithChar('/')) << constant;
        EXPECT_EQ(commonImageFolder(constant), commonDataFolder().getChildFile(below)) << constant;
    }
}

TEST(Paths, UnsetEmptyOrRelativeOverrides)
{
    {
        // Not set, empty and only blanks all count as no override, so each function falls back to
        // JUCE's known folder.
        ScopedEnv u(AppFolders::userDirVariable, nullptr);
        ScopedEnv c(AppFolders::commonDirVariable, "");
        ScopedEnv d(AppFolders::desktopDirVariable, "   ");
        EXPECT_EQ(AppFolders::userApplicationData(),
                  juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
        EXPECT_EQ(AppFolders::commonApplicationData(),
                  juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory));
        EXPECT_EQ(AppFolders::desktop(), juce::File::getSpecialLocation(juce::File::userDesktopDirectory));
    }
    // The scopes of the block above have ended, so this is the only override the test now has in
    // place. A relative path is taken from the current working directory.
    ScopedEnv u(AppFolders::userDirVariable, "relative/user");
    EXPECT_EQ(AppFolders::userApplicationData(), juce::File::getCurrentWorkingDirectory().getChildFile("relative/user"));
}

namespace
{
using StubProcessor = pwtest::BareProcessor;

// A minimal editor that puts a real AudioProcessorEditor into the component tree.
struct StubEditor : juce::AudioProcessorEditor
{
    explicit StubEditor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) {}
};

// The wrapper type is a static shared by the whole process, so a test that changes it must put it
// back or later tests would see the wrong plug-in format.
struct WrapperTypeScope
{
    // The initialiser saves the old type before the body overwrites it.
    explicit WrapperTypeScope(juce::AudioProcessor::WrapperType type)
        : previous(juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }
    ~WrapperTypeScope() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }
    juce::AudioProcessor::WrapperType previous;
};
} // namespace

TEST(Paths, FindParentEditor)
{
    StubProcessor processor;
    // The tree becomes window with windowChild, inner (holding innerChild) and, later, the editor
    // (holding panel, which holds knob). lone stays outside it.
    juce::Component window, windowChild, lone;
    window.addAndMakeVisible(windowChild);
    juce::Component inner, innerChild;
    inner.addAndMakeVisible(innerChild);
    window.addAndMakeVisible(inner);
    {
        // The inner block destroys the editor before the processor it refers to.
        StubEditor editor(processor);
        juce::Component panel, knob;
        panel.addAndMakeVisible(knob);
        editor.addAndMakeVisible(panel);
        window.addAndMakeVisible(editor);

        EXPECT_EQ(findParentEditor(nullptr), nullptr);
        EXPECT_EQ(findParentEditor(&lone), &lone) << "no parent: the component itself";
        EXPECT_EQ(findParentEditor(&knob), &editor) << "inside the editor";
        EXPECT_EQ(findParentEditor(&panel), &editor);
        EXPECT_EQ(findParentEditor(&innerChild), &window) << "no editor above: the top level";
        EXPECT_EQ(findParentEditor(&windowChild), &window);

        {
            WrapperTypeScope aax(juce::AudioProcessor::wrapperType_AAX);
            // Under AAX the answer is null wherever the component sits: alone, inside the editor
            // or beside it.
            for (auto* c : { &lone, &knob, &innerChild })
                EXPECT_EQ(findParentEditor(c), nullptr);
        }
        // With another wrapper type the editor is found again, so the null result belongs to AAX
        // alone.
        WrapperTypeScope vst3(juce::AudioProcessor::wrapperType_VST3);
        EXPECT_EQ(findParentEditor(&knob), &editor);
        // Detaches the editor while both it and its parent still exist.
        window.removeChildComponent(&editor);
    }
}
