/*
 * Mixes stored audio files into new ones and delivers them at a simulated pace. A request is
 * checked and rendered completely in memory by handle, which then starts one thread per
 * connection; that thread waits out each file's playing time, reports progress and puts the result
 * into the store. A run that ends by itself moves from runs to finished, because a thread can't
 * join itself, and is joined at the next request, connection close or destruction. The member lock
 * guards both lists, the settings and the problem lines, while each run has a waitLock of its own
 * for waking it early.
 */
#include "FakeBounce.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace pwtest
{
using ClientAudio::msg_base;

namespace
{
constexpr juce::int64 maxBounceMs = 4500000; // 75 minutes, the tail included

juce::String text(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), (int) s.size());
}

// Accepts a single folder name only, since it is joined into a store path: no separators, no "."
// or "..", no spaces at either end.
bool isPlainName(const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf("/\\") && name.trim() == name;
}

// Rounds down to whole milliseconds: 44101 frames at 44100 Hz give 1000. A rate of zero counts as
// no duration instead of dividing by it.
juce::int64 durationMsOf(const FakeFileStore::Audio& a)
{
    return a.sampleRate > 0 ? a.frames() * 1000 / a.sampleRate : 0;
}

double sampleOf(const FakeFileStore::Audio& a, juce::int64 frame, int channel)
{
    // Frames outside the file read as silence. The tail in render and the interpolation past the
    // last frame both rely on this.
    if (frame < 0 || frame >= a.frames())
        return 0.0;
    const auto w = a.words[(size_t) (frame * a.channels + channel)];
    if (a.isFloat)
    {
        // Float samples are kept as their bit pattern in the integer word, so they are copied
        // back, not converted.
        float f;
        std::memcpy(&f, &w, sizeof(f));
        return f;
    }
    // Scales to -1.0 up to just under 1.0: at 16 bits the divisor is 32768, so 16384 becomes 0.5.
    return (double) w / (double) (1LL << (a.bits - 1));
}

// The input's value at an output frame, the rates joined by linear interpolation.
double valueAt(const FakeBounce::Input& in, juce::int64 outFrame, int outRate)
{
    const auto& a = *in.audio;
    if (a.sampleRate == outRate)
        return sampleOf(a, outFrame, in.channel);
    // From 48000 to 96000 Hz, output frame 3 lies at position 1.5, so it is half of source frame 1
    // plus half of frame 2.
    const double pos = (double) outFrame * a.sampleRate / outRate;
    const auto i = (juce::int64) std::floor(pos);
    const double f = pos - (double) i;
    return sampleOf(a, i, in.channel) * (1.0 - f) + sampleOf(a, i + 1, in.channel) * f;
}
} // namespace

FakeBounce::FakeBounce(FakeFileStore& s) : store(s) {}

// Collects the ids first, because stopRun takes the lock itself. Runs still going are cancelled
// and joined, then those that ended by themselves; destroying a std::thread that is still joinable
// would terminate the program.
FakeBounce::~FakeBounce()
{
    std::vector<int> connections;
    {
        std::lock_guard<std::mutex> l(lock);
        for (auto& [c, r] : runs)
            connections.push_back(c);
    }
    for (int c : connections)
        stopRun(c, true);
    reapFinished();
}

void FakeBounce::setSettings(const Settings& s)
{
    std::lock_guard<std::mutex> l(lock);
    current = s;
    // Speed divides the playing time and stepMs is the length of a wait, so both are kept above
    // zero.
    current.speed = juce::jmax(0.001, s.speed);
    current.stepMs = juce::jmax(1, s.stepMs);
}

FakeBounce::Settings FakeBounce::settings() const
{
    std::lock_guard<std::mutex> l(lock);
    return current;
}

bool FakeBounce::isRunning(int connection) const
{
    std::lock_guard<std::mutex> l(lock);
    return runs.count(connection) > 0;
}

juce::StringArray FakeBounce::problems() const
{
    std::lock_guard<std::mutex> l(lock);
    return problemLines;
}

