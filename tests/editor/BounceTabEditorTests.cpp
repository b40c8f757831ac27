// The BOUNCE tab in the editor against the fake web shop and audio server, through its
// widgets: log in on the CONNECTION tab, a unit in the rack, two local files uploaded
// into a file set; on the BOUNCE tab the download folder typed, Stereo and a 2-second
// tail chosen, the set picked and Bounce clicked. The tab follows the run (Cancel, the
// settings locked, "Bouncing..." and the busy rows' progress), sees the completion
// (the rack emptied), downloads the results into the set's sub-folder, and the files
// on disk are the uploads through the fake rack's gain, sample for sample. A second
// run cancelled while its second file renders keeps the first result only: nothing of
// the cancelled file on the server or on disk, and the rack stays. A file loaded on two
// lanes bounces in one pass into the download folder itself; lanes muted or turned down
// on the SOURCE tab bounce as the server heard them.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "MainEditor.h"
#include "RackGrant.h"
#include "ShopEnvironment.h"
#include "TestAudioFiles.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int waitMs = 30000;
constexpr float rackGain = 0.5f; // the fake rack's gain

struct Source
{
    const char* name;
    pwtest::StreamSpec spec;
};

struct BounceFixture : ::testing::Test
{
    void SetUp() override
    {
        server.setGrant({ pwtest::equipInfo(1, "UA_1176", "UA_1176_1", "Limiting Amplifier (#1)", "compressor") }, {},
                        "Bounce Test Server");
        server.files().setListOnGrant(true);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(shop.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount("bounce@example.com", "bounce pass", pwtest::FakeWebShop::accountReply());
        environment = std::make_unique<pwtest::ShopEnvironment>(shop);

        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        auto& settings = session().getUserSettings();
        session().getAudioSourceMgr()->setListenPort(0);
        ASSERT_TRUE(edtest::chooseListedServer(settings, server.port()));
        settings.setValue("autoDownloadBounces", "yes");
        settings.setValue("autoClearRackOnBounce", "yes");
        settings.setValue("showReferralSurvey", "no"); // past the first run
        settings.setValue("showWizard", "no");
        editor = std::make_unique<MainEditor>(*processor, session());

        scratch = pwtest::scratchDir("bounce-tab");
        ASSERT_TRUE(scratch.getChildFile("local").createDirectory());
        downloads = scratch.getChildFile("downloads");
        ASSERT_TRUE(downloads.createDirectory());
    }

    void TearDown() override
    {
        edtest::dismissDialogs();
        editor.reset();
        pwtest::runLoopFor(20); // what the editor's components posted
        processor.reset();
        environment.reset();
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }
    CFSMgr& files() { return *session().getCFSMgr(); }
    BounceComp& tab() { return editor->getBounceComp(); }

    bool logIn()
    {
        auto& connection = editor->getConnectionTab();
        edtest::typeInto(connection.getEmailField(), "bounce@example.com");
        edtest::typeInto(connection.getPasswordField(), "bounce pass");
        connection.getConnectButton().triggerClick();
        return pwtest::runLoopUntil(
            [&] { return session().connectionState.load() == 2 && files().getTree().isValid(); }, waitMs);
    }

    bool idle()
    {
        return ! files().hasQueuedUploads() && ! files().hasPendingDownloads() && ! session().isTransferBusy();
    }

    // The sources uploaded into "File Sets/<set>", in order; their samples are kept.
    void uploadSet(const juce::String& set, const std::vector<Source>& sources)
    {
        files().createFolder("", "File Sets");
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return files().getEntry("File Sets").isValid(); }, waitMs));
        files().createFolder("File Sets", set);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return files().getEntry("File Sets/" + set).isValid(); }, waitMs));
        unsigned seed = 7;
        for (const auto& s : sources)
        {
            const auto local = scratch.getChildFile("local").getChildFile(s.name);
            ASSERT_TRUE(pwtest::writeAudioFile(local, s.spec, pwtest::makeSamples(s.spec, seed++)));
            files().queueUpload(local.getFullPathName(), "File Sets/" + set + "/" + s.name);
        }
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            if (! idle())
                return false;
            for (const auto& s : sources)
                if (! server.files().file("File Sets/" + set + "/" + s.name).has_value())
                    return false;
            return true;
        }, waitMs));
    }

    // The unit goes into the rack as its EQUIPMENT menu entry does; the server has it.
    void fillRack()
    {
        editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
        editor->getEquipTab().handleMenuResult(RackModel::equipBase + 1, 0);
        ASSERT_EQ(editor->getEquipTab().getNumSlots(), 1);
        ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::CONFIGURE, 1, 10000));
    }

    // The BOUNCE tab with the download folder typed, Stereo, a 2-second tail and the set.
    void prepareBounce(const juce::String& set, int files)
    {
        editor->getTabs().setCurrentTabIndex(editor->findTab("BOUNCE"));
        EXPECT_EQ(editor->getTabs().getCurrentTabName(), "BOUNCE");
        edtest::typeInto(tab().downloadFolderLabel, downloads.getFullPathName());
        tab().stereoButton.triggerClick();
        tab().extendBox.setSelectedId(3, juce::sendNotificationSync); // "2 Secs"
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().sourceBox.getNumItems() >= 2; }, waitMs))
            << "the file set is offered";
        for (int i = 0; i < tab().sourceBox.getNumItems(); ++i)
            if (tab().sourceBox.getItemText(i) == set)
                tab().sourceBox.setSelectedId(tab().sourceBox.getItemId(i), juce::sendNotificationSync);
        ASSERT_EQ(tab().sourceBox.getText(), set);
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            return (int) tab().fileSetModel.files.size() == files && tab().durationValueLabel.getText() != "--:--:--";
        }, waitMs));
        ASSERT_TRUE(tab().bounceButton.isEnabled());
    }

    // Bounce clicked on the lanes' files: the server's one pass runs to its end and its one
    // result comes down.
    void bounceOnePass()
    {
        tab().bounceButton.triggerClick();
        ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::START_BOUNCE, 1, 10000));
        ASSERT_TRUE(pwtest::runLoopUntil(
            [&] { return session().getBounceCompletions() == 1 && tab().bounceActive == 0; }, waitMs));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle() && localFiles().size() == 1; }, waitMs));
    }

    // A row of the results list by its path, or null.
    const BounceComp::ResultRow* row(const juce::String& path)
    {
        for (const auto& r : tab().resultRows)
            if (r.path == path)
                return &r;
        return nullptr;
    }

    juce::StringArray localFiles()
    {
        juce::StringArray out;
        for (const auto& f : downloads.findChildFiles(juce::File::findFiles, true, "*"))
            out.add(f.getRelativePathFrom(downloads));
        out.sort(false);
        return out;
    }

    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    std::unique_ptr<pwtest::ShopEnvironment> environment;
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<MainEditor> editor;
    juce::File scratch, downloads;
};

