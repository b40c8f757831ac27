// The SCHEDULE tab: time rows across daylight-saving changes, the cells of a unit's
// reservations at the edges of the window, what blocks a booking, the drag selection
// and its two-row cap, the priced question; the filter lists built from a granted
// connection, their saved selection; the cancellation's local seconds.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "ShopEnvironment.h"
#include "OverlayDialog.h"
#include "ScheduleComp.h"
#include "Session.h"
#include "WebShopConfig.h"

#include "ClientAudioIntf.pb.h"

#include <cstdlib>
#include <ctime>
#include <memory>

namespace
{
constexpr juce::int64 minute = 60000;

// Sets TZ for the test and restores it afterwards.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous = old;
        hadPrevious = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadPrevious)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string previous;
    bool hadPrevious = false;
};

// Central European time with its rules, written out so no time-zone data is needed.
constexpr const char* centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

juce::int64 utc(int year, int month, int day, int hour, int min)
{
    return juce::Time(year, month - 1, day, hour, min, 0, 0, false).toMilliseconds();
}

std::shared_ptr<Equip> makeUnit(int id, const juce::String& shortName, const juce::String& longName, int prodId,
                                double hourly = 4.0)
{
    ClientAudio::equip_info info;
    info.set_model(shortName.upToLastOccurrenceOf("_", false, false).toStdString());
    info.set_short_name(shortName.toStdString());
    info.set_long_name(longName.toStdString());
    info.set_category("Compressor");
    info.set_equip_id(id);
    info.set_num_channels(2);
    info.set_prod_id(prodId);
    info.set_hourly_rate(hourly);
    info.set_quarter_rate(hourly / 8.0);
    return std::make_shared<Equip>(info, false);
}

struct Booking
{
    juce::int64 startMs, endMs;
    const char* email;
    int id;
};

void setStatus(Equip& unit, int status, int usage, std::vector<Booking> bookings, int timeBank = 0)
{
    ClientAudio::equip_status s;
    s.set_equip_id(unit.id);
    s.set_status((ClientAudio::equip_status::status_e) status);
    s.set_usage((ClientAudio::equip_status::usage_e) usage);
    s.set_time_bank(timeBank);
    for (const auto& b : bookings)
    {
        auto* r = s.add_reservations();
        r->set_start_ms(b.startMs);
        r->set_end_ms(b.endMs);
        r->set_email(b.email);
        r->set_reservation_id(b.id);
    }
    unit.updateStatus(s);
}

constexpr int available = ClientAudio::equip_status::AVAILABLE;
constexpr int outForRepair = ClientAudio::equip_status::OUT_FOR_REPAIR;
constexpr int notUsed = ClientAudio::equip_status::NOT_USED;
constexpr int usedByMe = ClientAudio::equip_status::USED_BY_ME;

juce::MouseEvent mouseAt(juce::Component& c, int x, int y)
{
    const juce::Point<float> p((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, now, p, now, 1, false);
}

using edtest::openDialog;


int rowY(int index)
{
    return ScheduleComp::gridTop + ScheduleComp::rowHeight * index;
}
} // namespace

//==============================================================================
TEST(ScheduleTime, RowsStartAtTheLocalHourAndStepInRealQuarterHours)
{
    ScopedTimeZone zone(centralEurope);
    struct Case
    {
        const char* what;
        juce::int64 now;
        juce::int64 firstRow;
        const char* labels[3]; // rows 0, 4 and 8
        int offsetAtFirstRow;
    };
    const Case cases[] = {
        { "winter 10:20", utc(2030, 1, 15, 9, 20), utc(2030, 1, 15, 9, 0), { "10:00am", "11:00am", "12:00pm" }, 3600 },
        // 01:20 CET on the night the clocks go forward: 02:00 does not exist.
        { "spring forward", utc(2024, 3, 31, 0, 20), utc(2024, 3, 31, 0, 0), { "1:00am", "3:00am", "4:00am" }, 3600 },
        // 02:30 CEST, the first of the two 02:30s: the hour started at 02:00 CEST.
        { "fall back, first pass", utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 0, 0),
          { "2:00am", "2:00am", "3:00am" }, 7200 },
        // 02:30 CET, the second one: the hour started at 02:00 CET.
        { "fall back, second pass", utc(2024, 10, 27, 1, 30), utc(2024, 10, 27, 1, 0),
          { "2:00am", "3:00am", "4:00am" }, 3600 },
        { "11:50pm", utc(2030, 1, 15, 22, 50), utc(2030, 1, 15, 22, 0), { "11:00pm", "12:00am", "1:00am" }, 3600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto rows = ScheduleComp::makeTimeRows(c.now);
        ASSERT_EQ(rows.size(), 33u);
        EXPECT_EQ(rows.front().startMs, c.firstRow);
        EXPECT_EQ(ScheduleComp::utcOffsetSecondsAt(rows.front().startMs), c.offsetAtFirstRow);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            EXPECT_EQ(rows[i].startMs, c.firstRow + (juce::int64) i * 15 * minute) << i;
            EXPECT_EQ(rows[i].y, rowY((int) i));
            EXPECT_EQ(rows[i].label.isEmpty(), i % 4 != 0) << i;
            EXPECT_EQ(rows[i].lineColour.getAlpha(), i % 4 == 0 ? 0x99 : 0x4C) << i;
        }
        EXPECT_EQ(rows[0].label, c.labels[0]);
        EXPECT_EQ(rows[4].label, c.labels[1]);
        EXPECT_EQ(rows[8].label, c.labels[2]);
    }
}

