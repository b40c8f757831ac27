// Uploads from the tab with real local files: where the files of one drop land on the
// lanes, the checks and questions before an upload (unreadable, too many channels,
// 32-bit AIFF, a name the server has), one pending load per server path, the lanes
// that take a file once no transfer is busy, and server files dragged as a group.
#include "TabTestSupport.h"
#include "TestAudioFiles.h"

namespace
{
using tabtest::TabRig;

// A 32-bit integer AIFF file, which the framework reads but does not write: FORM,
// COMM (48 kHz as an 80-bit float), SSND with big-endian samples.
void writeAiff32(const juce::File& f, int channels, int frames)
{
    juce::MemoryOutputStream out;
    const auto chunk = [&](const char* id, juce::uint32 size) {
        out.write(id, 4);
        out.writeIntBigEndian((int) size);
    };
    const juce::uint32 dataBytes = (juce::uint32) (frames * channels * 4);
    chunk("FORM", 4 + 8 + 18 + 8 + 8 + dataBytes);
    out.write("AIFF", 4);
    chunk("COMM", 18);
    out.writeShortBigEndian((short) channels);
    out.writeIntBigEndian(frames);
    out.writeShortBigEndian(32);
    const juce::uint8 rate[10] = { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write(rate, 10);
    chunk("SSND", 8 + dataBytes);
    out.writeIntBigEndian(0);
    out.writeIntBigEndian(0);
    for (int i = 0; i < frames * channels; ++i)
        out.writeIntBigEndian(i * 4096);
    EXPECT_TRUE(f.replaceWithData(out.getData(), out.getDataSize()));
}

juce::File writeFile(const juce::File& dir, const juce::String& name, int channels, int bits = 24)
{
    EXPECT_TRUE(dir.createDirectory());
    const auto f = dir.getChildFile(name);
    if (bits > 24 && f.hasFileExtension("aif"))
    {
        writeAiff32(f, channels, 480);
        return f;
    }
    const pwtest::StreamSpec spec { channels, bits, false, 48000, 480 };
    EXPECT_TRUE(pwtest::writeAudioFile(f, spec, pwtest::makeSamples(spec, 7))) << name;
    return f;
}

// Uploads run one at a time and each ends on its own thread (here, with no server, at
// once: refused), and the batch counters go back to 0 when the last one ends, so they
// say nothing settled while the batch runs. What a drop queued is read once the batch
// has ended: how many uploads the manager started.
int uploadsStartedOnceSettled(tabtest::TabRig& rig, int before)
{
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! rig.files().hasQueuedUploads(); }, 30000));
    const juce::ScopedLock sl(rig.files().getLock());
    return rig.files().nextTransferId - before;
}

int uploadsStartedSoFar(tabtest::TabRig& rig)
{
    const juce::ScopedLock sl(rig.files().getLock());
    return rig.files().nextTransferId;
}

// The pending loads: "serverPath@lane", oldest first.
juce::String loads(SourceComp& tab)
{
    juce::StringArray out;
    for (const auto& l : tab.pendingLoads)
        out.add(l.serverPath + "@" + juce::String(l.lanes.empty() ? -1 : l.lanes.front()));
    return out.joinIntoString(" ");
}

