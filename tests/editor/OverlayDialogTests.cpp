/*
 * Drives overlay dialogs without a real window on screen and checks how they answer, take keys,
 * lay themselves out and paint. A test shows a dialog for an owner nested in a Window, acts on it
 * through a button, a key, a dismissal or the loss of its host, and reads the result from an
 * Answer or a captured variable. Button answers and the deletion of a dialog need the message
 * loop, so tests run the loop before they check either. The list openOverlayDialogs is shared by
 * all tests, which is why the fixture empties it after each one.
 */
#include <gtest/gtest.h>

#include "MyLookAndFeel.h"
#include "OverlayDialog.h"
#include "TestEnv.h"

#include <memory>
#include <optional>

namespace
{
// A component that records the keys offered to it.
struct KeyRecorder : juce::Component
{
    // The return value decides how far a key travels: true ends the chain here, false lets the
    // next ancestor have it. The key is recorded in both cases, so a test can tell "offered" from
    // "taken".
    bool keyPressed(const juce::KeyPress& key) override
    {
        keys.add(key);
        return handles;
    }
    juce::Array<juce::KeyPress> keys;
    bool handles = true;
};

// The window: a top-level host with an owner two levels down.
struct Window
{
    Window()
    {
        // The host sits on the heap so that a test can delete it while middle and owner, which are
        // plain members, live on. It has no parent, which makes it the top-level component of the
        // owner.
        host = std::make_unique<KeyRecorder>();
        host->setSize(800, 600);
        host->addAndMakeVisible(middle);
        middle.setBounds(0, 0, 800, 600);
        middle.addAndMakeVisible(owner);
        owner.setBounds(10, 10, 100, 30);
    }
    // Detaches the children before the members are destroyed. The host is already null in tests
    // that deleted it themselves.
    ~Window()
    {
        if (host)
            host->removeAllChildren();
    }
    std::unique_ptr<KeyRecorder> host;
    KeyRecorder middle;
    KeyRecorder owner;
};

// What a dialog answered. The callbacks share the record instead of pointing at the
// Answer: a dialog can outlive the test body that made it (TearDown dismisses what
// is still open, which runs the callback), and a callback holding the address of a
// finished stack frame would write into whatever lives there by then.
struct Answer
{
    struct Record
    {
        int calls = 0;
        // -100 means that nothing has answered yet. It has to differ from -1, which a dialog
        // passes for "no button" and "no option".
        int button = -100;
        int option = -100;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // Shorthands into the shared record, so a test sees what the callback wrote. The record must
    // stay declared above them, because their initialisers read it.
    int& calls = record->calls;
    int& button = record->button;
    int& option = record->option;

    OverlayDialog::AnswerCallback callback() const
    {
        // The shared pointer is captured by value, so the record lives as long as the longer-lived
        // of the Answer and the callback.
        return [r = record](int b, int o) {
            ++r->calls;
            r->button = b;
            r->option = o;
        };
    }
};

const juce::KeyPress returnKey(juce::KeyPress::returnKey);
const juce::KeyPress escapeKey(juce::KeyPress::escapeKey);

// Gives each test a fresh window and leaves no dialog open for the next one. TearDown runs before
// the members are destroyed, so the fixture's host still exists while leftover dialogs are
// dismissed.
class OverlayDialogTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Walks a copy, so the loop stays valid if closing a dialog changes the list.
        for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
            d->dismiss();
        // Dismissing answers at once but the dialog is deleted later, so the loop has to run until
        // the list is empty.
        EXPECT_TRUE(pwtest::runLoopUntil([] { return openOverlayDialogs.empty(); }, 5000));
    }

    // Runs the message loop until the dialog is deleted, which sets the safe pointer to null, and
    // returns false if that does not happen within the limit. Callers keep a SafePointer because a
    // raw pointer would dangle afterwards.
    static bool gone(const juce::Component::SafePointer<OverlayDialog>& d)
    {
        return pwtest::runLoopUntil([&] { return d == nullptr; }, 5000);
    }

    // Declared before the window, so it is destroyed after the window's components.
    SharedLookAndFeel lookAndFeel;
    Window window;
};
}