TEST(ScheduleTime, OpenRowsTimerAndHeaders)
{
    ScopedTimeZone zone("UTC0");
    // At 10:20 the rows up to 10:15 lie in the past, those up to 10:30 are too soon for
    // a unit that sits in a rack.
    const auto rows = ScheduleComp::makeTimeRows(utc(2030, 1, 15, 10, 20));
    const bool inFuture[] = { false, false, true, true };
    const bool bookableInUse[] = { false, false, false, true };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(rows[(size_t) i].inFuture, inFuture[i]) << i;
        EXPECT_EQ(rows[(size_t) i].bookableWhenInUse, bookableInUse[i]) << i;
    }

    // One second after the next quarter hour.
    const std::tuple<int, int, int> ticks[] = {
        { 0, 0, 901000 }, { 14, 59, 2000 }, { 20, 30, 571000 }, { 45, 0, 901000 }, { 59, 59, 2000 },
    };
    for (const auto& [m, s, ms] : ticks)
        EXPECT_EQ(ScheduleComp::firstTickDelayMs(m, s), ms) << m << ":" << s;

    const std::tuple<const char*, const char*, const char*> headers[] = {
        { "LOWM_CON_1", "LOWMARK CHAIN", "" }, { "MY_ADDA_1", "FERNHALL CHAIN", "" },
        { "RND_MBP_2", "RND MBP #1", "" },     { "RND_MBP_3", "RND MBP #2", "" },
        { "RND_MBC_2", "RND MBC #1", "" },     { "RND_542_2", "RND 542 #1", "" },
        { "SSL_4000_1", "SSL", "4000 #1" },     { "UA_1176", "UA", "" },
        { "NEVE_33609N_J_2", "NEVE", "33609N #J" }, { "", "", "" },
    };
    for (const auto& [name, title, subtitle] : headers)
    {
        const auto header = ScheduleComp::headerFor(name);
        EXPECT_EQ(header.first, title) << name;
        EXPECT_EQ(header.second, subtitle) << name;
    }
}

//==============================================================================
// The grid on its own: units made here, a fixed clock at 10:20 UTC.
struct ScheduleGrid : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<MainProcessor>();
        session().getAudioSourceMgr()->setListenPort(0);
        session().getUserSettings().setValue("email", "jo@example.com");
        host.setSize(1330, 900);
        session().setEditorComponent(&host);
        tab = std::make_unique<ScheduleComp>(session());
        tab->setClock([this] { return clockMs; });
        tab->buildTimeRows(clockMs);
        tab->setSubscriber(true);
        tab->setSize(1280, 816);
        host.addAndMakeVisible(*tab);
    }

    void TearDown() override
    {
        edtest::dismissDialogs();
        tab.reset();
        session().setEditorComponent(nullptr);
        processor.reset();
    }

    Session& session() { return processor->getSession(); }

    const ScheduleComp::Column& column(int i) { return tab->getColumns().at((size_t) i); }

    void press(int x, int y) { tab->mouseDown(mouseAt(*tab, x, y)); }
    void dragTo(int x, int y) { tab->mouseDrag(mouseAt(*tab, x, y)); }
    void release(int x, int y) { tab->mouseUp(mouseAt(*tab, x, y)); }

    ScopedTimeZone zone { "UTC0" };
    juce::int64 clockMs = utc(2030, 1, 15, 10, 20);
    juce::int64 row(int i) const { return utc(2030, 1, 15, 10, 0) + i * 15 * minute; }
    std::unique_ptr<MainProcessor> processor;
    juce::Component host;
    std::unique_ptr<ScheduleComp> tab;
};

