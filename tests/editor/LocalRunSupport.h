#pragma once
// Steps of the programs that tools/run-local.sh runs in place of the standalone (the
// README's first command, with both fakes): the editor in a desktop window, and what
// a new user does first, through the window's own input.
#include "EditorTestSupport.h"
#include "MainEditor.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace localrun
{
// What tools/run-local.sh prints for the log-in (and the README repeats).
constexpr const char* demoEmail = "demo@patchwell.test";
constexpr const char* demoPassword = "demo-password";

inline bool waitFor(const std::function<bool()>& pred, int timeoutMs)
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

using edtest::openDialog;

inline OverlayDialog* waitForDialog(const juce::String& title, int timeoutMs = 10000)
{
    OverlayDialog* found = nullptr;
    waitFor([&] { return (found = openDialog(title)) != nullptr; }, timeoutMs);
    return found;
}

// The processor's editor in a desktop window, as the standalone shows it.
struct EditorWindow
{
    EditorWindow()
    {
        wintest::installXErrorHandler();
        created.reset(processor.createEditor());
        editor = dynamic_cast<MainEditor*>(created.get());
        if (editor == nullptr)
            return;
        window.setUsingNativeTitleBar(false);
        window.setContentNonOwned(editor, true);
        window.addToDesktop();
        window.setVisible(true);
        window.toFront(true);
        wintest::pump(300);
    }

    ~EditorWindow()
    {
        window.clearContentComponent();
        created.reset();
    }

    MainProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> created;
    MainEditor* editor = nullptr;
    juce::DocumentWindow window { "Patchwell", juce::Colours::black, 0, false };
};

// The first-run survey: clicks the option with that caption (none: "Skip") and the
// dialog's first or second button; then closes the tour that follows.
inline void answerSurveyAndCloseTour(MainEditor& editor, const juce::String& option)
{
    auto* survey = waitForDialog("Welcome to Velmora!", 5000);
    ASSERT_NE(survey, nullptr) << "a first run asks where the user heard of the service";
    if (option.isNotEmpty())
    {
        juce::ToggleButton* choice = nullptr;
        for (int i = 0; i < survey->getNumOptions(); ++i)
            if (survey->getOption(i)->getButtonText() == option)
                choice = survey->getOption(i);
        ASSERT_NE(choice, nullptr) << option;
        ASSERT_TRUE(wintest::click(*choice));
    }
    ASSERT_TRUE(wintest::click(*survey->getButton(option.isNotEmpty() ? 0 : 1)));
    ASSERT_TRUE(waitFor([&] { return editor.getTour().isShowing(); }, 5000)) << "the tour follows the survey";
    ASSERT_TRUE(wintest::click(editor.getTour().getCloseButton()));
    EXPECT_FALSE(editor.getTour().isVisible());
}

// Types the demo account into the CONNECTION tab's fields and clicks Connect.
inline void logIn(MainEditor& editor)
{
    auto& tab = editor.getConnectionTab();
    // The web shop's server list has arrived: the one entry of the fake audio server.
    ASSERT_TRUE(waitFor([&] { return tab.getNumServerButtons() == 1; }, 15000)) << tab.getNumServerButtons();
    EXPECT_EQ(tab.getStatusLine().getText(), "Not Connected");

    ASSERT_TRUE(wintest::click(tab.getEmailField()));
    ASSERT_NE(tab.getEmailField().getCurrentTextEditor(), nullptr) << "one click opens the e-mail field";
    wintest::type(editor, demoEmail);
    wintest::press(editor, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(tab.getEmailField().getText(), demoEmail);

    ASSERT_TRUE(wintest::click(tab.getPasswordField()));
    ASSERT_NE(tab.getPasswordField().getCurrentTextEditor(), nullptr) << "one click opens the password field";
    wintest::type(editor, demoPassword);
    wintest::press(editor, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(tab.getPasswordField().getText(),
              juce::String::repeatedString("*", juce::String(demoPassword).length()));

    ASSERT_TRUE(wintest::click(tab.getConnectButton()));
    EXPECT_TRUE(waitFor([&] { return tab.getStatusLine().getText() == "Connected"; }, 30000))
        << "status: " << tab.getStatusLine().getText();
    EXPECT_TRUE(waitFor([&] { return tab.getConnectButton().getButtonText() == "Disconnect"; }, 10000));
}
} // namespace localrun