TEST_F(OverlayDialogTest, NullOwnerShowsNothingAndNeverCalls)
{
    Answer a;
    EXPECT_EQ(OverlayDialog::show(nullptr, "T", "M", { "OK" }, {}, a.callback(), 400, 160), nullptr);
    bool closed = false;
    EXPECT_EQ(OverlayDialog::showMessage(nullptr, "T", "M", [&] { closed = true; }, 160), nullptr);
    // Gives a wrongly posted callback time to arrive before the counts are checked.
    pwtest::runLoopFor(50);
    EXPECT_EQ(a.calls, 0);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(openOverlayDialogs.empty());
}

TEST_F(OverlayDialogTest, LiesOverTheWholeTopLevelAndIsModal)
{
    Answer a;
    juce::Component::SafePointer<OverlayDialog> d(
        OverlayDialog::show(&window.owner, "Title", "Message", { "Yes", "No" }, {}, a.callback(), 400, 160));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getParentComponent(), window.host.get());
    EXPECT_EQ(d->getHostComponent(), window.host.get());
    // The owner is only 100 by 30 and two levels down, yet the dialog covers the full 800 by 600
    // of the host.
    EXPECT_EQ(d->getBounds(), juce::Rectangle<int>(0, 0, 800, 600));
    EXPECT_EQ(window.host->getChildren().getLast(), d.getComponent()) << "front-most child";
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), d.getComponent());
    ASSERT_EQ(openOverlayDialogs.size(), 1u);
    EXPECT_EQ(openOverlayDialogs[0], d.getComponent());
}

TEST_F(OverlayDialogTest, ButtonAnswerArrivesLaterAndDeletesTheDialog)
{
    Answer a;
    juce::Component::SafePointer<OverlayDialog> d(
        OverlayDialog::show(&window.owner, "T", "M", { "Yes", "No" }, {}, a.callback(), 400, 160));
    ASSERT_NE(d, nullptr);
    // Calls the handler directly, since triggerClick would itself be posted and blur which part is
    // asynchronous. The dialog counts as answered from here on, although the callback runs only
    // with the loop.
    d->buttonClicked(d->getButton(1));
    EXPECT_EQ(a.calls, 0) << "a button answer is asynchronous";
    EXPECT_TRUE(d->isAnswered());
    ASSERT_TRUE(gone(d));
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.button, 1);
    // A dialog without options reports -1 for the option.
    EXPECT_EQ(a.option, -1);
    EXPECT_TRUE(openOverlayDialogs.empty());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

// Every combination of two closing paths: the callback runs once, with the first.
TEST_F(OverlayDialogTest, CallbackRunsExactlyOnceAcrossClosingPaths)
{
    enum Step { Click, Dismiss, DeleteHost };
    struct Case { Step first; Step second; int expectedButton; };
    // The first step alone fixes the button: 0 after a click, -1 after a dismissal or the loss of
    // the host. In { Click, Dismiss, 0 } the click's answer is still pending when dismiss comes,
    // and the dismissal must neither replace the 0 with -1 nor cause a second call.
    const Case cases[] = {
        { Click, Dismiss, 0 },      { Dismiss, Click, -1 },    { Click, DeleteHost, 0 },
        { DeleteHost, Click, -1 },  { Dismiss, DeleteHost, -1 }, { DeleteHost, Dismiss, -1 },
        { Click, Click, 0 },        { Dismiss, Dismiss, -1 },
    };
    for (const auto& c : cases)
    {
        // Each case needs its own window, because DeleteHost destroys the host.
        Window w;
        Answer a;
        juce::Component::SafePointer<OverlayDialog> d(
            OverlayDialog::show(&w.owner, "T", "M", { "Yes", "No" }, {}, a.callback(), 400, 160));
        ASSERT_NE(d, nullptr);
        for (auto step : { c.first, c.second })
        {
            // The second step is left out if the first one already deleted the dialog.
            if (d == nullptr)
                break;
            switch (step)
            {
                case Click: d->buttonClicked(d->getButton(0)); break;
                case Dismiss: d->dismiss(); break;
                case DeleteHost: w.host->removeAllChildren(); w.host.reset(); break;
            }
        }
        ASSERT_TRUE(gone(d)) << c.first << "," << c.second;
        EXPECT_EQ(a.calls, 1) << c.first << "," << c.second;
        EXPECT_EQ(a.button, c.expectedButton) << c.first << "," << c.second;
    }
}