// A 16-bit source through the gain of one half into 24 bits is exact: each result word
// is the source's, left-justified, halved; a mono source feeds both result channels;
// the tail is silence.
void expectBounced(const juce::File& local, const juce::File& result, int tailFrames)
{
    const auto in = pwtest::readAudioFile(local);
    const auto out = pwtest::readAudioFile(result);
    ASSERT_TRUE(in.opened && out.opened) << result.getFullPathName();
    EXPECT_EQ(out.formatName, "WAV file");
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.bits, 24);
    EXPECT_EQ(out.sampleRate, 48000.0);
    ASSERT_EQ(out.length, in.length + tailFrames);
    for (int c = 0; c < 2; ++c)
    {
        const auto& source = in.data[(size_t) juce::jmin(c, in.channels - 1)];
        int wrong = 0;
        for (juce::int64 i = 0; i < out.length; ++i)
        {
            const int want = i < in.length ? (int) ((float) source[(size_t) i] * rackGain) : 0;
            wrong += out.data[(size_t) c][(size_t) i] != want ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "channel " << c;
    }
}
} // namespace

TEST_F(BounceFixture, BounceAFileSetAndFindTheResultsOnDisk)
{
    ASSERT_TRUE(logIn()) << session().getStatusText();
    const std::vector<Source> sources = { { "Drums.wav", { 2, 16, false, 48000, 36000 } },
                                          { "Bass.wav", { 1, 16, false, 48000, 24000 } } };
    uploadSet("Set", sources);
    fillRack();
    server.bounces().setSettings({ rackGain, 1.0, 20 }); // about 5 s of rendering in all
    prepareBounce("Set", 2);
    EXPECT_EQ(tab().durationValueLabel.getText(), "00:00:05") << "1.25 s of audio and 2 s of tail per file";
    EXPECT_TRUE(tab().autoClearToggle.getToggleState());

    tab().bounceButton.triggerClick();
    pwtest::runLoopFor(300);
    ASSERT_EQ(edtest::openDialog("Insufficient Credits"), nullptr);
    ASSERT_EQ(edtest::openDialog("Reservation Conflict"), nullptr);

    // While the server renders: Cancel, the settings locked, the busy rows' progress.
    bool sawCancel = false, sawLocked = false, sawBouncing = false, sawProgress = false;
    juce::StringArray busyRows;
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        if (tab().bounceActive == 1)
        {
            sawCancel = sawCancel || (tab().bounceButton.getButtonText() == "Cancel" && tab().bounceButton.isEnabled());
            sawLocked = sawLocked || (! tab().stereoButton.isEnabled() && ! tab().extendBox.isEnabled()
                                      && ! tab().sampleRateBox.isEnabled() && ! tab().sourceBox.isEnabled());
            sawBouncing = sawBouncing
                          || (tab().progressLabel.isVisible() && tab().progressLabel.getText() == "Bouncing...");
            const juce::ScopedLock sl(files().getLock());
            for (const auto& r : tab().resultRows)
                if (r.node["state"].toString() == "bouncing")
                {
                    busyRows.addIfNotAlreadyThere(r.path);
                    sawProgress = sawProgress || (double) r.node.getProperty("progress", 0.0) > 0.0;
                }
        }
        return session().getBounceCompletions() == 1 && tab().bounceActive == 0;
    }, waitMs));
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(sawLocked);
    EXPECT_TRUE(sawBouncing);
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(busyRows, juce::StringArray({ "Bounces/Set/Drums.wav", "Bounces/Set/Bass.wav" }));

    // Completed: the rack is emptied, the results come down into the set's sub-folder.
    EXPECT_EQ(tab().bounceButton.getButtonText(), "Bounce");
    EXPECT_TRUE(tab().stereoButton.isEnabled());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return editor->getEquipTab().getNumSlots() == 0; }, waitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle() && localFiles().size() == 2; }, waitMs))
        << localFiles().joinIntoString(", ");
    EXPECT_EQ(localFiles(), juce::StringArray({ "Set/Bass.wav", "Set/Drums.wav" }));
    for (const auto& s : sources)
    {
        SCOPED_TRACE(s.name);
        expectBounced(scratch.getChildFile("local").getChildFile(s.name),
                      downloads.getChildFile("Set").getChildFile(s.name), 2 * 48000);
    }
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! tab().progressLabel.isVisible(); }, waitMs));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return tab().sourceBox.isEnabled(); }, 5000))
        << "the source can be chosen again from the next tick on";

    // The results as the tab lists them: the set's folder and its two files, idle.
    ASSERT_NE(row("Bounces/Set"), nullptr);
    EXPECT_TRUE(row("Bounces/Set")->isFolder);
    for (const char* path : { "Bounces/Set/Drums.wav", "Bounces/Set/Bass.wav" })
    {
        ASSERT_NE(row(path), nullptr) << path;
        const juce::ScopedLock sl(files().getLock());
        EXPECT_FALSE(row(path)->node.hasProperty("state")) << path;
    }
    EXPECT_TRUE(server.bounces().problems().isEmpty()) << server.bounces().problems().joinIntoString("\n");

    // The tab with its results, for the screenshots.
    tab().resultsList.selectRow(1);
    pwtest::runLoopUntil([&] { return tab().waveform.hasPeaks(); }, 5000);
    if (const char* dir = std::getenv("PW_SCREENSHOT_DIR"))
    {
        const auto file = juce::File(juce::String::fromUTF8(dir)).getChildFile("bounce-results.png");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        EXPECT_TRUE(out.openedOk() && png.writeImageToStream(edtest::snapshot(*editor), out));
    }
}

