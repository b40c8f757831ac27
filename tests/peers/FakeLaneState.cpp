/*
 * Checks the three channel messages and keeps the newest accepted state for tests to read back.
 * handle() builds and checks each new state in local variables, and takes the lock only to swap it
 * in, so a refused message leaves the old state whole and adds a problem line instead. The getters
 * return copies made under the same lock. That lock is not recursive, so no code that holds it may
 * call problem() or a getter.
 */
#include "FakeLaneState.h"

#include <cmath>

namespace pwtest
{
using msg_base = ClientAudio::msg_base;
using Source = ClientAudio::msg_channel_source;

// An empty check is allowed; every FILE channel is then refused.
FakeLaneState::FakeLaneState(FileCheck isPlayable) : playable(std::move(isPlayable)) {}

// The result tells whether the id belongs here, not whether the message was accepted: a refused
// message also gives true, and its refusal shows only in problems().
bool FakeLaneState::handle(int, const msg_base& m)
{
    switch (m.id())
    {
        case msg_base::CHANNEL_CONFIG:
        {
            const auto& config = m.channel_config();
            if (config.channels_size() != 16)
            {
                problem("channel config refused, " + juce::String(config.channels_size()) + " channels");
                return true;
            }
            // Collects all sixteen channels before anything is stored. A fault on channel 15 must
            // not leave the first fifteen changed.
            std::vector<Channel> fresh;
            for (int i = 0; i < 16; ++i)
            {
                const auto& s = config.channels(i);
                Channel c { (int) s.type(), s.stream_channel(), juce::String::fromUTF8(s.file_name().data(), (int) s.file_name().size()) };
                juce::String why;
                // The fields a type does not use must be at their defaults: a FILE or NONE channel
                // has stream channel 0, and a DAW or NONE channel has no file name. The file check
                // runs here without the lock held.
                if (c.type == Source::FILE && (c.file.isEmpty() || c.streamChannel != 0 || ! (playable && playable(c.file))))
                    why = "no playable file " + c.file;
                else if (c.type == Source::DAW && (c.streamChannel != i || c.file.isNotEmpty()))
                    why = "DAW on stream channel " + juce::String(c.streamChannel);
                else if (c.type == Source::NONE && (c.streamChannel != 0 || c.file.isNotEmpty()))
                    why = "NONE with a source";
                else if (c.type != Source::FILE && c.type != Source::DAW && c.type != Source::NONE)
                    why = "type " + juce::String(c.type);
                if (why.isNotEmpty())
                {
                    problem("channel config refused, channel " + juce::String(i) + ": " + why);
                    return true;
                }
                fresh.push_back(c);
            }
            // Taken only now, since problem() in the loop above locks the same mutex and would
            // deadlock.
            std::lock_guard<std::mutex> l(lock);
            current = std::move(fresh);
            ++accepted;
            return true;
        }

        case msg_base::CHANNEL_GAINS:
        {
            const auto& g = m.channel_gains();
            if (g.gains_size() != 16)
            {
                problem("channel gains refused, " + juce::String(g.gains_size()) + " gains");
                return true;
            }
            std::vector<float> fresh;
            for (int i = 0; i < 16; ++i)
            {
                const float v = g.gains(i);
                // The finite test is needed besides the sign test, because NaN compares false with
                // 0 and would pass. There is no upper limit, and 0 is accepted.
                if (! std::isfinite(v) || v < 0.0f)
                {
                    problem("channel gains refused, channel " + juce::String(i) + ": " + juce::String(v));
                    return true;
                }
                fresh.push_back(v);
            }
            std::lock_guard<std::mutex> l(lock);
            currentGains = std::move(fresh);
            return true;
        }

        case msg_base::SET_LOOP:
        {
            const double a = m.set_loop().loop_start_ms(), b = m.set_loop().loop_end_ms();
            // Only the exact pair -1, -1 means no loop. A single -1, as in -1 to 500, falls
            // through to the range check and is refused as negative.
            const bool none = a == -1.0 && b == -1.0;
            // The end must lie after the start: 2000 to 3000 is taken, while 2000 to 1000 and 2000
            // to 2000 are refused.
            if (! none && ! (std::isfinite(a) && std::isfinite(b) && a >= 0.0 && b > a))
            {
                problem("loop refused: " + juce::String(a) + " to " + juce::String(b));
                return true;
            }
            std::lock_guard<std::mutex> l(lock);
            currentLoop = { a, b };
            ++loopsTaken;
            return true;
        }

        default:
            return false;
    }
}

std::vector<FakeLaneState::Channel> FakeLaneState::channels() const
{
    std::lock_guard<std::mutex> l(lock);
    return current;
}

std::vector<float> FakeLaneState::gains() const
{
    std::lock_guard<std::mutex> l(lock);
    return currentGains;
}

std::pair<double, double> FakeLaneState::loop() const
{
    std::lock_guard<std::mutex> l(lock);
    return currentLoop;
}

juce::String FakeLaneState::describe() const
{
    juce::StringArray out;
    // Works on the copy that channels() returns, so the lock is already free while the text is
    // built.
    for (const auto& c : channels())
        out.add(c.type == Source::FILE  ? "FILE:" + c.file
                : c.type == Source::DAW ? "DAW:" + juce::String(c.streamChannel)
                                        : juce::String("NONE"));
    return out.joinIntoString(" ");
}

int FakeLaneState::configsAccepted() const
{
    std::lock_guard<std::mutex> l(lock);
    return accepted;
}

int FakeLaneState::loopsAccepted() const
{
    std::lock_guard<std::mutex> l(lock);
    return loopsTaken;
}

juce::StringArray FakeLaneState::problems() const
{
    std::lock_guard<std::mutex> l(lock);
    return problemLines;
}

void FakeLaneState::problem(const juce::String& text)
{
    std::lock_guard<std::mutex> l(lock);
    problemLines.add(text);
}
} // namespace pwtest
