#include "PatchwellApp.h"

#include "PathConstants.h"

namespace juce
{
//==============================================================================
PatchwellProperties::PatchwellProperties(const PropertiesFile::Options& o) : options(o) {}

PropertiesFile::Options PatchwellProperties::defaultOptions()
{
    PropertiesFile::Options o;
    o.applicationName = "app";
    o.filenameSuffix = ".settings";
    o.folderName = "";
    o.osxLibrarySubFolder = standalonePropertiesFolder;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

File PatchwellProperties::getUserFile() const
{
    return userDataFolder().getChildFile(options.applicationName + options.filenameSuffix);
}

File PatchwellProperties::getCommonFile() const
{
    return commonDataFolder().getChildFile(options.applicationName + options.filenameSuffix);
}

void PatchwellProperties::openFiles()
{
    if (userProps == nullptr)
    {
        auto o = options;
        o.commonToAllUsers = false;
        const auto file = getUserFile();
        file.getParentDirectory().createDirectory();
        userProps = std::make_unique<PropertiesFile>(file, o);
    }
    if (commonProps == nullptr)
    {
        auto o = options;
        o.commonToAllUsers = true;
        commonProps = std::make_unique<PropertiesFile>(getCommonFile(), o);
    }
    userProps->setFallbackPropertySet(commonProps.get());
}

PropertiesFile* PatchwellProperties::getUserSettings()
{
    openFiles();
    return userProps.get();
}

PropertiesFile* PatchwellProperties::getCommonSettings()
{
    openFiles();
    return commonProps.get();
}

bool PatchwellProperties::saveIfNeeded()
{
    return (userProps == nullptr || userProps->saveIfNeeded()) && (commonProps == nullptr || commonProps->saveIfNeeded());
}

void PatchwellProperties::closeFiles()
{
    userProps.reset();
    commonProps.reset();
}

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