TEST(SourceUploads, WhereTheFilesOfADropLandOnTheLanes)
{
    const auto dir = pwtest::scratchDir("drops");
    for (int i = 1; i <= 9; ++i)
        writeFile(dir, "s" + juce::String(i) + ".wav", 2);
    writeFile(dir, "m1.wav", 1);
    writeFile(dir, "m2.aif", 1);
    writeFile(dir, "quad.wav", 4);
    const auto folder = dir.getChildFile("Take");
    writeFile(folder, "a.wav", 2);
    writeFile(folder, "b.wav", 1);
    writeFile(folder.getChildFile("Sub"), "c.wav", 1);
    auto p = [&](const juce::String& n) { return dir.getChildFile(n).getFullPathName(); };

    struct Case
    {
        const char* what;
        juce::StringArray files;
        int lane;
        juce::String loads;
        int uploads;
        juce::String message;
    };
    const Case cases[] = {
        { "one mono file on lane 5", { p("m1.wav") }, 5, "m1.wav@5", 1, "" },
        { "one stereo file on lane 7 takes 6", { p("s1.wav") }, 7, "s1.wav@6", 1, "" },
        { "on lane 15 it takes 14", { p("s1.wav") }, 15, "s1.wav@14", 1, "" },
        { "three stereo files on lane 3 go to 2, 4 and 6", { p("s1.wav"), p("s2.wav"), p("s3.wav") }, 3,
          "s1.wav@2 s2.wav@4 s3.wav@6", 3, "" },
        { "a mono then a stereo file on lane 0 go to 0 and 2", { p("m1.wav"), p("s1.wav") }, 0, "m1.wav@0 s1.wav@2", 2, "" },
        { "a mono then a stereo file on lane 2 go to 2 and 4 (after something placed, up)", { p("m2.aif"), p("s1.wav") }, 2,
          "m2.aif@2 s1.wav@4", 2, "" },
        { "nine stereo files on lane 0: eight on lanes, the ninth without",
          { p("s1.wav"), p("s2.wav"), p("s3.wav"), p("s4.wav"), p("s5.wav"), p("s6.wav"), p("s7.wav"), p("s8.wav"), p("s9.wav") },
          0, "s1.wav@0 s2.wav@2 s3.wav@4 s4.wav@6 s5.wav@8 s6.wav@10 s7.wav@12 s8.wav@14", 9, "" },
        { "a four-channel file for a lane is refused; the next file takes the lane", { p("quad.wav"), p("m1.wav") }, 4,
          "m1.wav@4", 1, "Unsupported Channel Count" },
        { "alone on a lane it is refused too", { p("quad.wav") }, 4, "", 0, "Unsupported Channel Count" },
        { "dropped into a folder it is uploaded", { p("quad.wav") }, -1, "", 1, "" },
        { "a dropped folder: its own files on lanes, its subfolder's without", { folder.getFullPathName() }, 1,
          "Take/a.wav@0 Take/b.wav@2", 3, "" },
        { "not audio, or not there: skipped without a word", { p("nothing.wav"), dir.getChildFile("x.txt").getFullPathName() },
          0, "", 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TabRig rig;
        rig.seed("");
        auto& tab = rig.tab();
        const int before = uploadsStartedSoFar(rig);
        tab.uploadLocalFiles(c.files, {}, c.lane);
        EXPECT_EQ(c.loads, loads(tab));
        EXPECT_EQ(c.uploads, uploadsStartedOnceSettled(rig, before));
        auto* d = rig.dialog();
        EXPECT_EQ(c.message, d != nullptr ? d->getTitleLabel().getText() : juce::String());
        if (d != nullptr)
            d->dismiss();
        pwtest::runLoopFor(10);
    }
}

TEST(SourceUploads, QuestionsBeforeAnUpload)
{
    const auto dir = pwtest::scratchDir("questions");
    const auto take32 = writeFile(dir, "Take.aif", 2, 32);
    const auto take24 = writeFile(dir, "Keep.aif", 2, 24);
    const auto broken = dir.getChildFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("not audio"));

    TabRig rig;
    rig.seed(tabtest::file("Take.wav", 2));
    auto& tab = rig.tab();

    // Unreadable.
    tab.uploadLocalFiles({ broken.getFullPathName() }, {}, 3);
    auto* d = rig.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(juce::String("Unable to read \"broken.wav\"."), d->getMessageLabel().getText());
    d->dismiss();

    // 32-bit AIFF: uploaded as a WAV name, after the overwrite question since the
    // server holds Take.wav; Cancel there leaves nothing.
    tab.uploadLocalFiles({ take32.getFullPathName() }, {}, 3);
    d = rig.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(juce::String("32-bit AIFF Not Supported"), d->getTitleLabel().getText());
    EXPECT_EQ(juce::String("32-bit AIFF is not supported. Should \"Take.aif\" be uploaded as a 32-bit WAV file (\"Take.wav\")?"),
              d->getMessageLabel().getText());
    EXPECT_EQ(juce::String("Upload WAV"), d->getButton(0)->getButtonText());
    d->getButton(0)->triggerClick();
    d = rig.waitForDialog("Overwrite File");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(juce::String("Are you sure you want to overwrite \"Take.wav\" on the server?"), d->getMessageLabel().getText());
    d->getButton(1)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.dialog() == nullptr; }, 5000));
    EXPECT_EQ(juce::String(), loads(tab));
    EXPECT_EQ(0, rig.files().getBatchCounts().uploadsTotal);

    // Again with Overwrite: the AIFF file goes up under the WAV name, for lanes 2 and 3.
    tab.uploadLocalFiles({ take32.getFullPathName() }, {}, 3);
    rig.waitForDialog("32-bit AIFF Not Supported")->getButton(0)->triggerClick();
    rig.waitForDialog("Overwrite File")->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! tab.pendingLoads.empty(); }, 5000));
    EXPECT_EQ(juce::String("Take.wav@2"), loads(tab));

    // A 24-bit AIFF file keeps its name without a question.
    tab.uploadLocalFiles({ take24.getFullPathName() }, {}, 8);
    EXPECT_EQ(nullptr, rig.dialog());
    EXPECT_EQ(juce::String("Take.wav@2 Keep.aif@8"), loads(tab));

    // The same file for another lane: one load, at the newest lane.
    tab.uploadLocalFiles({ take24.getFullPathName() }, {}, 10);
    EXPECT_EQ(juce::String("Take.wav@2 Keep.aif@10"), loads(tab));

    // While the server lists them as uploading, their lanes show captions; Cancel from
    // the tree forgets the load and the caption goes at the next tick. The uploads
    // queued above end first (with no server, refused): an end arriving after the
    // tree below would clear the entry's state the test just gave it.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! rig.files().hasQueuedUploads(); }, 30000));
    rig.seed(tabtest::file("Take.wav", 2).replace("/>", " state=\"uploading\"/>")
             + tabtest::file("Keep.aif", 2).replace("/>", " state=\"uploading\"/>"));
    tab.processPendingLoads();
    EXPECT_EQ(juce::String("Keep.aif"), tab.laneComps[10]->uploadName);
    tab.onCancelUpload("Keep.aif");
    EXPECT_FALSE(loads(tab).contains("Keep.aif"));
    tab.processPendingLoads();
    EXPECT_EQ(juce::String(), tab.laneComps[10]->uploadName);
    EXPECT_TRUE(tab.laneComps[10]->filePath.isEmpty());
}