TEST_F(BounceFixture, ACancelWhileTheSecondFileRendersKeepsTheFirstResultOnly)
{
    // A result of an earlier bounce, and a local file of the name the first result
    // will come down as.
    pwtest::FakeFileStore::Audio earlier;
    earlier.channels = 2;
    earlier.bits = 16;
    earlier.sampleRate = 48000;
    earlier.words.assign(2 * 4800, 1000);
    ASSERT_TRUE(server.files().addFolder("Bounces"));
    ASSERT_TRUE(server.files().addFile("Bounces/earlier.wav", earlier));
    ASSERT_TRUE(downloads.getChildFile("Takes").createDirectory());
    ASSERT_TRUE(downloads.getChildFile("Takes/One.wav").replaceWithText("mine"));

    ASSERT_TRUE(logIn()) << session().getStatusText();
    uploadSet("Takes",
              { { "One.wav", { 2, 16, false, 48000, 12000 } }, { "Two.wav", { 1, 16, false, 48000, 480000 } } });
    fillRack();
    server.bounces().setSettings({ rackGain, 1.0, 20 }); // the second file renders for 12 s
    prepareBounce("Takes", 2);

    tab().bounceButton.triggerClick();
    // The first file done, the second rendering: Cancel.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto* second = row("Bounces/Takes/Two.wav");
        const juce::ScopedLock sl(files().getLock());
        return tab().bounceActive == 1 && second != nullptr && second->node["state"].toString() == "bouncing"
               && (double) second->node.getProperty("progress", 0.0) > 0.0;
    }, waitMs));
    EXPECT_EQ(tab().bounceButton.getButtonText(), "Cancel");
    tab().bounceButton.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().cancelRequested; }, 5000));

    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session().getBounceCompletions() == 1 && tab().bounceActive == 0; },
                                     waitMs));
    EXPECT_EQ(tab().bounceButton.getButtonText(), "Bounce");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle() && localFiles().size() == 2; }, waitMs));
    pwtest::runLoopFor(1000); // nothing more is coming: a second fetch would make "One (3).wav"
    EXPECT_EQ(localFiles(), juce::StringArray({ "Takes/One (2).wav", "Takes/One.wav" }))
        << "no partial file of the cancelled one, the earlier result left on the server";
    EXPECT_EQ(downloads.getChildFile("Takes/One.wav").loadFileAsString(), "mine") << "a local file is never replaced";
    expectBounced(scratch.getChildFile("local/One.wav"), downloads.getChildFile("Takes/One (2).wav"), 2 * 48000);
    EXPECT_FALSE(server.files().listing().contains("Bounces/Takes/Two.wav"));
    EXPECT_EQ(row("Bounces/Takes/Two.wav"), nullptr);
    EXPECT_EQ(editor->getEquipTab().getNumSlots(), 1) << "a cancelled bounce leaves the rack";
}