TEST_F(ScheduleGrid, CellsAtTheWindowsEdgesAndOutForRepair)
{
    auto unit = makeUnit(1, "SSL_4000_1", "Bus Compressor", 101);
    auto broken = makeUnit(2, "UA_1176_1", "Limiter", 102);
    setStatus(*unit, available, notUsed,
              {
                  { row(-2), row(2), "JO@Example.com", 11 },   // began before the window, own
                  { row(30), row(36), "other@example.com", 12 }, // ends after it
                  { row(-8), row(0), "other@example.com", 13 },  // ends where the window starts
                  { row(33), row(37), "other@example.com", 14 }, // starts after it
                  { row(8) + 10 * minute, row(8) + 20 * minute, "other@example.com", 15 }, // between rows
              });
    setStatus(*broken, outForRepair, notUsed, { { row(4), row(6), "jo@example.com", 16 } });
    tab->setColumns({ unit, broken });

    ASSERT_EQ(tab->getColumns().size(), 2u);
    const int width = (1280 - 380 - 40) / 2;
    EXPECT_EQ(column(0).x, 380);
    EXPECT_EQ(column(1).x, 380 + width);
    EXPECT_EQ(column(0).title, "SSL");
    EXPECT_EQ(column(0).subtitle, "4000 #1");

    const auto& cells = column(0).cells;
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].state, ScheduleComp::reserved); // the e-mail matches without case
    EXPECT_EQ(cells[0].area, juce::Rectangle<int>(380, rowY(0), width, rowY(2) - rowY(0)));
    EXPECT_EQ(cells[0].cancelBox, juce::Rectangle<int>(380 + width - 14, rowY(0) + 1, 12, 12));
    EXPECT_EQ(cells[0].reservation, 11);
    EXPECT_EQ(cells[0].unitNumber, 101);
    EXPECT_EQ(cells[1].state, ScheduleComp::unavailable);
    EXPECT_EQ(cells[1].area, juce::Rectangle<int>(380, rowY(30), width, rowY(32) - rowY(30)));
    EXPECT_TRUE(cells[1].cancelBox.isEmpty());
    EXPECT_EQ(cells[2].area.getY(), rowY(8)); // widened to the rows around it
    EXPECT_EQ(cells[2].area.getBottom(), rowY(10));

    ASSERT_EQ(column(1).cells.size(), 1u);
    EXPECT_EQ(column(1).cells[0].state, ScheduleComp::outForRepair);
    EXPECT_EQ(column(1).cells[0].area, juce::Rectangle<int>(380 + width, rowY(0), width, rowY(32) - rowY(0)));

    // Painted: the own cell in its colour, other accounts' e-mail never drawn.
    const auto image = edtest::snapshot(*tab);
    EXPECT_GT(edtest::countPixels(image, cells[0].area, edtest::near(juce::Colour(0xFF22A5B4), 10)), 1000);
    EXPECT_GT(edtest::countPixels(image, column(1).cells[0].area, edtest::near(juce::Colour(0xFF3C3C3C), 6)),
              10000);
}

TEST_F(ScheduleGrid, NothingIsDrawnWithoutUnitsAndNonSubscribersSeeANote)
{
    const auto empty = edtest::snapshot(*tab);
    const juce::Rectangle<int> grid(380, 40, 860, 700);
    EXPECT_EQ(edtest::countPixels(empty, grid, [](juce::Colour c) { return c.getAlpha() > 0; }), 0);

    tab->setSubscriber(false);
    const auto note = edtest::snapshot(*tab);
    EXPECT_GT(edtest::countPixels(note, { 540, 380, 200, 60 }, edtest::near(juce::Colours::white, 60)), 50);
}

TEST_F(ScheduleGrid, WhatBlocksABooking)
{
    auto unit = makeUnit(1, "SSL_4000_1", "Bus Compressor", 101);
    setStatus(*unit, available, notUsed, { { row(4), row(6), "other@example.com", 1 } }); // 11:00 - 11:30
    tab->setColumns({ unit });

    struct Case
    {
        int from, to;
        int usage;
        bool blocked;
        const char* why;
    };
    const Case cases[] = {
        { 2, 4, notUsed, false, "ends where the reservation starts" },
        { 6, 8, notUsed, false, "starts where it ends" },
        { 3, 5, notUsed, true, "runs into it" },
        { 5, 7, notUsed, true, "starts inside it" },
        { 4, 6, notUsed, true, "the same range" },
        { 1, 3, notUsed, true, "starts before now (10:20)" },
        { 2, 4, usedByMe, true, "in a rack: within 15 minutes of now" },
        { 3, 4, usedByMe, false, "in a rack: 10:45 is far enough" },
    };
    for (const auto& c : cases)
    {
        setStatus(*unit, available, c.usage, { { row(4), row(6), "other@example.com", 1 } });
        tab->refresh();
        EXPECT_EQ(tab->isBlocked(column(0), row(c.from), row(c.to)), c.blocked) << c.why;
    }

    // A range around a short reservation that falls between the rows is blocked too.
    setStatus(*unit, available, notUsed, { { row(8) + 5 * minute, row(8) + 10 * minute, "other@example.com", 2 } });
    tab->refresh();
    EXPECT_TRUE(tab->isBlocked(column(0), row(8), row(9)));
}

