#pragma once
// What the fake audio server's sixteen channels play, as the client's source tab sets
// them: CHANNEL_CONFIG (each channel's source), CHANNEL_GAINS and SET_LOOP, checked as a
// real server must before it plays anything (sixteen entries, a FILE channel naming a
// stored file, a DAW channel streamed on its own index, gains that are factors, a loop
// that is -1, -1 or a forward range). Thread-safe; the connections' readers call it.
#include "ClientAudioIntf.pb.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

namespace pwtest
{
class FakeLaneState
{
public:
    // Whether a server path names a stored file that can be played now.
    using FileCheck = std::function<bool(const juce::String&)>;
    explicit FakeLaneState(FileCheck isPlayable);

    // Ids 60, 63 and 69; false for any other id.
    bool handle(int connection, const ClientAudio::msg_base& message);

    struct Channel
    {
        int type = ClientAudio::msg_channel_source::NONE;
        int streamChannel = 0;
        juce::String file;
    };

    // The newest accepted state (a refused message changes nothing).
    std::vector<Channel> channels() const;
    std::vector<float> gains() const;
    std::pair<double, double> loop() const;
    // "FILE:a.wav DAW:4 NONE ..." for the sixteen channels, empty before any config.
    juce::String describe() const;
    int configsAccepted() const;
    // SET_LOOP messages taken over (-1, -1 included).
    int loopsAccepted() const;
    juce::StringArray problems() const;

private:
    void problem(const juce::String& text);

    FileCheck playable;
    mutable std::mutex lock;
    std::vector<Channel> current;
    std::vector<float> currentGains;
    std::pair<double, double> currentLoop { -1.0, -1.0 };
    int accepted = 0;
    int loopsTaken = 0;
    juce::StringArray problemLines;
};
} // namespace pwtest