//==============================================================================
FakeFileStore::Audio FakeBounce::render(const std::vector<Input>& inputs, int sampleRate, int bits, int channels,
                                        int tailSecs, float gain)
{
    Audio out;
    out.channels = channels;
    out.bits = bits;
    out.isFloat = bits == 32;
    out.sampleRate = sampleRate;

    juce::int64 frames = 0;
    for (const auto& in : inputs)
    {
        const auto& a = *in.audio;
        // Length of the longest input at the output rate, rounded up so its last frame isn't cut:
        // 3 frames at 44100 Hz become 7 at 96000 Hz (6.53 rounded up).
        frames = std::max(frames, (a.frames() * sampleRate + a.sampleRate - 1) / a.sampleRate);
    }
    frames += (juce::int64) tailSecs * sampleRate;
    out.words.assign((size_t) (frames * channels), 0);

    const double top = bits == 32 ? 1.0 : (double) (1LL << (bits - 1));
    for (juce::int64 f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            for (const auto& in : inputs)
                if (in.serverChannel % channels == c)
                    sum += valueAt(in, f, sampleRate) * (double) in.gain;
            const double x = sum * (double) gain;
            auto& word = out.words[(size_t) (f * channels + c)];
            if (out.isFloat)
            {
                // Float results aren't limited, so a loud sum may go beyond 1.0.
                const float v = (float) x;
                std::memcpy(&word, &v, sizeof(v));
            }
            else
            {
                // At 16 bits 0.5 becomes 16384, while 1.0 would be 32768 and is held at 32767, the
                // largest value that fits.
                word = (int32_t) juce::jlimit(-top, top - 1.0, (double) std::llround(x * top));
            }
        }
    return out;
}

//==============================================================================
void FakeBounce::refuse(int connection, const juce::String& why, bool endIt, const Send& send)
{
    {
        // The lock covers the list only and is released before send is called.
        std::lock_guard<std::mutex> l(lock);
        problemLines.add("bounce refused (connection " + juce::String(connection) + "): " + why);
    }
    msg_base error;
    error.set_id(msg_base::ERROR_MESSAGE);
    error.mutable_error_message()->set_error_message(("Bounce refused: " + why).toStdString());
    send(error);
    // The completion ends the request on the client's side. It is left out when another bounce is
    // still running, since that run sends its own.
    if (endIt)
    {
        msg_base done;
        done.set_id(msg_base::COMPLETE_BOUNCE);
        send(done);
        ++completions;
    }
}