TEST_F(ScheduleGrid, DragSelectsAtMostTwoRowsBelowAnOpenLine)
{
    auto unit = makeUnit(1, "SSL_4000_1", "Bus Compressor", 101);
    setStatus(*unit, available, notUsed, {});
    tab->setColumns({ unit });

    // Presses that arm nothing: the 10:15 line (past for a free unit), more than 10
    // pixels above the first open line (10:30), left of the grid, below it, nearer the
    // last line than the one above it.
    const juce::Point<int> idle[] = { { 500, rowY(1) }, { 500, rowY(2) - 11 }, { 370, rowY(3) },
                                      { 500, rowY(32) + 20 }, { 500, rowY(32) - 8 } };
    for (auto p : idle)
    {
        press(p.x, p.y);
        EXPECT_FALSE(tab->isDragArmed()) << p.toString();
    }

    press(500, rowY(2) - 10);
    ASSERT_TRUE(tab->isDragArmed());
    EXPECT_EQ(tab->getSelection(), juce::Rectangle<int>(380, rowY(2), 860, 2));

    dragTo(500, rowY(3) + 3);
    EXPECT_EQ(tab->getSelection().getHeight(), 21);
    dragTo(500, rowY(4) - 1);
    EXPECT_EQ(tab->getSelection().getHeight(), 42);
    dragTo(500, rowY(5)); // three rows down: stays at two
    EXPECT_EQ(tab->getSelection().getHeight(), 42);
    dragTo(500, rowY(1)); // upwards
    EXPECT_EQ(tab->getSelection().getHeight(), 2);

    // Released without a range: nothing is asked.
    release(500, rowY(1));
    EXPECT_FALSE(tab->isDragArmed());
    EXPECT_EQ(openDialog("Reserve Devices"), nullptr);

    // A click on a line without moving asks nothing either.
    press(500, rowY(6));
    release(500, rowY(6));
    EXPECT_EQ(openDialog("Reserve Devices"), nullptr);

    // A unit in a rack opens at 10:45, the first line 15 minutes ahead.
    setStatus(*unit, available, usedByMe, {});
    press(500, rowY(2));
    EXPECT_FALSE(tab->isDragArmed());
    press(500, rowY(3));
    EXPECT_TRUE(tab->isDragArmed());
}

