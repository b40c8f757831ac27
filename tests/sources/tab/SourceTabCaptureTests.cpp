// The SOURCE tab end to end against the fake audio server, with the built Tapwell.vst3
// as a companion track in the same host: two server files and the companion put on
// lanes through the file tree and the TRACKS list (Alt double-clicks), the server told
// what each channel plays; everything live armed and captured while the DAW plays; the
// captured takes confirmed on the server and put on the lanes in place of the live
// routes, the DAW input sample for sample and the companion at its DAW positions; then
// a second capture cancelled while it records leaves no file on the server.
#include "FakeAudioServer.h"
#include "MyLookAndFeel.h"
#include "PlayingHost.h"
#include "TabTestSupport.h"
#include "TapwellPlugin.h"
#include "UserSettings.h"
#include "ViewTestSupport.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int waitMs = 30000;

// The DAW input says its own timeline position: a ramp per channel, exact in floats.
float dawSample(int channel, juce::int64 t)
{
    return (float) ((double) (t % 100000) / 200000.0) * (channel == 0 ? 1.0f : -1.0f);
}

// The companion's track: 0.25 + t / 2^23, negated on the right channel.
constexpr double step = 1.0 / 8388608.0;
float tapSample(int channel, juce::int64 t)
{
    return (float) ((channel == 0 ? 1.0 : -1.0) * (0.25 + (double) t * step));
}

using pwtest::freeLocalPort;

pwtest::FakeFileStore::Audio monoFile(int frames)
{
    pwtest::FakeFileStore::Audio a;
    a.channels = 1;
    a.bits = 24;
    a.sampleRate = 48000;
    for (int i = 0; i < frames; ++i)
        a.words.push_back((int32_t) (std::sin(i * 0.01) * 4000000.0));
    return a;
}

float floatAt(const pwtest::FakeFileStore::Audio& a, juce::int64 frame, int channel)
{
    float v;
    std::memcpy(&v, &a.words[(size_t) (frame * a.channels + channel)], sizeof(v));
    return v;
}

juce::String noneFrom(int lane)
{
    juce::StringArray out;
    for (int i = lane; i < 16; ++i)
        out.add("NONE");
    return out.joinIntoString(" ");
}