TEST_F(OverlayDialogTest, DismissAndHostDeletionAnswerAtOnce)
{
    {
        Answer a;
        auto* d = OverlayDialog::show(&window.owner, "T", "M", { "OK" }, {}, a.callback(), 400, 160);
        d->dismiss();
        // No loop has run since dismiss, so the count proves that the callback ran inside the
        // call.
        EXPECT_EQ(a.calls, 1) << "dismiss answers synchronously";
        EXPECT_EQ(a.button, -1);
    }
    {
        Window w;
        Answer a;
        juce::Component::SafePointer<OverlayDialog> d(
            OverlayDialog::show(&w.owner, "T", "M", { "OK" }, {}, a.callback(), 400, 160));
        w.host->removeAllChildren(); // the editor's children go first, the dialog stays
        w.host.reset();
        EXPECT_EQ(a.calls, 1) << "host deletion answers synchronously";
        EXPECT_EQ(a.button, -1);
        // A JUCE parent does not own its children, so the dialog outlives its host. It reports a
        // null host until the loop deletes it.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getHostComponent(), nullptr);
        EXPECT_TRUE(gone(d));
    }
}

TEST_F(OverlayDialogTest, ConvenienceEntryPointsTranslateAnswers)
{
    enum How { First, Second, Close };
    // Expected answers for one way of closing. A question yields true for the first button and
    // false for anything else. A choice yields the option's index for the first button, -1 for the
    // second button or when no option is on, and -2 for a close. With option 1 selected, the three
    // rows therefore give 1, -1 and -2.
    struct Case { How how; std::optional<bool> question; int choiceWithoutOption; int choiceWithOption1; };
    const Case cases[] = {
        { First, true, -1, 1 },
        { Second, false, -1, -1 },
        { Close, false, -2, -2 },
    };
    for (const auto& c : cases)
    {
        // Closes the dialog in the way the case asks and waits for its deletion. The safe pointer
        // is taken first, as d is invalid afterwards. A failed ASSERT leaves only this lambda, not
        // the test.
        auto answer = [&](OverlayDialog* d) {
            juce::Component::SafePointer<OverlayDialog> safe(d);
            if (c.how == Close)
                d->dismiss();
            else
                d->buttonClicked(d->getButton(c.how == First ? 0 : 1));
            ASSERT_TRUE(gone(safe));
        };

        if (c.how != Second) // a message has only its "OK" button
        {
            int messageCalls = 0;
            auto* m = OverlayDialog::showMessage(&window.owner, "T", "M", [&] { ++messageCalls; }, 160);
            ASSERT_EQ(m->getNumButtons(), 1);
            EXPECT_EQ(m->getButton(0)->getButtonText(), "OK");
            EXPECT_EQ(m->getPanelWidth(), 400);
            answer(m);
            EXPECT_EQ(messageCalls, 1) << "onClose runs for the button and for a close";
        }

        // Starts empty, so a callback that never ran is not mistaken for the answer false.
        std::optional<bool> q;
        answer(OverlayDialog::showQuestion(&window.owner, "T", "M", "Yes", "No", [&](bool b) { q = b; }, 400, 160));
        EXPECT_EQ(q, c.question);

        std::optional<int> choice;
        auto* d = OverlayDialog::showChoice(&window.owner, "T", "M", { "a", "b", "c" }, "Go", "Cancel",
                                            [&](int i) { choice = i; });
        // A disabled first button ignores clicks; for this table's sake press it anyway.
        answer(d);
        EXPECT_EQ(choice, c.choiceWithoutOption);

        choice.reset();
        d = OverlayDialog::showChoice(&window.owner, "T", "M", { "a", "b", "c" }, "Go", "Cancel",
                                      [&](int i) { choice = i; });
        d->getOption(1)->triggerClick();
        // triggerClick is posted, so the option is selected only after the loop has run. Answering
        // earlier would give the result for no selection.
        pwtest::runLoopUntil([&] { return d->getSelectedOption() == 1; });
        answer(d);
        EXPECT_EQ(choice, c.choiceWithOption1);
    }
}