TEST(SourceUploads, AFinishedUploadGoesOntoItsLaneOnceNothingIsBusy)
{
    TabRig rig;
    rig.seed(tabtest::file("done.wav", 2) + tabtest::file("busy.wav", 1).replace("/>", " state=\"uploading\"/>")
             + tabtest::file("bad.wav", 1).replace("/>", " state=\"failed\"/>"));
    auto& tab = rig.tab();
    tab.pendingLoads = { { {}, "done.wav", { 5 }, false }, { {}, "busy.wav", { 8 }, false }, { {}, "bad.wav", { 9 }, false },
                         { {}, "gone.wav", { 10 }, false } };
    ASSERT_FALSE(rig.session().isTransferBusy());
    tab.processPendingLoads();
    EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R 4=done.wav/0 5=done.wav/1"), rig.lanes());
    EXPECT_EQ(juce::String("busy.wav@8"), loads(tab));
    EXPECT_EQ(juce::String("busy.wav"), tab.laneComps[8]->uploadName);
}

TEST(SourceUploads, AFailedUploadSaysWhyOnItsLaneAndInTheFilesCaption)
{
    // No server: the link refuses the upload's start. Its lane stops waiting for it and
    // shows why, and so does the FILES caption, where the batch count was.
    const auto dir = pwtest::scratchDir("failed-upload");
    const auto mono = writeFile(dir, "m1.wav", 1);
    TabRig rig;
    rig.seed("");
    auto& tab = rig.tab();
    tab.uploadLocalFiles({ mono.getFullPathName() }, {}, 5);
    ASSERT_EQ(juce::String("m1.wav@5"), loads(tab));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! rig.files().hasQueuedUploads(); }, 30000));

    tab.timerTick(1);
    const juce::String why = "Upload of \"m1.wav\" failed: start refused";
    EXPECT_EQ(juce::String(), loads(tab));
    EXPECT_EQ(juce::String(), tab.laneComps[5]->uploadName);
    EXPECT_EQ(why, tab.laneComps[5]->uploadProblem);
    EXPECT_TRUE(tab.filesCaptionLabel.isVisible());
    EXPECT_EQ(why, tab.filesCaptionLabel.getText());
    EXPECT_TRUE(tab.laneComps[5]->filePath.isEmpty());

    // Told once: a later tick shows nothing new, and a new upload onto the lane takes
    // its place.
    tab.timerTick(1);
    EXPECT_EQ(why, tab.laneComps[5]->uploadProblem);
    rig.seed(tabtest::file("m1.wav", 1).replace("/>", " state=\"uploading\"/>"));
    tab.pendingLoads.push_back({ {}, "m1.wav", { 5 }, false });
    tab.timerTick(1);
    EXPECT_EQ(juce::String("m1.wav"), tab.laneComps[5]->uploadName);
    tab.timerTick(1);
    EXPECT_EQ(juce::String(), tab.laneComps[5]->uploadProblem);
}

TEST(SourceUploads, ServerFilesDraggedAsAGroupFillLanesUntilOneDoesNotFit)
{
    TabRig rig;
    rig.seed(tabtest::file("s1.wav", 2) + tabtest::file("m1.wav", 1) + tabtest::file("q.wav", 4) + tabtest::file("s2.wav", 2));
    auto& tab = rig.tab();
    tab.laneComps[12]->onUrisDropped(12, { "s1.wav", "q.wav", "missing.wav", "m1.wav", "s2.wav" });
    EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R 12=s1.wav/0 13=s1.wav/1 14=m1.wav/0"), rig.lanes());

    TabRig other;
    other.seed(tabtest::file("s1.wav", 2) + tabtest::file("m1.wav", 1));
    other.tab().loadServerFilesOntoLanes(3, { "s1.wav", "m1.wav" });
    EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R 2=s1.wav/0 3=s1.wav/1 4=m1.wav/0"), other.lanes());
}
} // namespace
