#pragma once
// The fake audio server's bounce: START_BOUNCE (the files the client's channels play,
// in one pass) and START_FILE_SET_BOUNCE (each file of "File Sets/<set>" in turn),
// rendered through the fake rack, a fixed gain, into new files of "Bounces", and
// CANCEL_BOUNCE. It checks a request as a real server must before it renders: known
// settings (44100/48000/88200/96000 Hz, 16/24/32 bits, 1 or 2 channels, 0/2/4/8 s of
// tail, WAV or AIF), one bounce at a time per connection, a rack holding a unit,
// source files that exist and are idle, and the 75-minute limit (a set bounces the
// files that fit, in order, like the client's list). A refused request gets an
// ERROR_MESSAGE and, unless a bounce of that connection still runs, the COMPLETE_BOUNCE
// that ends it.
//
// While it renders, the result is listed with the state "bouncing" and a rising
// "progress" (AUDIO_FILE_PROPERTY); a set's next file starts in the same listing that
// shows the last one done, so the client never sees a gap. Each finished file is stored
// and listed with its peaks; COMPLETE_BOUNCE follows the last, or a cancel, which drops
// the file being rendered and keeps the finished ones. Rendering takes the result's
// duration divided by the speed.
//
// The fake rack: result channel c is the sum of the source channels whose index mod the
// result's channel count is c (a mono set file feeds every result channel), each through
// the gain of its server channel (the CHANNEL_GAINS the connection sent last, as the real
// server plays its lanes: 1 for each before any, and for a set's files, which play on no
// lane), times the rack's gain; other rates are reached by linear interpolation, the tail is silence, integer
// results are rounded to the bit depth and clipped, 32-bit results are floats.
//
// Thread-safe: the connections' readers call it; each bounce runs on a thread of its own.
#include "FakeFileStore.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pwtest
{
class FakeBounce
{
public:
    using Send = FakeFileStore::Send;
    using Audio = FakeFileStore::Audio;

    struct Settings
    {
        float gain = 0.5f;
        double speed = 4.0; // times real time
        int stepMs = 100;   // between progress reports
    };

    // One source channel of a pass: a channel of a stored file, fed to a server channel
    // at that channel's gain.
    struct Input
    {
        const Audio* audio = nullptr;
        int channel = 0;
        int serverChannel = 0;
        float gain = 1.0f;
    };

    explicit FakeBounce(FakeFileStore& store);
    ~FakeBounce();

    void setSettings(const Settings& s);
    Settings settings() const;

    // START_BOUNCE, START_FILE_SET_BOUNCE or CANCEL_BOUNCE from one connection.
    // channelFiles: the file each of the 16 server channels plays ("" for none);
    // channelGains: their linear gains (empty before any CHANNEL_GAINS: all 1);
    // rackHasUnit: the connection's configured rack holds a unit.
    void handle(int connection, const ClientAudio::msg_base& message, const std::vector<juce::String>& channelFiles,
                const std::vector<float>& channelGains, bool rackHasUnit, Send send);
    // The connection is gone: its bounce stops and its unfinished file goes.
    void connectionClosed(int connection);

    bool isRunning(int connection) const;
    juce::StringArray problems() const;
    int completionsSent() const { return completions.load(); }

    // The fake rack's result of one pass (see above).
    static Audio render(const std::vector<Input>& inputs, int sampleRate, int bits, int channels, int tailSecs,
                        float gain);

private:
    struct Job
    {
        juce::String folder, stem, extension;
        Audio result;
    };
    struct Run
    {
        int connection = 0;
        std::vector<Job> jobs;
        Send send;
        std::atomic<bool> cancelled { false }, closed { false };
        std::mutex waitLock;
        std::condition_variable wake;
        std::thread thread;
    };

    void refuse(int connection, const juce::String& why, bool endIt, const Send& send);
    void run(Run& r);
    void stopRun(int connection, bool closed);
    void reapFinished();

    FakeFileStore& store;
    mutable std::mutex lock;
    Settings current;
    std::map<int, std::unique_ptr<Run>> runs;      // running, by connection
    std::vector<std::unique_ptr<Run>> finished;     // ended, their threads still to join
    juce::StringArray problemLines;
    std::atomic<int> completions { 0 };
};
} // namespace pwtest