TEST_F(ScheduleGrid, TheQuestionNamesTheFreeUnitsAndThePrice)
{
    auto priced = makeUnit(1, "SSL_4000_1", "Bus Compressor", 101, 4.0);
    auto taken = makeUnit(2, "MY_ADDA_1", "Fernhall Converter", 102, 4.0);
    auto chain = makeUnit(3, "LOWM_CON_1", "Lowmark chain unit", 103, 4.0);
    setStatus(*priced, available, notUsed, {});
    setStatus(*taken, available, notUsed, { { row(4), row(5), "other@example.com", 1 } });
    setStatus(*chain, available, notUsed, {});
    tab->setColumns({ priced, taken, chain });

    // 10:30 to 11:00 over three units; one is taken at 11:00 - 11:15, so it is free.
    press(500, rowY(2));
    dragTo(500, rowY(4) - 1);
    release(500, rowY(4) - 1);
    auto* question = openDialog("Reserve Devices");
    ASSERT_NE(question, nullptr);
    const auto text = question->getMessageLabel().getText();
    EXPECT_TRUE(text.startsWith("Time:  10:30am - 11:00am\n\nBus Compressor\nFERNHALL CHAIN\nLOWMARK CHAIN\n\nCost: "))
        << text;
    EXPECT_TRUE(text.contains(" credits\n\nNot enough credits.")) << text; // the balance is 0 offline
    EXPECT_FALSE(question->getButton(0)->isEnabled()) << "Yes, with too few credits";
    EXPECT_EQ(question->getButton(1)->getButtonText(), "Cancel");
    EXPECT_TRUE(tab->isDragArmed()) << "the selection stays while asked";
    question->getButton(1)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !tab->isDragArmed(); }));

    // 11:00 - 11:15: only the taken unit's column is blocked.
    press(500, rowY(4));
    dragTo(500, rowY(5));
    release(500, rowY(5));
    question = openDialog("Reserve Devices");
    ASSERT_NE(question, nullptr);
    EXPECT_FALSE(question->getMessageLabel().getText().contains("FERNHALL")) << question->getMessageLabel().getText();
    edtest::dismissDialogs();

    // A unit whose time bank covers the range costs nothing: use it or lose it.
    tab->setColumns({ priced });
    setStatus(*priced, available, notUsed, {}, 7200);
    press(500, rowY(2));
    dragTo(500, rowY(3));
    release(500, rowY(3));
    question = openDialog("Reserve Devices");
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->getMessageLabel().getText().endsWith(
        "\nNote:  Use it or lose it.\nThis will be cancelled if it is not used.\n\nBook this reservation?"))
        << question->getMessageLabel().getText();
    EXPECT_TRUE(question->getButton(0)->isEnabled());
    edtest::dismissDialogs();

    // A selection over units that are all taken asks nothing and is cleared.
    tab->setColumns({ taken });
    press(500, rowY(4));
    dragTo(500, rowY(5));
    release(500, rowY(5));
    EXPECT_EQ(openDialog("Reserve Devices"), nullptr);
    EXPECT_FALSE(tab->isDragArmed());
}

TEST_F(ScheduleGrid, AnOwnReservationIsCancelledOnlyOnItsCrossAfterAsking)
{
    auto unit = makeUnit(1, "SSL_4000_1", "Bus Compressor", 101);
    setStatus(*unit, available, notUsed, { { row(4), row(6), "jo@example.com", 7 } });
    tab->setColumns({ unit });
    const auto cell = column(0).cells.at(0);

    press(cell.area.getCentreX(), cell.area.getCentreY()); // on the cell, off the cross
    EXPECT_EQ(openDialog("Cancel Reservation"), nullptr);
    EXPECT_EQ(column(0).cells.at(0).state, ScheduleComp::reserved);

    press(cell.cancelBox.getCentreX(), cell.cancelBox.getCentreY());
    auto* question = openDialog("Cancel Reservation");
    ASSERT_NE(question, nullptr);
    question->getButton(1)->triggerClick(); // "Keep"
    pwtest::runLoopFor(50);
    EXPECT_EQ(column(0).cells.at(0).state, ScheduleComp::reserved);

    press(cell.cancelBox.getCentreX(), cell.cancelBox.getCentreY());
    question = openDialog("Cancel Reservation");
    ASSERT_NE(question, nullptr);
    question->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return column(0).cells.at(0).state == ScheduleComp::cancelling; }));
    tab->refresh(); // the record still holds it: shown as reserved again
    EXPECT_EQ(column(0).cells.at(0).state, ScheduleComp::reserved);
}

//==============================================================================
// Against the fakes: the lists built from a grant, the saved selection, and what the
// booking and the cancellation send.
namespace
{
using pwtest::ShopEnvironment;

ClientAudio::equip_info unitInfo(int id, const char* shortName, const char* longName, const char* category, int prodId)
{
    ClientAudio::equip_info u;
    u.set_model(juce::String(shortName).upToLastOccurrenceOf("_", false, false).toStdString());
    u.set_short_name(shortName);
    u.set_long_name(longName);
    u.set_category(category);
    u.set_equip_id(id);
    u.set_num_channels(2);
    u.set_channel_layout(2);
    u.set_enabled(true);
    u.set_prod_id(prodId);
    u.set_hourly_rate(2.0);
    u.set_quarter_rate(0.25);
    return u;
}

ClientAudio::chain_info chainInfo(int id, const char* name, int firstUnit)
{
    ClientAudio::chain_info c;
    c.set_chain_id(id);
    c.set_name(name);
    auto* r = c.add_rows();
    r->set_left(firstUnit);
    r->set_right(firstUnit);
    return c;
}
} // namespace

