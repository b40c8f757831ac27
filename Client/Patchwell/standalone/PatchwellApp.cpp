/*
 * Starts the program, shows its one window and ends it in an order that loses no settings. The
 * window is given the user settings held by appProperties, so shutdown deletes it first and writes
 * the properties to disk last.
 */
#include "PatchwellApp.h"

#include "PathConstants.h"

namespace juce
{
//==============================================================================
PatchwellApp::PatchwellApp() : appProperties(PatchwellProperties::defaultOptions()) {}

PatchwellApp::~PatchwellApp() = default;

const String PatchwellApp::getApplicationName()
{
    return applicationName;
}

const String PatchwellApp::getApplicationVersion()
{
    return versionText;
}

bool PatchwellApp::moreThanOneInstanceAllowed()
{
    return true;
}

void PatchwellApp::anotherInstanceStarted(const String&) {}

Array<PatchwellPluginHolder::ChannelConfig> PatchwellApp::channelConfigurations()
{
    // The order counts: the holder takes its channel numbers from entry 0, so the device is asked
    // for 2 inputs and 2 outputs.
    Array<PatchwellPluginHolder::ChannelConfig> configs;
    configs.add({ 2, 2 });
    configs.add({ 1, 1 });
    configs.add({ 1, 2 });
    return configs;
}

PatchwellWindow* PatchwellApp::createWindow()
{
    auto* settings = appProperties.getUserSettings();
    const auto background = LookAndFeel::getDefaultLookAndFeel().findColour(ResizableWindow::backgroundColourId);
    return new PatchwellWindow(applicationName, background, settings, {}, channelConfigurations());
}

void PatchwellApp::initialise(const String&)
{
    mainWindow.reset(createWindow());
    mainWindow->setVisible(true);
    mainWindow->getPluginHolder()->reportDeviceProblem();
}

void PatchwellApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->getPluginHolder()->savePluginState();

    // True means something modal was still open. Its dismissal completes through the message loop,
    // so quitting waits for another round, and the delayed call looks the application up again
    // because it may be gone by then.
    if (ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        Timer::callAfterDelay(100, [] {
            if (auto* app = JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }
    quit();
}

void PatchwellApp::shutdown()
{
    // The holder's destructor stores the device state but not the processor's, so this has to
    // happen while the window still exists.
    if (mainWindow != nullptr)
        mainWindow->getPluginHolder()->savePluginState();
    mainWindow.reset();
    appProperties.saveIfNeeded();
}
} // namespace juce

// The framework's standalone entry point creates this program's application object
// (the Standalone target is built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1).
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new juce::PatchwellApp();
}