// The checks behind the Bounce button and the two questions: no source, no loaded
// file, an empty set; then a set over a minute long with too few credits asks
// "Insufficient Credits" (the account's own reservation and one two days away do not
// count), "Cancel" sends nothing; with another account's reservation on a unit in a
// minute both problems ask only "Reservation Conflict", and "Continue" starts the
// bounce with the tab's settings.
TEST_F(BounceFixture, ChecksAndQuestionsBeforeAStart)
{
    // Units whose reservations the server's status carries (calendar id 1000 + unit id).
    const auto unit = [](int id, const char* model, const char* shortName, const char* longName) {
        auto u = pwtest::equipInfo(id, model, shortName, longName, "compressor");
        u.set_prod_id(1000 + id);
        return u;
    };
    server.setGrant({ unit(1, "UA_1176", "UA_1176_1", "Limiting Amplifier (#1)"),
                      unit(2, "SW_COMP", "SW_COMP_1", "Bus Compressor"),
                      unit(3, "UA_1176", "UA_1176_2", "Limiting Amplifier (#2)") },
                    {}, "Bounce Test Server");
    pwtest::FakeAudioServer::StatusReport status;
    status.credits = 0.01f;
    status.costPerHour = 100.0f;
    server.setStatusReport(status);
    const auto now = juce::Time::currentTimeMillis();
    const juce::int64 hour = 3600000;
    server.addReservation(1001, now + 60000, now + hour, "bounce@example.com");
    server.addReservation(1002, now + 48 * hour, now + 49 * hour, "other@example.com");

    ASSERT_TRUE(logIn()) << session().getStatusText();
    uploadSet("Long", { { "Long.wav", { 1, 16, false, 8000, 61 * 8000 } } });
    files().createFolder("File Sets", "Empty");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return files().getEntry("File Sets/Empty").isValid(); }, waitMs));
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    for (int id : { 1, 2 })
        editor->getEquipTab().handleMenuResult(RackModel::equipBase + id,
                                               juce::jmax(0, session().getRack().getNumChildren() - 1));
    ASSERT_EQ(editor->getEquipTab().getNumSlots(), 2);
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        return session().getCredits() < 1.0f && session().getCostPerHour() > 0.0f;
    }, waitMs));

    // The checks, each shown in the status line until it gives way again.
    editor->getTabs().setCurrentTabIndex(editor->findTab("BOUNCE"));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().sourceBox.getNumItems() == 3; }, waitMs));
    struct Check
    {
        const char* source;
        const char* text;
    };
    for (const auto& c : { Check { "", "No source selected" }, Check { "Loaded file(s)", "No file loaded" },
                           Check { "Empty", "No files in set" } })
    {
        SCOPED_TRACE(c.text);
        for (int i = 0; i < tab().sourceBox.getNumItems(); ++i)
            if (tab().sourceBox.getItemText(i) == c.source)
                tab().sourceBox.setSelectedId(tab().sourceBox.getItemId(i), juce::sendNotificationSync);
        tab().bounceButton.triggerClick();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().statusLabel.getText() == c.text; }, 5000));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().statusLabel.getText().isEmpty(); }, 10000));
    }
    EXPECT_TRUE(server.received(ClientAudio::msg_base::START_FILE_SET_BOUNCE).empty());
    EXPECT_TRUE(server.received(ClientAudio::msg_base::START_BOUNCE).empty());

    prepareBounce("Long", 1);
    EXPECT_EQ(tab().durationValueLabel.getText(), "00:01:03");
    EXPECT_EQ(tab().costValueLabel.getText(), "1.75 cr") << "63 s at 100 an hour";
    tab().autoClearToggle.triggerClick(); // off: the rack stays after this bounce
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! tab().autoClearToggle.getToggleState(); }, 5000));
    EXPECT_EQ(session().getUserSettings().getValue("autoClearRackOnBounce"), "no");
    tab().bounceButton.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([] { return edtest::openDialog("Insufficient Credits") != nullptr; }, 5000));
    EXPECT_EQ(edtest::openDialog("Reservation Conflict"), nullptr);
    edtest::openDialog("Insufficient Credits")->getButton(1)->triggerClick(); // "Cancel"
    pwtest::runLoopFor(500);
    EXPECT_TRUE(server.received(ClientAudio::msg_base::START_FILE_SET_BOUNCE).empty());
    EXPECT_FALSE(tab().awaitingCompletion);

    // Another account's reservation in a minute on a unit of the rack, once the server's
    // status has brought it.
    server.addReservation(1003, juce::Time::currentTimeMillis() + 60000, now + 2 * hour, "other@example.com");
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const juce::ScopedLock sl(session().mapLock);
        const auto unit = session().getEquip(3);
        return unit != nullptr && unit->secondsUntilOthersReservation("bounce@example.com") < 86400;
    }, waitMs));
    editor->getEquipTab().handleMenuResult(RackModel::equipBase + 3, 1);
    ASSERT_EQ(editor->getEquipTab().getNumSlots(), 3);
    server.bounces().setSettings({ rackGain, 200.0, 10 });
    tab().bounceButton.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([] { return edtest::openDialog("Reservation Conflict") != nullptr; }, 5000));
    EXPECT_EQ(edtest::openDialog("Insufficient Credits"), nullptr) << "one question";
    auto* question = edtest::openDialog("Reservation Conflict");
    EXPECT_EQ(question->getButton(0)->getButtonText(), "Continue");
    question->getButton(0)->triggerClick();
    ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::START_FILE_SET_BOUNCE, 1, 10000));
    const auto start =
        server.received(ClientAudio::msg_base::START_FILE_SET_BOUNCE).front().message->start_file_set_bounce();
    EXPECT_EQ(start.file_set_dir(), "Long");
    EXPECT_EQ(start.sample_rate(), 48000);
    EXPECT_EQ(start.bits_per_sample(), 24);
    EXPECT_EQ(start.num_channels(), 2);
    EXPECT_EQ(start.tail_secs(), 2);
    EXPECT_EQ(start.file_type(), 1);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session().getBounceCompletions() == 1 && tab().bounceActive == 0; },
                                     waitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle() && localFiles().contains("Long/Long.wav"); }, waitMs));
    EXPECT_EQ(editor->getEquipTab().getNumSlots(), 3) << "the rack is emptied only when asked to";
    EXPECT_TRUE(server.bounces().problems().isEmpty()) << server.bounces().problems().joinIntoString("\n");
}