TEST_F(OverlayDialogTest, ReturnAndEscape)
{
    struct Case
    {
        const char* what;
        juce::StringArray buttons;
        juce::KeyPress key;
        int expectedButton; // -100: no answer, the key went to the owner's chain
    };
    // Return answers with button 0. Escape answers with button 1 of two, and with button 0 when it
    // is the only one. With a modifier, without buttons or for another key, nothing is answered
    // and the key is passed on to the owner.
    const Case cases[] = {
        { "message, Return", { "OK" }, returnKey, 0 },
        { "message, Escape", { "OK" }, escapeKey, 0 },
        { "question, Return", { "Yes", "No" }, returnKey, 0 },
        { "question, Escape", { "Yes", "No" }, escapeKey, 1 },
        { "shift+Return", { "Yes", "No" }, juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), -100 },
        { "ctrl+Escape", { "Yes", "No" }, juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), -100 },
        { "alt+Return", { "Yes", "No" }, juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::altModifier, 0), -100 },
        { "no buttons, Return", {}, returnKey, -100 },
        { "no buttons, Escape", {}, escapeKey, -100 },
        { "other key", { "Yes", "No" }, juce::KeyPress('a'), -100 },
    };
    for (const auto& c : cases)
    {
        Window w;
        w.owner.handles = false; // let the key travel up the chain
        Answer a;
        juce::Component::SafePointer<OverlayDialog> d(
            OverlayDialog::show(&w.owner, "T", "M", c.buttons, {}, a.callback(), 400, 160));
        const bool handled = d->keyPressed(c.key);
        // True in every case, for two reasons: the dialog used the key itself, or it passed the
        // key on and middle took it.
        EXPECT_TRUE(handled) << c.what;
        if (c.expectedButton >= 0)
        {
            EXPECT_EQ(a.calls, 0) << c.what << ": the click is posted";
            ASSERT_TRUE(gone(d)) << c.what;
            EXPECT_EQ(a.button, c.expectedButton) << c.what;
            EXPECT_TRUE(w.owner.keys.isEmpty()) << c.what;
        }
        else
        {
            // There is no event to wait for when nothing should happen, so the loop runs for a
            // fixed time in which a stray click would show up.
            pwtest::runLoopFor(30);
            EXPECT_EQ(a.calls, 0) << c.what;
            ASSERT_EQ(w.owner.keys.size(), 1) << c.what;
            EXPECT_EQ(w.owner.keys[0], c.key) << c.what;
            // The owner declines the key, middle accepts it by default, and so the host must not
            // see it.
            ASSERT_EQ(w.middle.keys.size(), 1) << c.what << ": offered to the next ancestor";
            EXPECT_TRUE(w.host->keys.isEmpty()) << c.what << ": stops at the first that handles it";
            d->dismiss();
            EXPECT_TRUE(gone(d));
        }
    }
}

// The forwarding chain starts at the owner. Once that is deleted the key is reported as not
// handled, even though the owner's former parent still exists and would have taken it.
TEST_F(OverlayDialogTest, KeysAreNotForwardedOnceTheOwnerIsGone)
{
    auto owner = std::make_unique<KeyRecorder>();
    window.middle.addAndMakeVisible(*owner);
    juce::Component::SafePointer<OverlayDialog> d(
        OverlayDialog::show(owner.get(), "T", "M", {}, {}, nullptr, 400, 160));
    owner.reset();
    EXPECT_FALSE(d->keyPressed(returnKey));
    EXPECT_TRUE(window.middle.keys.isEmpty());
}

TEST_F(OverlayDialogTest, ChoiceNeedsAnOptionBeforeTheFirstButton)
{
    std::optional<int> choice;
    juce::Component::SafePointer<OverlayDialog> d(OverlayDialog::showChoice(
        &window.owner, "T", "M", { "a", "b", "c" }, "Go", "Cancel", [&](int i) { choice = i; }));
    EXPECT_FALSE(d->getButton(0)->isEnabled());
    // The second button needs no option, so the user can cancel right away.
    EXPECT_TRUE(d->getButton(1)->isEnabled());

    d->keyPressed(returnKey);
    pwtest::runLoopFor(50);
    EXPECT_FALSE(choice.has_value()) << "Return on a disabled first button does nothing";
    ASSERT_NE(d, nullptr);

    d->getOption(2)->triggerClick();
    // Any option enables the first button; option 2 is used here so that the switch to option 0
    // below has something to turn off.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return d->getButton(0)->isEnabled(); }));
    d->getOption(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return d->getSelectedOption() == 0; }));
    EXPECT_FALSE(d->getOption(2)->getToggleState()) << "options are mutually exclusive";
    d->getOption(0)->triggerClick();
    pwtest::runLoopFor(30);
    EXPECT_EQ(d->getSelectedOption(), 0) << "an option that is on stays on";

    d->keyPressed(returnKey);
    ASSERT_TRUE(gone(d));
    EXPECT_EQ(choice, 0);
}

