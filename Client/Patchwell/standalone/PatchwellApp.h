#pragma once
// The standalone program: PatchwellApp and its one window (its properties files are
// PatchwellProperties.h's).
//
// PatchwellApp: more than one instance may run. initialise makes and shows the window
// (and shows any device problem of the start); a quit request from the system stores the
// processor state and dismisses every modal component, repeating itself 100 ms later
// while any was open; shutdown stores the state again (a Ctrl-C in a terminal quits
// without a quit request), deletes the window and saves the properties.
#include "PatchwellProperties.h"
#include "PatchwellWindow.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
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
