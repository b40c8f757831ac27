// Opens the editor in a desktop window (run under a virtual display) and saves one
// PNG per tab, plus the account creation panel, into the screenshot folder.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "MainEditor.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// A bare virtual display has no window manager, so some window-manager atoms do
// not exist; the framework installs its own X error handler only inside a full
// application, so this program installs one that logs and carries on.
int ignoreXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error %d ignored (request %d)\n", (int) e->error_code, (int) e->request_code);
    return 0;
}

juce::File screenshotDir()
{
    if (const char* dir = std::getenv("PW_SCREENSHOT_DIR"))
        return juce::File(juce::String::fromUTF8(dir));
    return pwtest::scratchDir("screenshots");
}

bool savePng(juce::Component& c, const juce::File& file)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
} // namespace

TEST(EditorScreenshots, EveryTabInAWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run through xvfb-run)";

    XSetErrorHandler(ignoreXError);
    MainProcessor processor;
    auto& session = processor.getSession();
    session.getAudioSourceMgr()->setListenPort(0);
    auto& settings = session.getUserSettings();
    edtest::setTwoServers(settings);
    settings.setValue("email", "jo.doe@example.com");
    settings.setValue("password", ConnectionTab::encodePassword("secret"));

    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    auto* editor = dynamic_cast<MainEditor*>(created.get());
    ASSERT_NE(editor, nullptr) << "the processor did not open the editor";

    juce::DocumentWindow window("Patchwell", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    window.setContentNonOwned(editor, true);
    window.addToDesktop();
    window.setVisible(true);
    pwtest::runLoopFor(400);

    const auto dir = screenshotDir();
    ASSERT_TRUE(dir.createDirectory());

    auto& tabs = editor->getTabs();
    for (int i = 0; i < tabs.getNumTabs(); ++i)
    {
        tabs.setCurrentTabIndex(i);
        pwtest::runLoopFor(300);
        const auto file = dir.getChildFile(tabs.getTabNames()[i].toLowerCase() + ".png");
        EXPECT_TRUE(savePng(*editor, file)) << file.getFullPathName();
        EXPECT_GT(file.getSize(), 1000) << file.getFullPathName();
    }

    tabs.setCurrentTabIndex(0);
    editor->getConnectionTab().getCreateAccountButton().triggerClick();
    pwtest::runLoopFor(300);
    EXPECT_TRUE(editor->getConnectionTab().getAccountDialog().isVisible());
    EXPECT_TRUE(savePng(*editor, dir.getChildFile("connection-create-account.png")));

    window.clearContentComponent();
    created.reset();
}
