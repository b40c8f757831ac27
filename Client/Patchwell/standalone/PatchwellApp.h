#pragma once
// The standalone program: PatchwellApp, its properties file and its one window.
//
// PatchwellProperties plays the part of the framework's ApplicationProperties with the
// files in this product's own folders instead of generic ones: the per-user file is
// <per-user folder>/app.settings and the common one, read as a fallback for keys the
// user's file lacks and never written, <common folder>/app.settings (the folders of
// PathConstants.h, with their environment overrides). The options are the framework's
// XML properties format, written 3000 ms after the last change and at shutdown.
//
// PatchwellApp: more than one instance may run. initialise makes and shows the window
// (and shows any device problem of the start); a quit request from the system stores the
// processor state and dismisses every modal component, repeating itself 100 ms later
// while any was open; shutdown stores the state again (a Ctrl-C in a terminal quits
// without a quit request), deletes the window and saves the properties.
#include "PatchwellWindow.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class PatchwellProperties
{
public:
    explicit PatchwellProperties(const PropertiesFile::Options& options);

    // The framework's options of the program's file ("app", ".settings", XML, 3000 ms).
    static PropertiesFile::Options defaultOptions();
    // Where the per-user and the common file live.
    File getUserFile() const;
    File getCommonFile() const;

    // Both open on first use; the user's falls back to the common one.
    PropertiesFile* getUserSettings();
    PropertiesFile* getCommonSettings();
    // The user's file if it changed, then the common one (when the first save did not fail).
    bool saveIfNeeded();
    void closeFiles();

private:
    void openFiles();

    PropertiesFile::Options options;
    std::unique_ptr<PropertiesFile> userProps, commonProps;
};

class PatchwellApp : public JUCEApplication
{
public:
    PatchwellApp();
    ~PatchwellApp() override;

    const String getApplicationName() override;
    const String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const String& commandLine) override;
    void systemRequestedQuit() override;

    virtual PatchwellWindow* createWindow();
    // The program's channel configurations: 2 in / 2 out, 1 / 1, 1 / 2.
    static Array<PatchwellPluginHolder::ChannelConfig> channelConfigurations();

    PatchwellWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    PatchwellProperties& getProperties() noexcept { return appProperties; }

private:
    PatchwellProperties appProperties;
    std::unique_ptr<PatchwellWindow> mainWindow;
    const String applicationName { "Patchwell" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchwellApp)
};
} // namespace juce