TEST_F(OverlayDialogTest, ChoiceHeightAndOptionGrid)
{
    struct Case { int options; int height; int rows; int columns; };
    // Up to five options stand in one column, and from six on they are split over two, with the
    // odd one in the first: 7 options make 4 rows. The height is 28 per row plus 164, so 7 options
    // need 4 * 28 + 164 = 276.
    const Case cases[] = { { 1, 192, 1, 1 }, { 5, 304, 5, 1 }, { 6, 248, 3, 2 }, { 7, 276, 4, 2 }, { 10, 304, 5, 2 } };
    for (const auto& c : cases)
    {
        juce::StringArray captions;
        for (int i = 0; i < c.options; ++i)
            captions.add("Option " + juce::String(i));
        auto* d = OverlayDialog::showChoice(&window.owner, "T", "M", captions, "Go", "Cancel", nullptr);
        EXPECT_EQ(d->getPanelWidth(), 580);
        EXPECT_EQ(d->getPanelHeight(), c.height) << c.options;

        const auto panel = d->getPanelBounds();
        // The panel is centred in the 800 by 600 host. For 7 options its top is 300 - 138 = 162.
        EXPECT_EQ(panel, juce::Rectangle<int>(400 - 290, 300 - c.height / 2, 580, c.height));
        const int contentX = panel.getX() + 18;
        const int columnWidth = (580 - 36) / c.columns;
        const int gridTop = d->getOption(0)->getY();
        // Above the grid lie 18 of padding, the 28 title, a gap of 4 and 46 for the message, which
        // makes 96 for every number of options.
        EXPECT_EQ(gridTop, panel.getY() + 18 + 28 + 4 + 40 + 6) << c.options;
        for (int i = 0; i < c.options; ++i)
        {
            const auto b = d->getOption(i)->getBounds();
            // Options fill the first column from top to bottom before the second. With 7 options,
            // 4 rows and columns of 272, option 5 lands in column 1, row 1: 272 right of contentX
            // and 28 below gridTop.
            EXPECT_EQ(b, juce::Rectangle<int>(contentX + (i / c.rows) * columnWidth, gridTop + (i % c.rows) * 28,
                                              columnWidth, 28))
                << c.options << " options, option " << i;
        }
        d->dismiss();
    }
}

TEST_F(OverlayDialogTest, MessagePanelGrowsToFitItsText)
{
    auto linesOf = [](int n) {
        juce::StringArray lines;
        for (int i = 0; i < n; ++i)
            lines.add("line " + juce::String(i));
        return lines.joinIntoString("\n");
    };
    struct Case { const char* what; int lines; bool buttons; int requested; int expected; };
    // The height is the larger of the request and the text's need, which is 14 per line plus 72,
    // and 40 more for a button row. One line with a button needs 126, so 160 stays; 20 lines need
    // 392; 3 lines need 154, below the 300 asked for.
    const Case cases[] = {
        { "short text keeps the caller's height", 1, true, 160, 160 },
        { "20 lines with a button", 20, true, 160, 14 * 20 + 72 + 40 },
        { "20 lines without buttons", 20, false, 160, 14 * 20 + 72 },
        { "a larger request wins", 3, true, 300, 300 },
    };
    for (const auto& c : cases)
    {
        auto* d = OverlayDialog::show(&window.owner, "T", linesOf(c.lines),
                                      c.buttons ? juce::StringArray { "OK" } : juce::StringArray {}, {}, nullptr,
                                      400, c.requested);
        EXPECT_EQ(d->getPanelWidth(), 400) << c.what;
        EXPECT_EQ(d->getPanelHeight(), c.expected) << c.what;
        d->dismiss();
    }

    // A long unbroken paragraph wraps at the panel width and grows as well.
    auto* wrapped = OverlayDialog::showMessage(&window.owner, "T",
                                               juce::String::repeatedString("word ", 200), nullptr, 160);
    EXPECT_GT(wrapped->getPanelHeight(), 160);
    // 112 is the 72 around the text plus the 40 of the button row, so the rest must be a multiple
    // of the line height.
    EXPECT_EQ((wrapped->getPanelHeight() - 112) % 14, 0) << "whole lines of the 14-px font";
    wrapped->dismiss();

    // Taller than the window: laid out and drawn at the window's height - 36.
    auto* tall = OverlayDialog::showMessage(&window.owner, "T", linesOf(50), nullptr, 160);
    // getPanelHeight still reports the wanted 812, while getPanelBounds gives what is really laid
    // out: 600 - 36 = 564, starting at 18. Code that places things in the panel has to use the
    // bounds.
    EXPECT_EQ(tall->getPanelHeight(), 14 * 50 + 112);
    EXPECT_EQ(tall->getPanelBounds(), juce::Rectangle<int>(200, 18, 400, 564));
    // The button is placed from the limited height, so it stays inside the window.
    EXPECT_EQ(tall->getButton(0)->getBottom(), 18 + 564 - 18);
    tall->dismiss();

    // Options never grow the panel.
    auto* choice = OverlayDialog::showChoice(&window.owner, "T", linesOf(30), { "a", "b" }, "Go", "Cancel", nullptr);
    // Thirty lines alone would need 420, but a choice takes its height from its 2 rows only: 220.
    EXPECT_EQ(choice->getPanelHeight(), 2 * 28 + 164);
    choice->dismiss();
}