// A stereo file dropped onto the SOURCE tab's first lane (it takes lanes 1 and 2): the
// BOUNCE tab switches its source to the lanes and its format to Stereo, the server plays
// them in one pass, and the result, directly in "Bounces", comes down into the download
// folder itself.
TEST_F(BounceFixture, TheLoadedFilesBounceInOnePassIntoTheDownloadFolder)
{
    ASSERT_TRUE(logIn()) << session().getStatusText();
    const auto local = scratch.getChildFile("local/Mix.wav");
    const pwtest::StreamSpec spec { 2, 16, false, 48000, 30000 };
    ASSERT_TRUE(pwtest::writeAudioFile(local, spec, pwtest::makeSamples(spec, 3)));
    files().queueUpload(local.getFullPathName(), "Mix.wav");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle() && files().getEntry("Mix.wav").isValid(); }, waitMs));
    fillRack();
    server.bounces().setSettings({ rackGain, 4.0, 20 });

    editor->getTabs().setCurrentTabIndex(editor->findTab("BOUNCE"));
    edtest::typeInto(tab().downloadFolderLabel, downloads.getFullPathName());
    tab().monoButton.triggerClick();
    tab().extendBox.setSelectedId(1, juce::sendNotificationSync); // "0 Secs"
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().monoButton.getToggleState(); }, 5000));

    // The file dropped from the server tree onto lane 1 of the SOURCE tab: a stereo
    // file takes lanes 1 and 2 and the tab sends the channels' configuration.
    editor->getSourceComp().dropOnLane(0, "Mix.wav");
    ASSERT_TRUE(session().channelHasFile[1].load());

    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        return tab().sourceBox.getText() == "Loaded file(s)" && tab().stereoButton.getToggleState()
               && tab().durationValueLabel.getText() == "00:00:00";
    }, waitMs)) << "a new lane file picks the lanes, two lanes make it stereo: " << tab().sourceBox.getText()
                 << ", stereo " << tab().stereoButton.getToggleState() << ", " << tab().durationValueLabel.getText()
                 << ", " << tab().fileSetModel.files.size();
    ASSERT_EQ(tab().fileSetModel.files.size(), 1u);

    ASSERT_NO_FATAL_FAILURE(bounceOnePass());
    EXPECT_EQ(localFiles(), juce::StringArray({ "Mix bounce.wav" }));
    expectBounced(local, downloads.getChildFile("Mix bounce.wav"), 0);
    EXPECT_TRUE(server.bounces().problems().isEmpty()) << server.bounces().problems().joinIntoString("\n");
}

