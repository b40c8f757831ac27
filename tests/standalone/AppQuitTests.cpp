// The standalone application quitting while the "Audio Output Devices" dialog is open,
// each way a quit arrives on Linux: the system's quit request, the window manager's
// close (the close button's path) and a Ctrl-C in the terminal (the framework quits
// without a request). The dialog must go before the device manager it shows; the test
// runs under AddressSanitizer too. Run through xvfb-run.
#include <gtest/gtest.h>

#include "PatchwellApp.h"
#include "TestEnv.h"
#include "WindowTestSupport.h"

#include <functional>
#include <memory>

namespace
{
using juce::PatchwellApp;

juce::Component* openDeviceDialog(PatchwellApp& app)
{
    auto* window = app.getMainWindow();
    window->getOutputDeviceButton().triggerClick();
    pwtest::runLoopUntil([&] { return window->getPluginHolder()->getSettingsDialog() != nullptr; });
    pwtest::runLoopFor(100);
    return window->getPluginHolder()->getSettingsDialog();
}

juce::PropertiesFile storedProperties()
{
    juce::PropertiesFile::Options o = juce::PatchwellProperties::defaultOptions();
    juce::PatchwellProperties where(o);
    return juce::PropertiesFile(where.getUserFile(), o);
}

// Runs the program's start, one way of quitting with the dialog open, and its shutdown.
void quitWithDialogOpen(const std::function<void(PatchwellApp&)>& quit)
{
    ASSERT_TRUE(juce::PatchwellProperties(juce::PatchwellProperties::defaultOptions()).getUserFile().deleteFile());

    auto app = std::make_unique<PatchwellApp>();
    app->initialise({});
    auto* window = app->getMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->setTopLeftPosition(30, 40);

    juce::Component::SafePointer<juce::Component> dialog(openDeviceDialog(*app));
    ASSERT_NE(dialog.getComponent(), nullptr);
    ASSERT_TRUE(dialog->isCurrentlyModal());

    quit(*app);
    app->shutdown();
    EXPECT_EQ(app->getMainWindow(), nullptr);
    EXPECT_EQ(dialog.getComponent(), nullptr) << "the dialog went with the window";
    app.reset();
    pwtest::runLoopFor(200); // whatever the modal manager still had queued

    // What the next start reads.
    auto stored = storedProperties();
    EXPECT_TRUE(stored.getValue("filterState").isNotEmpty());
    EXPECT_EQ(stored.getValue("windowX"), "30");
    EXPECT_EQ(stored.getValue("windowY"), "40");
    EXPECT_EQ(stored.getValue("shouldMuteInput"), "1");
    EXPECT_TRUE(stored.containsKey("audioSetup"));
}

bool haveDisplay()
{
    if (!wintest::hasDisplay())
        return false;
    wintest::installXErrorHandler();
    return true;
}
} // namespace

// Each case runs in a process of its own (a CTest entry each): once the framework has
// been told to quit, it posts no further messages.
TEST(StandaloneApp, CtrlCWithTheDeviceDialogOpen)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (run through xvfb-run)";
    // The framework quits at once, without a request; shutdown takes the dialog down first.
    quitWithDialogOpen([](PatchwellApp&) {});
}

TEST(StandaloneApp, WindowManagerCloseWithTheDeviceDialogOpen)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (run through xvfb-run)";
    // The close button's path: the state is stored and the dialog dismissed first.
    quitWithDialogOpen([](PatchwellApp& app) {
        app.getMainWindow()->userTriedToCloseWindow();
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        pwtest::runLoopFor(100);
        EXPECT_EQ(app.getMainWindow()->getPluginHolder()->getSettingsDialog(), nullptr);
    });
}

TEST(StandaloneApp, QuitRequestWithTheDeviceDialogOpen)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (run through xvfb-run)";
    // Dismissed and stored, then asked again 100 ms later, which stores again and quits.
    quitWithDialogOpen([](PatchwellApp& app) {
        auto* holder = app.getMainWindow()->getPluginHolder();
        auto* settings = holder->getSettings();
        settings->removeValue("filterState");
        app.systemRequestedQuit();
        EXPECT_TRUE(settings->getValue("filterState").isNotEmpty()) << "stored at the request";
        settings->removeValue("filterState");
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return settings->getValue("filterState").isNotEmpty(); }, 5000))
            << "stored again when the request repeats";
        EXPECT_EQ(holder->getSettingsDialog(), nullptr);
        EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent()) << "and then quit";
    });
}