void FakeBounce::handle(int connection, const msg_base& m, const std::vector<juce::String>& channelFiles,
                        const std::vector<float>& channelGains, bool rackHasUnit, Send send)
{
    reapFinished();

    if (m.id() == msg_base::CANCEL_BOUNCE)
    {
        if (! isRunning(connection))
        {
            std::lock_guard<std::mutex> l(lock);
            problemLines.add("cancel without a running bounce (connection " + juce::String(connection) + ")");
            return;
        }
        // Only signals the run and returns. Its thread drops the unfinished file and sends the
        // completion.
        stopRun(connection, false);
        return;
    }

    const bool fileSet = m.id() == msg_base::START_FILE_SET_BOUNCE;
    if (! fileSet && m.id() != msg_base::START_BOUNCE)
        return;

    int rate, bits, channels, tail, type;
    juce::String setName;
    if (fileSet)
    {
        const auto& b = m.start_file_set_bounce();
        setName = text(b.file_set_dir());
        rate = b.sample_rate(), bits = b.bits_per_sample(), channels = b.num_channels(), tail = b.tail_secs(),
        type = b.file_type();
    }
    else
    {
        const auto& b = m.start_bounce();
        rate = b.sample_rate(), bits = b.bits_per_sample(), channels = b.num_channels(), tail = b.tail_secs(),
        type = b.file_type();
    }

    if (isRunning(connection))
    {
        refuse(connection, "a bounce is already running", false, send);
        return;
    }
    const auto oneOf = [](int v, std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
    };
    // These limits also protect the later steps: render takes a remainder by channels and shifts
    // by bits - 1, so both must be known good values by then.
    if (! oneOf(rate, { 44100, 48000, 88200, 96000 }) || ! oneOf(bits, { 16, 24, 32 }) || ! oneOf(channels, { 1, 2 })
        || ! oneOf(tail, { 0, 2, 4, 8 }) || ! oneOf(type, { 1, 2 }))
    {
        refuse(connection,
               "unknown settings " + juce::String(rate) + " Hz, " + juce::String(bits) + " bit, "
                   + juce::String(channels) + " ch, " + juce::String(tail) + " s, type " + juce::String(type),
               true, send);
        return;
    }
    if (! rackHasUnit)
    {
        refuse(connection, "the rack holds no unit", true, send);
        return;
    }

    const auto settingsNow = settings();
    const juce::String extension = type == 1 ? ".wav" : ".aif";
    auto run = std::make_unique<Run>();
    run->connection = connection;
    run->send = send;

    if (! fileSet)
    {
        // The channels' files, each channel taking the next channel of its file.
        std::map<juce::String, FakeFileStore::Audio> sources;
        // Counts how many channels of each file have been handed out.
        std::map<juce::String, int> used;
        std::vector<std::pair<juce::String, int>> routed; // (file, server channel)
        for (int i = 0; i < (int) channelFiles.size(); ++i)
        {
            const auto& path = channelFiles[(size_t) i];
            if (path.isEmpty())
                continue;
            // A file used by several channels is loaded once.
            if (sources.count(path) == 0)
            {
                auto audio = store.file(path);
                if (! audio || audio->frames() == 0)
                {
                    refuse(connection, "the file " + path + " cannot be played", true, send);
                    return;
                }
                sources[path] = std::move(*audio);
            }
            routed.emplace_back(path, i);
        }
        if (routed.empty())
        {
            refuse(connection, "no file is loaded", true, send);
            return;
        }
        // The files sound together, so the longest one plus a single tail sets the length.
        juce::int64 longest = 0;
        for (const auto& [path, audio] : sources)
            longest = std::max(longest, durationMsOf(audio));
        if (longest + tail * 1000 > maxBounceMs)
        {
            refuse(connection, "longer than 75 minutes", true, send);
            return;
        }
        std::vector<Input> inputs;
        for (const auto& [path, serverChannel] : routed)
        {
            // The inputs point into sources, which must stay alive and unchanged until render
            // returns.
            const auto& audio = sources[path];
            // A channel without a gain entry plays at full level.
            const float gain = serverChannel < (int) channelGains.size() ? channelGains[(size_t) serverChannel] : 1.0f;
            // A stereo file on two server channels gives its channel 0 to the first and 1 to the
            // second; a third use wraps back to 0.
            inputs.push_back({ &audio, used[path]++ % audio.channels, serverChannel, gain });
        }
        Job job;
        job.folder = "Bounces";
        // Named after the file on the lowest loaded channel: "a/kick.wav" gives "kick bounce".
        job.stem = routed.front().first.fromLastOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false)
                   + " bounce";
        job.extension = extension;
        job.result = render(inputs, rate, bits, channels, tail, settingsNow.gain);
        run->jobs.push_back(std::move(job));
    }
    else
    {
        const auto folder = "File Sets/" + setName;
        // Folders appear in the listing with a slash at the end, so this finds the set even if it
        // is empty.
        if (! isPlainName(setName) || ! store.listing().contains(folder + "/"))
        {
            refuse(connection, "no file set " + setName, true, send);
            return;
        }
        // The files of a set play one after another, each with its own tail, so their lengths add
        // up. With two files of 40 minutes, the first is bounced and the second, reaching 80, ends
        // the loop.
        juce::int64 total = 0;
        for (const auto& entry : store.listing())
        {
            // Takes only files directly in the set: folder entries and anything in a subfolder are
            // skipped.
            if (! entry.startsWith(folder + "/") || entry.endsWithChar('/')
                || entry.substring(folder.length() + 1).containsChar('/'))
                continue;
            auto audio = store.file(entry);
            // One unreadable file refuses the whole set. Earlier files are rendered by then, but
            // only in memory, so nothing has to be undone in the store.
            if (! audio)
            {
                refuse(connection, "the file " + entry + " is busy", true, send);
                return;
            }
            total += durationMsOf(*audio) + tail * 1000;
            if (total > maxBounceMs)
                break; // this file and the later ones do not fit
            // More source channels than result channels fold onto them; fewer: the
            // last one (a mono file's only one) feeds the rest.
            std::vector<Input> inputs;
            // Mono into stereo gives source channel 0 to both results. Stereo into mono makes two
            // inputs, which render sums into the single channel.
            for (int c = 0; c < std::max(audio->channels, channels); ++c)
                inputs.push_back({ &*audio, std::min(c, audio->channels - 1), c });
            Job job;
            job.folder = "Bounces/" + setName;
            job.stem = entry.fromLastOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false);
            job.extension = extension;
            job.result = render(inputs, rate, bits, channels, tail, settingsNow.gain);
            run->jobs.push_back(std::move(job));
        }
        if (run->jobs.empty())
        {
            // With no job made, a total above the limit can only come from the very first file.
            refuse(connection, total > maxBounceMs ? "the first file is longer than 75 minutes" : "the set holds no file",
                   true, send);
            return;
        }
    }

    // The run is put in the map before its thread starts, because the thread looks itself up there
    // when it ends. Moving the unique_ptr doesn't move the Run, so r stays valid.
    auto* r = run.get();
    {
        std::lock_guard<std::mutex> l(lock);
        runs[connection] = std::move(run);
    }
    r->thread = std::thread([this, r] { this->run(*r); });
}

