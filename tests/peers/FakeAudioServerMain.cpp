// fake_audio_server: runs the fake audio server on loopback until killed.
//
//   fake_audio_server [--port N] [--units FILE] [--refuse TEXT] [--status-ms N] [--queue-ms N]
//                     [--meters-ms N] [--link-ms N] [--bounce-speed X] [--no-demo-files]
//                     [--factory-presets FILE]
//
// Without --units it offers one unit of every equipment type and a second UA_1176, the
// two UA_1176 a dual-mono pair. --factory-presets writes FILE, a factory presets.xml for
// the served rack's server name whose "DualMono" element offers each pair of units of one
// model (FakeAudioServer::factoryPresets), before the port is printed.
// Prints the bound port on the first line of standard output. The program keeps the
// rack a client configured for its next connection and reports the rack's links every
// --link-ms (default 100, 0: off) while a client streams, each unit lowering its right
// channel by 0.6 dB, which a server balance trims away. Each SET_CONTROL, CONTROLS and
// MIDI_CMD (its bytes in hex) it receives is printed as one line on standard error, and
// so is each one its units refuse ("refused CONTROLS equip 99: unknown unit"): a
// CONTROLS for a unit it does not offer, an index beyond the unit's controls or a
// repeated one, a device message the unit does not take. Every unit offers the meters
// its type reads, with moving readings (--meters-ms); the TELE_M15 unit's transport
// (controls 0 Wind, 1 Rec/Play, 2 Stop) runs a tape whose position and state it
// reports. Bounces render at --bounce-speed
// times real time (default 2) through a gain of 0.5; the store starts with a file set,
// "File Sets/Demo Set", of two eight-second files (not with --no-demo-files).
#include "FakeAudioServer.h"
#include "FakeAudioServerMeters.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

namespace
{
std::atomic<bool> quit { false };

void onSignal(int)
{
    quit = true;
}

int usage()
{
    std::fprintf(stderr, "usage: fake_audio_server [--port N] [--units FILE] [--refuse TEXT] [--status-ms N] [--queue-ms N]\n"
                         "                         [--meters-ms N] [--link-ms N] [--bounce-speed X] [--no-demo-files]\n"
                         "                         [--factory-presets FILE]\n"
                         "  without --units the server offers one unit of every equipment type and a second UA_1176;\n"
                         "  --factory-presets: writes a factory presets.xml offering the rack's dual-mono pairs\n"
                         "  --meters-ms: moving meter readings for the rack's units every N ms (default 100, 0: none)\n"
                         "  --link-ms: link reports of the rack while a client streams every N ms (default 100, 0: none)\n"
                         "  --bounce-speed: bounces render at X times real time (default 2)\n"
                         "  --no-demo-files: the file store starts empty, without the demo file set\n");
    return 2;
}
}

// Eight seconds of 24-bit stereo at 48 kHz: a falling tone with a beat, or a slow chord.
pwtest::FakeFileStore::Audio demoFile(bool drums)
{
    pwtest::FakeFileStore::Audio a;
    a.channels = 2;
    a.bits = 24;
    a.sampleRate = 48000;
    const int frames = 8 * a.sampleRate;
    a.words.reserve((size_t) frames * 2);
    for (int f = 0; f < frames; ++f)
    {
        const double t = (double) f / a.sampleRate;
        double v;
        if (drums)
        {
            const double beat = std::fmod(t, 0.5);
            v = std::sin(2.0 * juce::MathConstants<double>::pi * (60.0 + 120.0 * std::exp(-beat * 20.0)) * beat)
                * std::exp(-beat * 8.0);
        }
        else
        {
            v = 0.3 * (std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                       + std::sin(2.0 * juce::MathConstants<double>::pi * 138.6 * t)
                       + std::sin(2.0 * juce::MathConstants<double>::pi * 164.8 * t));
        }
        const auto word = (int32_t) std::lround(juce::jlimit(-1.0, 1.0, v * 0.7) * 8388607.0);
        a.words.push_back(word);
        a.words.push_back(word);
    }
    return a;
}