TEST(SourceTabCapture, FilesAndACompanionOnLanesCapturedToTheServerAndLoadedBack)
{
#ifndef TAPWELL_VST3_BUNDLE
    GTEST_SKIP() << "Tapwell's VST3 is not built";
#else
    const int companionPort = freeLocalPort();
    ASSERT_GT(companionPort, 0);
    setenv("PATCHWELL_COMPANION_PORT", juce::String(companionPort).toRawUTF8(), 1);
    {
        UserSettings settings;
        settings.setValue("delaySize", 2); // 340 ms
        settings.setValue("format", 2);    // FLAC, 24 bits, 48 kHz
        settings.setValue("rtdDelayMs", 40);
        settings.setValue("connDelayMs", 6);
    }

    pwtest::FakeAudioServer server;
    server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                    pwtest::FakeAudioServer::demoServerName());
    server.files().setListOnGrant(true);
    ASSERT_TRUE(server.files().addFile("Kick.wav", monoFile(24000)));
    ASSERT_TRUE(server.files().addFile("Snare.wav", monoFile(36000)));
    ASSERT_TRUE(server.start());

    MainProcessor patchwell;
    auto& session = patchwell.getSession();
    auto& sources = *session.getAudioSourceMgr();
    ASSERT_TRUE(sources.startListening()); // as the editor does in a plug-in build

    juce::VST3PluginFormat format;
    auto tap = pwtest::loadTapwell(format, rate, blockSize);
    ASSERT_NE(tap, nullptr);
    tap->enableAllBuses();
    tap->prepareToPlay(rate, blockSize);
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto all = sources.getSources();
        return all.size() == 1 && all[0].numChannels == 2;
    }, 20000));
    const auto tapName = sources.getSources()[0].name;

    patchwell.prepareToPlay(rate, blockSize);
    ASSERT_TRUE(session.connectToSocket("127.0.0.1", server.port(), 5000));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.connectionState.load() == 2 && session.getCFSMgr()->getTree().isValid(); },
                                     waitMs));

    SourceComp tab(session);
    tab.setSize(1280, 849);
    const auto tick = [&] {
        tab.timerTick(1);
        tab.timerTick(2);
    };
    const auto tickUntil = [&](const std::function<bool()>& done) {
        return pwtest::runLoopUntil([&] {
            tick();
            return done();
        }, waitMs);
    };

    const int tapChannels = juce::jmax(tap->getTotalNumInputChannels(), tap->getTotalNumOutputChannels());
    pwtest::PlayingHost host({ { tap.get(), tapSample, tapChannels }, { &patchwell, dawSample, 2 } }, rate, blockSize);
    host.head.time = 96000;

    // Two files onto the first free lanes, then the companion onto the next free pair:
    // Alt double-clicks in the file tree and the TRACKS list.
    auto& view = tab.fileTree.view;
    ASSERT_TRUE(tickUntil([&] { return viewtest::findRow(view, "Kick.wav") && viewtest::findRow(view, "Snare.wav"); }));
    viewtest::findRow(view, "Kick.wav")->itemDoubleClicked(viewtest::doubleClick(view, juce::ModifierKeys::altModifier));
    viewtest::findRow(view, "Snare.wav")->itemDoubleClicked(viewtest::doubleClick(view, juce::ModifierKeys::altModifier));
    ASSERT_TRUE(tickUntil([&] { return tab.sourceList.rows.size() == 2; }));
    tab.sourceList.listBoxItemDoubleClicked(
        1, viewtest::mouseEvent(tab.sourceList, {}, juce::ModifierKeys::altModifier, {}, 2));
    EXPECT_EQ(juce::String("DAW:0 DAW:1 FILE:Kick.wav FILE:Snare.wav DAW:4 DAW:5 ") + noneFrom(6),
              [&] {
                  tickUntil([&] { return server.lanes().describe().contains("DAW:4 DAW:5"); });
                  return server.lanes().describe();
              }());
    EXPECT_EQ(std::vector<float>(16, 1.0f), server.lanes().gains());
    ASSERT_TRUE(tab.playhead.isVisible()); // the files' time range: 750 ms of the longer one
    EXPECT_EQ(750.0, tab.playhead.lengthMs);

    // Arm everything live and capture it.
    tab.armAllButton.triggerClick();
    ASSERT_TRUE(tickUntil([&] { return tab.laneComps[0]->armed && tab.laneComps[5]->armed; }));
    EXPECT_FALSE(tab.laneComps[2]->armed); // a file lane has nothing to arm
    tab.captureButton.triggerClick();
    ASSERT_TRUE(tickUntil([&] { return session.isCapturing(); }));
    const auto captures = session.getCaptures();
    ASSERT_EQ(2u, captures.size());
    const auto dawPath = captures.at("DAW")->getServerPath();
    const auto tapPath = captures.at(tapName)->getServerPath();
    EXPECT_TRUE(dawPath.startsWith("CAP-") && dawPath.endsWith("/DAW.wav")) << dawPath;
    EXPECT_EQ(dawPath.upToLastOccurrenceOf("/", true, false) + AudioSourceMgr::pathComponentFor(tapName) + ".wav", tapPath);
    EXPECT_EQ(juce::String("Start playback to begin... (2 sources)"), tab.captureStatusLabel.getText());
    EXPECT_EQ(juce::String("Cancel"), tab.captureButton.getButtonText());

    // Three seconds of the DAW playing.
    host.play();
    ASSERT_TRUE(tickUntil([&] { return tab.captureStatusLabel.getText() == "Stop playback to finish... (2 sources)"; }));
    ASSERT_TRUE(host.playUntil(96000 + 3 * 48000, waitMs));
    host.stop();

    // Confirmed on the server and put on the lanes where the sources were.
    ASSERT_TRUE(tickUntil([&] {
        return ! session.isCapturing() && tab.captureLoads.empty() && tab.laneComps[0]->filePath == dawPath
               && tab.laneComps[4]->filePath == tapPath;
    })) << tab.captureStatusLabel.getText() << " / " << server.files().problems().joinIntoString("\n");
    EXPECT_TRUE(session.getFinishedCaptures().empty());
    ASSERT_TRUE(tickUntil([&] { return ! tab.captureStatusLabel.isVisible(); }));
    EXPECT_EQ(juce::String("Upload..."), tab.captureButton.getButtonText());
    EXPECT_EQ(juce::String(), [&] {
        juce::StringArray armed;
        for (auto& lane : tab.laneComps)
            if (lane->armed)
                armed.add(juce::String(lane->laneNumber));
        return armed.joinIntoString(",");
    }());
    const auto captured = "FILE:" + dawPath + " FILE:" + dawPath + " FILE:Kick.wav FILE:Snare.wav FILE:" + tapPath
                          + " FILE:" + tapPath + " " + noneFrom(6);
    EXPECT_TRUE(tickUntil([&] { return server.lanes().describe() == captured; })) << server.lanes().describe();

    // The DAW file holds every sample the DAW input played, from its own position.
    const auto dawFile = server.files().file(dawPath);
    ASSERT_TRUE(dawFile.has_value());
    ASSERT_TRUE(dawFile->isFloat);
    // It starts where the first playing block lay, also when the session skipped that
    // block while it rebuilt its stream.
    const auto dawStart = server.files().property(dawPath, "start_sample").getLargeIntValue();
    EXPECT_GE(dawStart, 96000);
    EXPECT_LT(dawStart, 96000 + 48000);
    EXPECT_GE(dawFile->frames(), 96000 + 3 * 48000 - dawStart);
    juce::int64 wrong = 0;
    for (juce::int64 f = 0; f < dawFile->frames(); ++f)
        for (int c = 0; c < 2; ++c)
            wrong += floatAt(*dawFile, f, c) != dawSample(c, dawStart + f) ? 1 : 0;
    EXPECT_EQ(0, wrong);

    // The companion's file: each sample at its DAW position, hardly any silence.
    const auto tapFile = server.files().file(tapPath);
    ASSERT_TRUE(tapFile.has_value());
    // The companion's starts with the first block the forwarding pulled: the same one,
    // or a few blocks later when the session skipped the first ones.
    const auto tapStart = server.files().property(tapPath, "start_sample").getLargeIntValue();
    EXPECT_GE(tapStart, dawStart);
    EXPECT_LT(tapStart, dawStart + 48000);
    juce::int64 tagged = 0, misplaced = 0;
    for (juce::int64 f = 0; f < tapFile->frames(); ++f)
        for (int c = 0; c < 2; ++c)
        {
            const float v = floatAt(*tapFile, f, c);
            if (v == 0.0f)
                continue;
            ++tagged;
            misplaced += v != tapSample(c, tapStart + f) ? 1 : 0;
        }
    EXPECT_EQ(0, misplaced);
    EXPECT_GT(tagged, (juce::int64) (2.0 * (double) tapFile->frames() * 0.8));

    tab.resized();
    tick();
    {
        const auto dir = juce::File(juce::SystemStats::getEnvironmentVariable("PW_SCREENSHOT_DIR", pwtest::scratchDir("shots").getFullPathName()));
        dir.createDirectory();
        // Over the editor's background, in the editor's look.
        SharedLookAndFeel look;
        tab.setLookAndFeel(&look.get());
        juce::Image image(juce::Image::ARGB, tab.getWidth(), tab.getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xFF2B2D31));
            tab.paintEntireComponent(g, true);
        }
        tab.setLookAndFeel(nullptr);
        juce::FileOutputStream out(dir.getChildFile("source-tab-captured.png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // A second capture: nothing live is left, so the DAW input goes back onto its lanes
    // and is captured; cancelled while it records, it leaves nothing on the server.
    tab.captureButton.triggerClick();
    ASSERT_TRUE(tickUntil([&] { return session.isCapturing(); }));
    const auto second = session.getCaptures().at("DAW")->getServerPath();
    EXPECT_TRUE(second.startsWith("DAW-") && second.endsWith(".wav")) << second;
    EXPECT_EQ(juce::String("DAW.L"), tab.laneComps[0]->sourceName);
    host.play();
    ASSERT_TRUE(tickUntil([&] { return server.files().listing().contains(second); }));
    host.runBlocks(20);
    tab.captureButton.triggerClick();
    ASSERT_TRUE(tickUntil([&] { return ! session.isCapturing(); }));
    host.runBlocks(20);
    host.stop();
    ASSERT_TRUE(tickUntil([&] { return ! server.files().listing().contains(second); }));
    pwtest::runLoopFor(300);
    EXPECT_FALSE(server.files().listing().contains(second));
    EXPECT_FALSE(server.files().file(second).has_value());
    EXPECT_TRUE(tab.captureLoads.empty());
    EXPECT_FALSE(session.isTransferBusy());

    // The server refused nothing but the delete of the file the cancel had dropped.
    for (const auto& p : server.files().problems())
        EXPECT_EQ("delete refused, no such entry: " + second, p);
    EXPECT_TRUE(server.lanes().problems().isEmpty()) << server.lanes().problems().joinIntoString("\n");
    EXPECT_GT(server.lanes().configsAccepted(), 4);

    tap->releaseResources();
#endif
}
} // namespace