TEST_F(OverlayDialogTest, ButtonRowIsRightAlignedInCaptionOrder)
{
    auto* d = OverlayDialog::show(&window.owner, "T", "M", { "OK", "A much longer caption here", "No" }, {},
                                  nullptr, 600, 200);
    // In the 800 by 600 host the panel is (100, 200, 600, 200) and its content (118, 218, 564,
    // 164). The last button thus spans x 592 to 682, the one before it ends at 582, and the row
    // lies between y 352 and 382.
    const auto panel = d->getPanelBounds();
    const auto content = panel.reduced(18);
    const auto b0 = d->getButton(0)->getBounds();
    const auto b1 = d->getButton(1)->getBounds();
    const auto b2 = d->getButton(2)->getBounds();

    EXPECT_EQ(b0.getWidth(), 90) << "short captions get the minimum width";
    EXPECT_EQ(b2.getWidth(), 90);
    EXPECT_GT(b1.getWidth(), 90) << "a long caption widens its button";
    for (auto b : { b0, b1, b2 })
    {
        EXPECT_EQ(b.getHeight(), 30);
        EXPECT_EQ(b.getBottom(), content.getBottom());
    }
    EXPECT_EQ(b0.getRight() + 10, b1.getX());
    EXPECT_EQ(b1.getRight() + 10, b2.getX());
    EXPECT_EQ(b2.getRight(), content.getRight());

    EXPECT_EQ(d->getTitleLabel().getBounds(), content.withHeight(28));
    const auto message = d->getMessageLabel().getBounds();
    EXPECT_EQ(message.getY(), content.getY() + 32);
    // The message fills the space between title and buttons, less a gap of 10: from y 250 to 342
    // here.
    EXPECT_EQ(message.getBottom(), b0.getY() - 10);
    d->dismiss();
}

// A window 40 high leaves 40 - 36 = 4 for the panel, less than its 18 of padding on either side.
// Plain subtraction would go below zero, so sizes have to stop at 0.
TEST_F(OverlayDialogTest, SmallWindowsNeverGiveNegativeSizes)
{
    Window w;
    w.host->setSize(60, 40);
    w.middle.setBounds(0, 0, 60, 40);
    auto* d = OverlayDialog::showChoice(&w.owner, "T", "M", { "a", "b", "c", "d", "e", "f" }, "Go", "Cancel", nullptr);
    for (auto* c : d->getChildren())
    {
        EXPECT_GE(c->getWidth(), 0);
        EXPECT_GE(c->getHeight(), 0);
    }
    d->dismiss();
}