//==============================================================================
void FakeBounce::run(Run& r)
{
    // Read once, so changing the settings doesn't alter the pace of a run under way.
    const auto s = settings();
    juce::String current;
    bool cancelled = false;
    for (size_t i = 0; i < r.jobs.size() && ! cancelled; ++i)
    {
        auto& job = r.jobs[i];
        // Only the first file is announced here; each later one is begun together with the finish
        // of the file before it.
        if (i == 0)
        {
            current = store.freeFilePath(job.folder, job.stem, job.extension);
            store.beginProduced(current, "bouncing");
            store.listTo(r.send);
        }

        // The audio is already rendered; this is only the time to pretend it takes. A 10 s result
        // at speed 2 takes 5 s.
        const double wallMs = (double) durationMsOf(job.result) / s.speed;
        const auto started = std::chrono::steady_clock::now();
        int lastPercent = 0;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> l(r.waitLock);
                // Sleeps one step, but a cancel wakes it at once. The predicate also covers a
                // cancel that came before the wait began.
                r.wake.wait_for(l, std::chrono::milliseconds(s.stepMs), [&] { return r.cancelled.load(); });
            }
            if (r.cancelled)
            {
                cancelled = true;
                break;
            }
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (elapsed >= wallMs)
                break;
            // Elapsed is below wallMs here, so the percentage stays under 100 and wallMs can't be
            // zero. A message goes out only when the whole number changes.
            const int percent = (int) (elapsed / wallMs * 100.0);
            if (percent != lastPercent)
            {
                lastPercent = percent;
                store.setProducedProgress(current, percent / 100.0, r.send);
            }
        }
        if (cancelled)
            break;

        // Done: stored, and the next file started, in one listing.
        const auto done = current;
        store.finishProduced(done, std::move(job.result));
        if (i + 1 < r.jobs.size())
        {
            const auto& next = r.jobs[i + 1];
            current = store.freeFilePath(next.folder, next.stem, next.extension);
            store.beginProduced(current, "bouncing");
        }
        else
        {
            // An empty path means that no file is in progress.
            current.clear();
        }
        store.listTo(r.send);
        store.sendPeaksOf(done, r.send);
    }

    // Drops just the unfinished file; those already finished in this run stay in the store.
    if (cancelled && current.isNotEmpty())
    {
        store.dropProduced(current);
        if (! r.closed)
            store.listTo(r.send);
    }
    // A closed connection gets no completion, and the run isn't counted.
    if (! r.closed)
    {
        msg_base done;
        done.set_id(msg_base::COMPLETE_BOUNCE);
        r.send(done);
        ++completions;
    }

    std::lock_guard<std::mutex> l(lock);
    const auto it = runs.find(r.connection);
    // When the connection was closed, stopRun has already taken this run out and joins it.
    // Comparing the pointer keeps this thread from moving a later run under the same connection
    // number.
    if (it != runs.end() && it->second.get() == &r)
    {
        finished.push_back(std::move(it->second));
        runs.erase(it);
    }
}

// With closed set, the run is taken out of the map and joined before returning. Otherwise it stays
// there and its thread finishes on its own. Does nothing when the connection has no run.
void FakeBounce::stopRun(int connection, bool closed)
{
    std::unique_ptr<Run> taken;
    Run* r = nullptr;
    {
        std::lock_guard<std::mutex> l(lock);
        const auto it = runs.find(connection);
        if (it == runs.end())
            return;
        r = it->second.get();
        if (closed)
        {
            taken = std::move(it->second);
            runs.erase(it);
        }
    }
    // Set before cancelled, so that a thread woken by the cancel already sees that it must not
    // send.
    if (closed)
        r->closed = true;
    {
        // Held while setting the flag so that the change can't slip in between the waiting
        // thread's check and its sleep, which would lose the wake-up until the step ran out.
        std::lock_guard<std::mutex> l(r->waitLock);
        r->cancelled = true;
    }
    r->wake.notify_all();
    // Joined without holding lock, because the ending thread takes that lock as its last step and
    // would otherwise block forever.
    if (taken != nullptr && taken->thread.joinable())
        taken->thread.join();
}

// Once this returns, the connection's thread has ended, whether it was cancelled here or had
// already finished by itself, so its send is no longer called from there.
void FakeBounce::connectionClosed(int connection)
{
    stopRun(connection, true);
    reapFinished();
}

void FakeBounce::reapFinished()
{
    std::vector<std::unique_ptr<Run>> ended;
    {
        std::lock_guard<std::mutex> l(lock);
        // Swapped out so the joins happen without the lock. A thread adds itself to finished as
        // its last act, so each join waits only for it to return.
        ended.swap(finished);
    }
    for (auto& r : ended)
        if (r->thread.joinable())
            r->thread.join();
}
} // namespace pwtest