int main(int argc, char** argv)
{
    int port = 0, metersMs = 100;
    bool demoFiles = true;
    juce::String presetsPath;
    pwtest::FakeBounce::Settings bounce;
    bounce.speed = 2.0;
    pwtest::FakeAudioServer server;
    server.setGrant(pwtest::FakeAudioServer::demoRack(), pwtest::FakeAudioServer::fullRackChains(),
                    pwtest::FakeAudioServer::demoServerName());
    server.setRememberRack(true);
    pwtest::FakeAudioServer::LinkReports links;
    links.periodMs = 100;
    links.imbalanceDb = 0.6f;
    pwtest::FakeAudioServer::BalanceBehaviour balance;
    balance.resultDelayMs = 1500;
    balance.left = -0.3f;
    balance.right = 0.3f;
    server.setBalanceBehaviour(balance);
    server.files().setListOnGrant(true); // a client sees its files as soon as it is granted

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
            return usage();
        if (arg == "--no-demo-files")
        {
            demoFiles = false;
            continue;
        }
        if (! hasValue)
            return usage();

        const juce::String value(argv[++i]);
        if (arg == "--port")
        {
            port = value.getIntValue();
            if (port < 0 || port > 65535 || ! value.containsOnly("0123456789"))
                return usage();
        }
        else if (arg == "--units")
        {
            juce::String error;
            if (! server.loadRackFile(juce::File::getCurrentWorkingDirectory().getChildFile(value), error))
            {
                std::fprintf(stderr, "fake_audio_server: %s\n", error.toRawUTF8());
                return 1;
            }
        }
        else if (arg == "--factory-presets")
            presetsPath = value;
        else if (arg == "--refuse")
            server.setRefusal(value);
        else if (arg == "--status-ms")
            server.setStatusPeriodMs(value.getIntValue());
        else if (arg == "--queue-ms")
            server.setQueuePeriodMs(value.getIntValue());
        else if (arg == "--meters-ms")
        {
            metersMs = value.getIntValue();
            if (metersMs < 0 || ! value.containsOnly("0123456789"))
                return usage();
        }
        else if (arg == "--link-ms")
            links.periodMs = juce::jmax(0, value.getIntValue());
        else if (arg == "--bounce-speed")
        {
            bounce.speed = value.getDoubleValue();
            if (! (bounce.speed > 0.0))
                return usage();
        }
        else
            return usage();
    }

    if (presetsPath.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(presetsPath);
        const auto presets = pwtest::FakeAudioServer::factoryPresets(server.grantedUnits(), server.grantedServerName());
        if (! file.getParentDirectory().createDirectory() || ! presets->writeTo(file))
        {
            std::fprintf(stderr, "fake_audio_server: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    server.setLinkReports(links);
    server.bounces().setSettings(bounce);
    if (demoFiles)
    {
        auto& files = server.files();
        files.addFolder("File Sets");
        files.addFolder("File Sets/Demo Set");
        files.addFile("File Sets/Demo Set/Drums.wav", demoFile(true));
        files.addFile("File Sets/Demo Set/Chords.wav", demoFile(false));
    }
    if (! server.start(port))
    {
        std::fprintf(stderr, "fake_audio_server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }

    server.setControlLog([](const juce::String& line) {
        std::fprintf(stderr, "%s\n", line.toRawUTF8());
        std::fflush(stderr);
    });

    std::unique_ptr<pwtest::MeterSweep> sweep;
    if (metersMs > 0)
    {
        sweep = std::make_unique<pwtest::MeterSweep>(server, metersMs);
        server.setHandler(ClientAudio::msg_base::CONFIGURE,
                          [&server, s = sweep.get()](pwtest::FakeAudioServer::Connection& c, const pwtest::ReceivedMessage& m) {
                              s->configured(m.message->configure());
                              server.replyByDefault(c, m);
                          });
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("%d\n", server.port());
    std::fflush(stdout);

    while (! quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    server.stop();
    sweep.reset();
    return 0;
}
