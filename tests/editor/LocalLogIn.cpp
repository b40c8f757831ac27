// A new user's first log-in, run by tools/run-local.sh in place of the standalone
// program (CTest: pw_local_login): the folders, the service file and both fakes are
// the ones the README's first command gives. The editor opens in a window; the
// e-mail and password that run-local.sh prints are typed into the CONNECTION tab's
// own fields, Connect is clicked, and the status line must read "Connected". Before
// that, the first-run survey is answered and the tour that follows it closed.
#include <gtest/gtest.h>

#include "MainEditor.h"
#include "MainProcessor.h"
#include "WindowTestSupport.h"

#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
// What tools/run-local.sh prints for the log-in (and the README repeats).
constexpr const char* demoEmail = "demo@patchwell.test";
constexpr const char* demoPassword = "demo-password";

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        wintest::pump(20);
    }
    return true;
}
} // namespace

TEST(LocalLogIn, TypedIntoTheConnectionTabItReachesConnected)
{
    if (std::getenv("PATCHWELL_COMMON_DIR") == nullptr)
        GTEST_SKIP() << "run through tools/run-local.sh (CTest: pw_local_login)";
    ASSERT_TRUE(wintest::hasDisplay()) << "run-local.sh gives a display";
    wintest::installXErrorHandler();

    MainProcessor processor;
    auto& session = processor.getSession();
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    auto* editor = dynamic_cast<MainEditor*>(created.get());
    ASSERT_NE(editor, nullptr);

    juce::DocumentWindow window("Patchwell", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    window.setContentNonOwned(editor, true);
    window.addToDesktop();
    window.setVisible(true);
    window.toFront(true);
    wintest::pump(300);

    // A first run asks where the user heard of the service, then offers the tour.
    OverlayDialog* survey = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* d : openOverlayDialogs)
            if (!d->isAnswered() && d->getTitleLabel().getText() == "Welcome to Velmora!")
                survey = d;
        return survey != nullptr;
    }, 5000));
    juce::ToggleButton* reddit = nullptr;
    for (int i = 0; i < survey->getNumOptions(); ++i)
        if (survey->getOption(i)->getButtonText() == "Reddit")
            reddit = survey->getOption(i);
    ASSERT_NE(reddit, nullptr);
    ASSERT_TRUE(wintest::click(*reddit));
    ASSERT_TRUE(wintest::click(*survey->getButton(0))) << "Next";
    EXPECT_TRUE(waitFor([&] { return editor->getTour().isShowing(); }, 5000)) << "the tour follows the survey";
    EXPECT_EQ(session.getUserSettings().getValue("referralSource"), "reddit");
    ASSERT_TRUE(wintest::click(editor->getTour().getCloseButton()));
    EXPECT_FALSE(editor->getTour().isVisible());
    EXPECT_EQ(session.getUserSettings().getValue("showWizard"), "no");

    auto& tab = editor->getConnectionTab();
    // The web shop's server list has arrived: the one entry of the fake audio server.
    ASSERT_TRUE(waitFor([&] { return tab.getNumServerButtons() == 1; }, 15000)) << tab.getNumServerButtons();
    EXPECT_EQ(tab.getStatusLine().getText(), "Not Connected");

    ASSERT_TRUE(wintest::click(tab.getEmailField()));
    ASSERT_NE(tab.getEmailField().getCurrentTextEditor(), nullptr) << "one click opens the e-mail field";
    wintest::type(*editor, demoEmail);
    wintest::press(*editor, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(tab.getEmailField().getText(), demoEmail);

    ASSERT_TRUE(wintest::click(tab.getPasswordField()));
    ASSERT_NE(tab.getPasswordField().getCurrentTextEditor(), nullptr) << "one click opens the password field";
    wintest::type(*editor, demoPassword);
    wintest::press(*editor, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(tab.getPasswordField().getText(), juce::String::repeatedString("*", juce::String(demoPassword).length()));

    ASSERT_TRUE(wintest::click(tab.getConnectButton()));
    EXPECT_TRUE(waitFor([&] { return tab.getStatusLine().getText() == "Connected"; }, 30000))
        << "status: " << tab.getStatusLine().getText();
    EXPECT_EQ(session.connectionState.load(), 2);
    EXPECT_TRUE(waitFor([&] { return tab.getConnectButton().getButtonText() == "Disconnect"; }, 10000));

    // Disconnect the user's way too.
    ASSERT_TRUE(wintest::click(tab.getConnectButton()));
    EXPECT_TRUE(waitFor([&] { return tab.getStatusLine().getText() == "Not Connected"; }, 15000))
        << "status: " << tab.getStatusLine().getText();

    window.clearContentComponent();
    created.reset();
}