struct ScheduleSession : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(shop.start());
        ASSERT_TRUE(server.start());
        // Two chains and five units: one stands for a chain, one is not offered yet.
        server.setGrant({ unitInfo(1, "SSL_4000_1", "Bus Compressor", "Compressor", 101),
                          unitInfo(2, "PULTEC_EQ_1", "Program Equaliser", "Equalizer", 102),
                          unitInfo(3, "LOWM_CON_1", "Lowmark Chain", "chain", 103),
                          unitInfo(4, "TBD_X_1", "TBD Future Unit", "Utility", 104),
                          unitInfo(5, "UA_1176_1", "Limiter", "Compressor", 105) },
                        { chainInfo(7, "Mastering Chain", 3), chainInfo(2, "Mix Bus", 1) }, "Fake Audio Server");
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount(email, "secret", pwtest::FakeWebShop::accountReply());
        env = std::make_unique<ShopEnvironment>(shop);

        processor = std::make_unique<MainProcessor>();
        auto& settings = session().getUserSettings();
        session().getAudioSourceMgr()->setListenPort(0);
        settings.setValue("email", email);
        settings.setValue("password", pwtest::FakeWebShop::loginForm("secret"));
        settings.setValue("setServerAddr", "yes");
        settings.setValue("serverAddr", "127.0.0.1");
        settings.setValue("serverPort", server.port());
        host.setSize(1330, 900);
        session().setEditorComponent(&host);
    }

    void TearDown() override
    {
        edtest::dismissDialogs();
        tab.reset();
        session().setEditorComponent(nullptr);
        processor.reset();
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }

    ::testing::AssertionResult connect()
    {
        session().startLogIn();
        if (pwtest::runLoopUntil([&] { return session().connectionState.load() == 2 && session().getCredits() > 0; },
                                 20000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << session().getStatusText();
    }

    void makeTab()
    {
        tab = std::make_unique<ScheduleComp>(session());
        tab->setSize(1280, 816);
        host.addAndMakeVisible(*tab);
    }

    juce::StringArray toggleTexts(juce::Component& list)
    {
        juce::StringArray texts;
        for (auto* c : list.getChildren())
            if (auto* t = dynamic_cast<juce::ToggleButton*>(c))
                texts.add(t->getButtonText() + (t->getToggleState() ? " [on]" : ""));
        return texts;
    }

    static constexpr const char* email = "jo@example.com";
    pwtest::FakeWebShop shop;
    pwtest::FakeAudioServer server;
    std::unique_ptr<ShopEnvironment> env;
    std::unique_ptr<MainProcessor> processor;
    juce::Component host;
    std::unique_ptr<ScheduleComp> tab;
};

TEST_F(ScheduleSession, ListsFollowTheGrantAndKeepTheirSelectionAcrossEditors)
{
    ASSERT_TRUE(connect());
    auto& state = session().getEditorState();
    auto* schedule = state.getChildByName("schedule");
    ASSERT_NE(schedule, nullptr);
    schedule->setAttribute("equip_list_indices", "0:3:x:99"); // "x" reads as 0, 99 lies beyond the list
    schedule->setAttribute("tab", 0);

    // The racks and two presets, one inside two nested categories.
    auto* rackA = state.getChildByName("RackA");
    rackA->createNewChildElement("Single")->setAttribute("id", 5);
    auto* dual = rackA->createNewChildElement("Dual");
    dual->createNewChildElement("Left")->setAttribute("id", 1);
    dual->createNewChildElement("Right")->setAttribute("id", 2);
    rackA->createNewChildElement("Single"); // no id: nothing
    state.getChildByName("RackB")->createNewChildElement("Single")->setAttribute("id", 3); // a chain's first unit
    session().getPresetStore().changeUserPresets([](PresetStore::UserTree& tree) {
        tree.rackPresets.deleteAllChildElements();
        auto* outer = tree.rackPresets.createNewChildElement("Category");
        outer->setAttribute("name", "Outer");
        auto* inner = outer->createNewChildElement("Category");
        inner->setAttribute("name", "Inner");
        auto* deep = inner->createNewChildElement("Preset");
        deep->setAttribute("name", "Deep");
        deep->createNewChildElement("Single")->setAttribute("id", 2);
        auto* top = tree.rackPresets.createNewChildElement("Preset");
        top->setAttribute("name", "Top");
        top->createNewChildElement("Single")->setAttribute("id", 42); // not on this server
    });

    makeTab();
    // Chains by id, then the units in long-name order without the chain stand-in and
    // the one not offered yet.
    EXPECT_EQ(toggleTexts(tab->getEquipFilter()),
              juce::StringArray({ "Mix Bus [on]", "Mastering Chain", "Bus Compressor", "Limiter [on]",
                                  "Program Equaliser" }));
    EXPECT_EQ(tab->getEquipFilter().getToggle(2).getBounds(), juce::Rectangle<int>(10, 65, 249, 30));
    // The grid shows the chain under its first unit, then the limiter.
    ASSERT_EQ(tab->getColumns().size(), 2u);
    EXPECT_EQ(tab->getColumns()[0].unit->shortName, "SSL_4000_1");
    EXPECT_EQ(tab->getColumns()[1].unit->shortName, "UA_1176_1");

    auto& presets = tab->getPresetFilter();
    EXPECT_EQ(toggleTexts(presets), juce::StringArray({ "Chain A", "Chain B", "Deep", "Top" }));
    auto shortNames = [&](int entry) {
        juce::StringArray names;
        for (const auto& u : presets.getUnits(entry))
            names.add(u->shortName);
        return names;
    };
    EXPECT_EQ(shortNames(0), juce::StringArray({ "UA_1176_1", "SSL_4000_1", "PULTEC_EQ_1" }));
    EXPECT_EQ(shortNames(1), juce::StringArray({ "LOWM_CON_1" }));
    EXPECT_EQ(shortNames(2), juce::StringArray({ "PULTEC_EQ_1" }));
    EXPECT_TRUE(shortNames(3).isEmpty());

    // A preset toggle replaces the device choice; the presets behave as a radio group.
    presets.getToggle(0).triggerClick();
    pwtest::runLoopFor(20);
    EXPECT_EQ(tab->getColumns().size(), 3u);
    EXPECT_TRUE(tab->getEquipFilter().getSelected().empty());
    presets.getToggle(2).triggerClick();
    pwtest::runLoopFor(20);
    EXPECT_FALSE(presets.getToggle(0).getToggleState());
    ASSERT_EQ(tab->getColumns().size(), 1u);
    EXPECT_EQ(tab->getColumns()[0].unit->shortName, "PULTEC_EQ_1");
    // A device toggle clears the presets.
    tab->getEquipFilter().getToggle(4).triggerClick();
    pwtest::runLoopFor(20);
    EXPECT_FALSE(presets.getToggle(2).getToggleState());
    ASSERT_EQ(tab->getColumns().size(), 1u);
    EXPECT_EQ(tab->getColumns()[0].unit->shortName, "PULTEC_EQ_1");
    EXPECT_TRUE(tab->getEquipFilter().getToggle(4).getToggleState());

    tab->getFilterTabs().setCurrentTabIndex(1);
    tab.reset();
    EXPECT_EQ(schedule->getStringAttribute("equip_list_indices"), "4");
    EXPECT_EQ(schedule->getStringAttribute("preset_list_indices"), "");
    EXPECT_EQ(schedule->getIntAttribute("tab"), 1);

    // The next tab opens with them; a reconnect turns every toggle off.
    makeTab();
    EXPECT_EQ(tab->getFilterTabs().getCurrentTabIndex(), 1);
    EXPECT_TRUE(tab->getEquipFilter().getToggle(4).getToggleState());
    session().disconnect();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab->getEquipFilter().getNumEntries() == 0; }));
    EXPECT_TRUE(tab->getColumns().empty());
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return session().getEquipList().empty(); }));
    EXPECT_EQ(tab->getPresetFilter().getNumEntries(), 4); // listed, without units
    EXPECT_TRUE(tab->getPresetFilter().getUnits(0).empty());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab->getEquipFilter().getNumEntries() == 5; }));
    pwtest::runLoopFor(200); // "server connected" follows the list update
    EXPECT_TRUE(tab->getEquipFilter().getSelected().empty());
    tab->getEquipFilter().getToggle(2).triggerClick(); // listened to again after the rebuild
    pwtest::runLoopFor(20);
    EXPECT_EQ(tab->getColumns().size(), 1u);
}

