// A new user's first log-in, run by tools/run-local.sh in place of the standalone
// program (CTest: pw_local_login): the folders, the service file and both fakes are
// the ones the README's first command gives. The editor opens in a window; the
// first-run survey is answered and the tour that follows it closed; the e-mail and
// password that run-local.sh prints are typed into the CONNECTION tab's own fields,
// Connect is clicked, and the status line must read "Connected".
#include "LocalRunSupport.h"

#include <cstdlib>

TEST(LocalLogIn, TypedIntoTheConnectionTabItReachesConnected)
{
    if (std::getenv("PATCHWELL_COMMON_DIR") == nullptr)
        GTEST_SKIP() << "run through tools/run-local.sh (CTest: pw_local_login)";
    ASSERT_TRUE(wintest::hasDisplay()) << "run-local.sh gives a display";

    localrun::EditorWindow window;
    ASSERT_NE(window.editor, nullptr);
    auto& editor = *window.editor;
    auto& session = window.processor.getSession();

    localrun::answerSurveyAndCloseTour(editor, "Reddit");
    EXPECT_EQ(session.getUserSettings().getValue("referralSource"), "reddit");
    EXPECT_EQ(session.getUserSettings().getValue("showWizard"), "no");

    localrun::logIn(editor);
    EXPECT_EQ(session.connectionState.load(), 2);

    // A plug-in build shows EQUIPMENT once connected; back to CONNECTION and disconnect
    // the user's way too.
    auto& tabs = editor.getTabs();
    EXPECT_EQ(tabs.getCurrentTabName(), "EQUIPMENT");
    ASSERT_TRUE(wintest::click(*tabs.getTabbedButtonBar().getTabButton(editor.findTab("CONNECTION"))));
    auto& tab = editor.getConnectionTab();
    ASSERT_TRUE(wintest::click(tab.getConnectButton()));
    EXPECT_TRUE(localrun::waitFor([&] { return tab.getStatusLine().getText() == "Not Connected"; }, 15000))
        << "status: " << tab.getStatusLine().getText();
}
