// A subscriber books a unit and cancels the booking through the SCHEDULE tab's own
// widgets, run by tools/run-local.sh in place of the standalone program against both
// fakes (CTest: pw_local_schedule): log in, open the tab, pick the first unit, drag
// over two quarter hours, answer "Yes", see the reservation come back from the server,
// click its cross and confirm, see it go.
#include "LocalRunSupport.h"

#include <cstdlib>

TEST(LocalSchedule, BookByDragSeeTheReservationAndCancelIt)
{
    if (std::getenv("PATCHWELL_COMMON_DIR") == nullptr)
        GTEST_SKIP() << "run through tools/run-local.sh (CTest: pw_local_schedule)";
    ASSERT_TRUE(wintest::hasDisplay()) << "run-local.sh gives a display";

    localrun::EditorWindow window;
    ASSERT_NE(window.editor, nullptr);
    auto& editor = *window.editor;
    localrun::answerSurveyAndCloseTour(editor, {});
    localrun::logIn(editor);

    // The SCHEDULE tab, by its tab button; the demo account is a subscriber.
    auto& tabs = editor.getTabs();
    auto* tabButton = tabs.getTabbedButtonBar().getTabButton(editor.findTab("SCHEDULE"));
    ASSERT_NE(tabButton, nullptr);
    ASSERT_TRUE(localrun::waitFor([&] { return tabButton->isEnabled(); }, 5000));
    ASSERT_TRUE(wintest::click(*tabButton));
    ASSERT_EQ(tabs.getCurrentTabName(), "SCHEDULE");
    auto& schedule = editor.getScheduleTab();
    ASSERT_TRUE(localrun::waitFor([&] { return schedule.isEnabled() && schedule.isSubscriber(); }, 5000));

    // The first entry of the equipment list (a chain shows under its first unit).
    auto& units = schedule.getEquipFilter();
    ASSERT_TRUE(localrun::waitFor([&] { return units.getNumEntries() > 0; }, 5000));
    auto& first = units.getToggle(0);
    ASSERT_TRUE(wintest::click(first));
    ASSERT_TRUE(first.getToggleState());
    ASSERT_EQ(schedule.getColumns().size(), 1u);
    ASSERT_EQ(schedule.getColumns()[0].unit, units.getUnit(0));
    const auto unitName = ScheduleComp::requestLineFor(*units.getUnit(0));

    // The rows move on just after each quarter hour: not in the middle of the drag.
    const auto now = juce::Time::getCurrentTime();
    if ((now.getMinutes() % 15) == 14 && now.getSeconds() >= 40)
        wintest::pump((62 - now.getSeconds()) * 1000);

    // Two quarter hours from the second line that is open (at least 15 minutes ahead,
    // so the range is still in the future when the server gets it).
    const auto& rows = schedule.getTimeRows();
    size_t start = 0;
    while (start < rows.size() && !rows[start].inFuture)
        ++start;
    ++start;
    ASSERT_LT(start + 2, rows.size());
    const juce::int64 fromMs = rows[start].startMs, toMs = rows[start + 2].startMs;
    const int x = schedule.getGridLeft() + 60;
    ASSERT_TRUE(wintest::drag(schedule, { x, rows[start].y }, { x, rows[start].y + 2 * ScheduleComp::rowHeight - 1 }));

    auto* question = localrun::waitForDialog("Reserve Devices");
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->getMessageLabel().getText().contains(unitName)) << question->getMessageLabel().getText();
    EXPECT_TRUE(question->getMessageLabel().getText().endsWith("Book this reservation?"))
        << question->getMessageLabel().getText();
    ASSERT_TRUE(wintest::click(*question->getButton(0))) << "Yes";

    // The server's own record comes back as "Reserved" (the "Reserving..." cell shown
    // meanwhile may already be gone: this server answers at once).
    const ScheduleComp::Cell* booked = nullptr;
    auto findCell = [&](int state) {
        booked = nullptr;
        for (const auto& c : schedule.getColumns()[0].cells)
            if (c.state == state && c.startMs == fromMs && c.endMs == toMs)
                booked = &c;
        return booked != nullptr;
    };
    ASSERT_TRUE(localrun::waitFor([&] { return findCell(ScheduleComp::reserved); }, 10000));
    EXPECT_NE(booked->reservation, 0);
    EXPECT_EQ(localrun::openDialog("Notice"), nullptr) << "the server refused nothing";

    // Its cross, then the confirmation.
    ASSERT_TRUE(wintest::clickAt(schedule, booked->cancelBox.getCentre()));
    auto* confirm = localrun::waitForDialog("Cancel Reservation");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(wintest::click(*confirm->getButton(0)));
    EXPECT_TRUE(localrun::waitFor([&] {
        const auto& cells = schedule.getColumns()[0].cells;
        return cells.empty();
    }, 10000)) << "the server's next status no longer holds it";
    EXPECT_EQ(localrun::openDialog("Notice"), nullptr) << "the server refused nothing";
}