TEST_F(OverlayDialogTest, PaintsBackdropPanelAndReadableText)
{
    auto* d = OverlayDialog::show(&window.owner, "Server offline", "The audio server went away.", { "OK" }, {},
                                  nullptr, 400, 160);
    juce::Image img(juce::Image::ARGB, 800, 600, true);
    {
        juce::Graphics g(img);
        // The backdrop is translucent, so the colour beneath it must be known for its result to be
        // predicted.
        g.fillAll(juce::Colours::white);
        // Paints the dialog with its children straight into the image, so no window on the desktop
        // is needed.
        d->paintEntireComponent(g, false);
    }
    // Backdrop: white darkened by black at alpha 0x8c.
    const auto corner = img.getPixelAt(2, 2);
    // 0x8c is 140, so white turns into 255 - 140 = 115. The tolerance allows for rounding in the
    // blend.
    EXPECT_NEAR(corner.getRed(), 255 * (255 - 0x8c) / 255, 2);

    const auto panel = d->getPanelBounds();
    // Without panel artwork the panel is filled with 0xff555555 (sample away from the text).
    EXPECT_EQ(img.getPixelAt(panel.getX() + 5, panel.getBottom() - 5).getARGB(), 0xff555555u);
    // The outline.
    const auto outline = img.getPixelAt(panel.getCentreX(), panel.getY());
    // The outline is translucent as well and is blended over the panel's grey: at 60 percent, red
    // becomes about 0.4 * 85 + 0.6 * 253 = 186.
    const auto expected = juce::Colour(0xff555555).overlaidWith(juce::Colour(0x99fdc714));
    EXPECT_NEAR(outline.getRed(), expected.getRed(), 1);
    EXPECT_NEAR(outline.getGreen(), expected.getGreen(), 1);
    EXPECT_NEAR(outline.getBlue(), expected.getBlue(), 1);

    // Title text in its gold colour and message text in near-white both show up.
    int gold = 0, white = 0;
    const auto title = d->getTitleLabel().getBounds();
    const auto message = d->getMessageLabel().getBounds();
    for (int y = title.getY(); y < title.getBottom(); ++y)
        for (int x = title.getX(); x < title.getRight(); ++x)
        {
            const auto p = img.getPixelAt(x, y);
            // Thresholds instead of exact colours, because the edges of glyphs are blended with
            // the panel. The panel's grey of 85 passes neither this test nor the brightness test
            // below, so only text is counted.
            if (p.getRed() > 200 && p.getGreen() > 150 && p.getBlue() < 100)
                ++gold;
        }
    for (int y = message.getY(); y < message.getBottom(); ++y)
        for (int x = message.getX(); x < message.getRight(); ++x)
            if (img.getPixelAt(x, y).getBrightness() > 0.8f)
                ++white;
    EXPECT_GT(gold, 40);
    EXPECT_GT(white, 40);
    d->dismiss();
}

TEST_F(OverlayDialogTest, TwoDialogsStackAndTheLowerOneGetsInputBack)
{
    Answer lowerAnswer, upperAnswer;
    juce::Component::SafePointer<OverlayDialog> lower(
        OverlayDialog::show(&window.owner, "1", "M", { "OK" }, {}, lowerAnswer.callback(), 400, 160));
    juce::Component::SafePointer<OverlayDialog> upper(
        OverlayDialog::show(&window.owner, "2", "M", { "OK" }, {}, upperAnswer.callback(), 400, 160));
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), upper.getComponent());
    EXPECT_EQ(window.host->getChildren().getLast(), upper.getComponent());

    upper->keyPressed(returnKey);
    ASSERT_TRUE(gone(upper));
    EXPECT_EQ(upperAnswer.calls, 1);
    EXPECT_EQ(lowerAnswer.calls, 0);
    // Closing the upper dialog must hand the modal state back to the lower one, or the window
    // would accept input behind an open dialog.
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), lower.getComponent());

    // Disconnect handling: every dialog of this window is dismissed.
    Window other;
    juce::Component::SafePointer<OverlayDialog> elsewhere(
        OverlayDialog::show(&other.owner, "3", "M", { "OK" }, {}, nullptr, 400, 160));
    for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
        if (d->getHostComponent() == window.host.get())
            d->dismiss();
    EXPECT_EQ(lowerAnswer.calls, 1);
    EXPECT_TRUE(gone(lower));
    EXPECT_NE(elsewhere, nullptr);
    elsewhere->dismiss();
}

// The callback runs on two paths: from the message loop after a click, and inside the caller's own
// dismiss. An exception must leave neither, and after the click the dialog must still be deleted.
TEST_F(OverlayDialogTest, ThrowingCallbackDoesNotEscapeTheMessageLoop)
{
    juce::Component::SafePointer<OverlayDialog> d(OverlayDialog::show(
        &window.owner, "T", "M", { "OK" }, {}, [](int, int) { throw std::runtime_error("boom"); }, 400, 160));
    d->buttonClicked(d->getButton(0));
    EXPECT_TRUE(gone(d));
    auto* d2 = OverlayDialog::show(&window.owner, "T", "M", { "OK" }, {},
                                   [](int, int) { throw std::runtime_error("boom"); }, 400, 160);
    EXPECT_NO_THROW(d2->dismiss());
}