// Three mono files on lanes 1 to 3, the first muted and the second at -6 dB on the SOURCE
// tab, bounced in stereo: the server holds the lanes' gains before the start, and the
// result's left channel is the third file alone (lane 3 folds onto it), its right channel
// the second at half its level through the rack's gain.
TEST_F(BounceFixture, AMutedLaneAndOneTurnedDownBounceAsTheServerHeardThem)
{
    ASSERT_TRUE(logIn()) << session().getStatusText();
    const char* names[] = { "A.wav", "B.wav", "C.wav" };
    const pwtest::StreamSpec spec { 1, 16, false, 48000, 20000 };
    unsigned seed = 11;
    for (const auto* name : names)
    {
        const auto local = scratch.getChildFile("local").getChildFile(name);
        ASSERT_TRUE(pwtest::writeAudioFile(local, spec, pwtest::makeSamples(spec, seed++)));
        files().queueUpload(local.getFullPathName(), name);
    }
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        return idle() && files().getEntry("A.wav").isValid() && files().getEntry("B.wav").isValid()
               && files().getEntry("C.wav").isValid();
    }, waitMs));
    fillRack();
    server.bounces().setSettings({ rackGain, 4.0, 20 });

    editor->getTabs().setCurrentTabIndex(editor->findTab("BOUNCE"));
    edtest::typeInto(tab().downloadFolderLabel, downloads.getFullPathName());
    tab().extendBox.setSelectedId(1, juce::sendNotificationSync); // "0 Secs"

    auto& lanes = editor->getSourceComp();
    for (int lane = 0; lane < 3; ++lane)
        lanes.dropOnLane(lane, names[lane]);
    lanes.laneComps[0]->muted = true;
    lanes.onLaneMuteChanged(0);
    lanes.laneComps[1]->setGainDb(-6.0f);
    lanes.onLaneGainChanged(1);
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto g = server.lanes().gains();
        return g.size() == 16 && g[0] == 0.0f && std::abs(g[1] - 0.501187f) < 1.0e-4f && g[2] == 1.0f;
    }, waitMs)) << "the lanes' gains reach the server";
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        return tab().sourceBox.getText() == "Loaded file(s)" && tab().durationValueLabel.getText() == "00:00:00";
    }, waitMs)) << tab().sourceBox.getText() << ", " << tab().durationValueLabel.getText();
    tab().stereoButton.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().stereoButton.getToggleState(); }, 5000));

    ASSERT_NO_FATAL_FAILURE(bounceOnePass());
    ASSERT_EQ(localFiles(), juce::StringArray({ "A bounce.wav" }));

    const auto b = pwtest::readAudioFile(scratch.getChildFile("local/B.wav"));
    const auto c = pwtest::readAudioFile(scratch.getChildFile("local/C.wav"));
    const auto out = pwtest::readAudioFile(downloads.getChildFile("A bounce.wav"));
    ASSERT_TRUE(b.opened && c.opened && out.opened);
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.bits, 24);
    ASSERT_EQ(out.length, spec.frames);
    const double down = (double) server.lanes().gains()[1];
    int wrongLeft = 0, wrongRight = 0;
    for (juce::int64 i = 0; i < out.length; ++i)
    {
        // Words read left-justified: a 16-bit word is shifted by 16, a 24-bit one by 8.
        const int left = (int) ((float) c.data[0][(size_t) i] * rackGain);
        const auto right = std::llround((double) (b.data[0][(size_t) i] >> 16) * 256.0 * rackGain * down) * 256;
        wrongLeft += out.data[0][(size_t) i] != left ? 1 : 0;
        wrongRight += std::abs(out.data[1][(size_t) i] - right) > 256 ? 1 : 0;
    }
    EXPECT_EQ(wrongLeft, 0) << "the muted lane is not in the result";
    EXPECT_EQ(wrongRight, 0) << "the lane at -6 dB";
    EXPECT_TRUE(server.bounces().problems().isEmpty()) << server.bounces().problems().joinIntoString("\n");
}