TEST_F(ScheduleSession, BookingSendsUtcSecondsAndCancellingTheOffsetInForceAtTheClick)
{
    ScopedTimeZone zone(centralEurope);
    ASSERT_TRUE(connect());
    makeTab();
    tab->setSubscriber(true);

    // 00:20 UTC on the night the clocks go forward (01:20 CET); the tab was built in
    // winter time.
    // Shared with the tab's clock: the tab lives until the fixture's tear-down, after this
    // body's locals are gone.
    const auto clock = std::make_shared<juce::int64>(utc(2024, 3, 31, 0, 20));
    auto& clockMs = *clock;
    tab->setClock([clock] { return *clock; });
    tab->buildTimeRows(clockMs);
    const auto unit = session().getEquipList().at(0); // "Bus Compressor"
    tab->setColumns({ unit });

    // Booking 01:30 - 02:00 UTC.
    tab->mouseDown(mouseAt(*tab, 500, rowY(6)));
    tab->mouseDrag(mouseAt(*tab, 500, rowY(8) - 1));
    tab->mouseUp(mouseAt(*tab, 500, rowY(8) - 1));
    auto* question = openDialog("Reserve Devices");
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(question->getButton(0)->isEnabled()) << question->getMessageLabel().getText();
    question->getButton(0)->triggerClick();
    ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::CALENDAR_INFO, 1, 10000));
    const auto sent = server.received(ClientAudio::msg_base::CALENDAR_INFO).front().message->calendar_info();
    ASSERT_EQ(sent.reservations_size(), 1);
    EXPECT_EQ(sent.reservations(0).calendar_id(), 101);
    EXPECT_EQ(sent.reservations(0).start_time(), utc(2024, 3, 31, 1, 30) / 1000);
    EXPECT_EQ(sent.reservations(0).end_time(), utc(2024, 3, 31, 2, 0) / 1000);
    EXPECT_EQ(sent.reservations(0).email(), email);
    EXPECT_EQ(sent.reservations(0).tz(), "CES"); // the zone's name at the start, as the framework cuts it
    EXPECT_TRUE(pwtest::runLoopUntil([&] {
        return std::any_of(tab->getColumns()[0].cells.begin(), tab->getColumns()[0].cells.end(),
                           [](const auto& c) { return c.state == ScheduleComp::reserving; });
    }));

    // Cancelling: two reservations the server holds for this account (it books only
    // requests in the future by its own clock, so they are put there directly). The
    // times go out shifted by the offset in force at the moment of each click: winter
    // time for the first, summer time for the second, whatever the tab was built in.
    const juce::int64 firstStart = utc(2024, 3, 31, 1, 0), secondStart = utc(2024, 3, 31, 2, 0);
    const int first = server.addReservation(101, firstStart, firstStart + 30 * minute, "Jo@Example.com");
    const int second = server.addReservation(101, secondStart, secondStart + 30 * minute, email);
    server.sendStatusNow();

    auto cancelAt = [&](int number, juce::int64 clickMs) -> ClientAudio::msg_reservation_cancel {
        juce::Rectangle<int> box;
        EXPECT_TRUE(pwtest::runLoopUntil([&] {
            for (const auto& c : tab->getColumns()[0].cells)
                if (c.state == ScheduleComp::reserved && c.reservation == number)
                    box = c.cancelBox;
            return !box.isEmpty();
        })) << number;
        clockMs = clickMs;
        const int before = server.count(ClientAudio::msg_base::RESERVATION_CANCEL);
        tab->mouseDown(mouseAt(*tab, box.getCentreX(), box.getCentreY()));
        auto* ask = openDialog("Cancel Reservation");
        EXPECT_NE(ask, nullptr);
        if (ask == nullptr)
            return {};
        ask->getButton(0)->triggerClick();
        EXPECT_TRUE(server.waitFor(ClientAudio::msg_base::RESERVATION_CANCEL, before + 1, 10000));
        return server.received(ClientAudio::msg_base::RESERVATION_CANCEL).back().message->reservation_cancel();
    };

    const auto winter = cancelAt(first, utc(2024, 3, 31, 0, 25)); // 01:25 CET
    EXPECT_EQ(winter.reservation_id(), first);
    EXPECT_EQ(winter.calendar_id(), 101);
    EXPECT_EQ(winter.start_time(), firstStart / 1000 + 3600);
    EXPECT_EQ(winter.end_time(), firstStart / 1000 + 1800 + 3600);
    EXPECT_EQ(winter.email(), email);

    const auto summer = cancelAt(second, utc(2024, 3, 31, 1, 5)); // 03:05 CEST
    EXPECT_EQ(summer.reservation_id(), second);
    EXPECT_EQ(summer.start_time(), secondStart / 1000 + 7200);
    EXPECT_EQ(summer.end_time(), secondStart / 1000 + 1800 + 7200);

    // The server took both; the cells go with its next status.
    EXPECT_TRUE(pwtest::runLoopUntil([&] {
        const auto held = server.reservations();
        return std::none_of(held.begin(), held.end(),
                            [&](const auto& r) { return r.reservation == first || r.reservation == second; });
    })) << server.calendarRefusals().joinIntoString(", ");
    EXPECT_TRUE(pwtest::runLoopUntil([&] {
        const auto& cells = tab->getColumns()[0].cells;
        return std::none_of(cells.begin(), cells.end(), [](const auto& c) { return c.state == ScheduleComp::cancelling; });
    }));
}
