// Server files: the merge of a 10,000-entry tree, the upload pipeline (read, WavPack
// pack, envelope, queue) next to bare libwavpack packing of the same audio in the same
// run, and the capture stream's push on the audio thread (worst case).
// Prints "name: value unit" lines.
#include "AudioFileSend.h"
#include "AudioStreamSend.h"
#include "CFSMgr.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An owner whose queue keeps every message, as the Sender's does until it writes.
class QueueOwner : public FileOutbox, public FileHost
{
public:
    // Locked because messages can arrive from a thread other than the one that empties the queue.
    // It always accepts.
    bool send(MessagePtr m) noexcept override
    {
        std::lock_guard<std::mutex> l(lock);
        queue.push_back(std::move(m));
        return true;
    }
    // Joins the end of the same queue; being sent ahead makes no difference to the order here.
    bool sendAhead(MessagePtr m) noexcept override { return send(std::move(m)); }
    // Reports nothing waiting, however many messages the queue holds.
    int queuedCount() const noexcept override { return 0; }
    int dropFileData(int) noexcept override { return 0; }
    juce::String getSetting(const juce::String&) override { return {}; }
    // Only stores the work and wakes the waiter; the jobs are never run.
    void post(std::function<void()> work) override
    {
        std::lock_guard<std::mutex> l(lock);
        posted.push_back(std::move(work));
        done.notify_all();
    }

    // Blocks without a timeout until something has been posted, then discards the jobs unexecuted.
    // Emptying the list makes the next call wait for a new post.
    void waitForPosted()
    {
        std::unique_lock<std::mutex> l(lock);
        // The predicate is checked before sleeping, so a post that came earlier is not missed and
        // a spurious wake-up does not end the wait.
        done.wait(l, [this] { return ! posted.empty(); });
        posted.clear();
    }

    void clear()
    {
        std::lock_guard<std::mutex> l(lock);
        queue.clear();
    }

    std::mutex lock;
    std::condition_variable done;
    std::deque<MessagePtr> queue;
    std::deque<std::function<void()>> posted;
};

//==============================================================================
juce::String bigTree(int files, int stamp)
{
    std::string xml = "<root>";
    // Builds whole folders of 100 files, so 10000 gives 100 folders and a remainder below 100 is
    // dropped. The stamp goes into the creation times of folder 0 alone, so two trees with
    // different stamps differ in exactly 100 entries.
    for (int d = 0; d < files / 100; ++d)
    {
        xml += "<dir name=\"folder " + std::to_string(d) + "\">";
        for (int f = 0; f < 100; ++f)
            xml += "<file name=\"take " + std::to_string(f) + ".wav\" size=\"" + std::to_string(1000000 + f)
                   + "\" samples=\"480000\" sample_rate=\"48000\" num_channels=\"2\" bit_depth=\"24\" duration_ms=\"10000\""
                     " created_at=\"" + std::to_string(1700000000000LL + f + (d == 0 ? stamp : 0)) + "\"/>";
        xml += "</dir>";
    }
    return juce::String(xml + "</root>");
}

std::shared_ptr<ClientAudio::msg_base> statusMessage(const juce::String& xml)
{
    auto m = std::make_shared<ClientAudio::msg_base>();
    m->set_id(ClientAudio::msg_base::AUDIO_FILE_STATUS);
    m->mutable_audio_file_status()->set_status(xml.toStdString());
    return m;
}

void benchSyncTree()
{
    QueueOwner owner;
    // Both messages are built once, ahead of the loop, so generating the XML is not timed.
    const auto first = statusMessage(bigTree(10000, 0));
    const auto changed = statusMessage(bigTree(10000, 7)); // 100 creation times differ
    double install = 1e9, merge = 1e9;
    for (int r = 0; r < 5; ++r)
    {
        // A new manager each round: with a reused one, the first message would meet an existing
        // tree and no longer measure an install. Its construction falls before the clock starts.
        CFSMgr mgr(owner, owner);
        auto start = Clock::now();
        mgr.handleMessage(first);
        install = std::min(install, msSince(start));
        start = Clock::now();
        mgr.handleMessage(changed);
        merge = std::min(merge, msSince(start));
    }
    std::printf("sync_tree_10000_install: %.2f ms\n", install);
    std::printf("sync_tree_10000_merge: %.2f ms\n", merge);
}

//==============================================================================
int blockSink(void* id, void* data, int32_t bytes)
{
    static_cast<std::vector<char>*>(id)->insert(static_cast<std::vector<char>*>(id)->end(), static_cast<char*>(data),
                                                 static_cast<char*>(data) + bytes);
    return 1;
}

void benchUpload()
{
    constexpr int rate = 48000, channels = 2, bits = 24, frames = rate * 30;
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("pw_files_bench.wav");
    // Interleaved, with 24-bit values in the low bits of each int, as WavPack expects them. 30 s
    // of stereo make 2880000 entries.
    std::vector<int32_t> samples((size_t) frames * channels);
    {
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 2000.0);
        // The second channel has twice the frequency of the first, 440 against 220 Hz, so the
        // channels are not identical. The peak of about 3000000 stays well inside the 24-bit limit
        // of 8388607.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples[(size_t) (i * channels + c)] =
                    (int32_t) (3000000.0 * std::sin(2.0 * M_PI * 220.0 * i / rate * (c + 1)) + noise(rng));
        // JUCE's output stream appends to an existing file, so a leftover from an earlier run has
        // to go first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto* out = new juce::FileOutputStream(file);
        // The writer takes over the stream. Its destruction at the end of this block completes the
        // WAV header and closes the file, which must happen before the uploads read it.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out, rate, channels, bits, {}, 0));
        // JUCE's writer wants one array per channel, with samples scaled to the full 32 bits. That
        // is why the values are shifted up by 8: 3000000 becomes 768000000.
        std::vector<std::vector<int>> planar(channels, std::vector<int>(frames));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                planar[(size_t) c][(size_t) i] = samples[(size_t) (i * channels + c)] << 8;
        // The null entry marks the end of the channel list for the writer.
        const int* ptrs[] = { planar[0].data(), planar[1].data(), nullptr };
        writer->write(ptrs, frames);
    }

    QueueOwner owner;
    double pipeline = 1e9, bare = 1e9;
    for (int r = 0; r < 5; ++r)
    {
        // The whole upload thread: read, pack, envelope, queue.
        auto start = Clock::now();
        {
            // The inner scope puts the upload's destruction inside the measured time as well.
            AudioFileSend upload(r, file.getFullPathName(), "bench.wav", owner, owner, [](int) {});
            owner.waitForPosted();
        }
        pipeline = std::min(pipeline, msSince(start));
        // A warning on stderr only; the round's time still counts.
        if (owner.queue.size() < 3)
            std::fprintf(stderr, "the upload sent only %d messages\n", (int) owner.queue.size());
        // Each round starts with an empty queue, so the check above sees only its own messages.
        owner.clear();

        // The bare library on the same samples, already in memory, in the same calls.
        std::vector<char> bytes;
        start = Clock::now();
        // Zeroed, so whatever is not set below stays at the library's defaults.
        WavpackConfig config {};
        config.num_channels = channels;
        config.sample_rate = rate;
        config.bits_per_sample = bits;
        config.bytes_per_sample = bits / 8;
        auto* wpc = WavpackOpenFileOutput(blockSink, &bytes, nullptr);
        // -1 tells WavPack that the total length is not known in advance.
        WavpackSetConfiguration64(wpc, &config, -1, nullptr);
        WavpackPackInit(wpc);
        // WavPack counts frames, not single values, so the pointer advances by frames times
        // channels while the count does not.
        for (int at = 0; at < frames; at += AudioFileSend::framesPerCall)
            WavpackPackSamples(wpc, samples.data() + (size_t) at * channels,
                               (uint32_t) std::min(AudioFileSend::framesPerCall, frames - at));
        // Pushes out the last, partly filled block through the callback, so it belongs inside the
        // timing.
        WavpackFlushSamples(wpc);
        WavpackCloseFile(wpc);
        bare = std::min(bare, msSince(start));
    }
    file.deleteFile();
    std::printf("upload_pipeline_30s_stereo24: %.1f ms\n", pipeline);
    std::printf("upload_bare_wavpack_30s_stereo24: %.1f ms\n", bare);
    // Above 1 the pipeline is the faster one. For example, 200 ms bare against 250 ms for the
    // pipeline gives 0.8. Both are best times and may come from different rounds.
    std::printf("upload_speed_vs_bare: %.3f ratio\n", bare / pipeline);
}

//==============================================================================
void benchStreamPush()
{
    QueueOwner owner;
    constexpr int block = 512, blocks = 4000;
    juce::AudioBuffer<float> buffer(2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample(c, i, std::sin((float) i * 0.01f));

    std::vector<double> us;
    us.reserve(blocks);
    {
        AudioStreamSend stream(48000, 2, owner, nullptr, "bench.wav");
        // Gives the stream its start; the second stream below leaves this unset and so keeps
        // waiting.
        stream.startPosition = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const auto start = Clock::now();
            stream.pushAudio(buffer);
            // The clock is read before push_back runs, so storing the result is not part of the
            // figure.
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // Ten times real time: the stream keeps up, as it must on a host.
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
        }
        stream.finishRequested = true;
        // Helps to read the timings: a push that finds the FIFO full only counts, so drops would
        // mean that some of the measured pushes did less work.
        std::printf("stream_push_dropped_frames: %lld frames\n", (long long) stream.getDroppedFrames());
    }
    std::sort(us.begin(), us.end());
    std::printf("stream_push_512_median: %.2f us\n", us[us.size() / 2]);
    // With 4000 pushes this is index 3996 of the sorted times, which leaves three slower ones
    // above it.
    std::printf("stream_push_512_p999: %.2f us\n", us[us.size() * 999 / 1000]);
    std::printf("stream_push_512_max: %.2f us\n", us.back());

    // With the FIFO full (the stream waits for its start), every push only counts.
    us.clear();
    {
        // No start position and no sleep between pushes.
        AudioStreamSend stream(48000, 2, owner, nullptr, "bench.wav");
        for (int b = 0; b < blocks; ++b)
        {
            const auto start = Clock::now();
            stream.pushAudio(buffer);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(us.begin(), us.end());
    std::printf("stream_push_512_full_max: %.2f us\n", us.back());
}
} // namespace

int main()
{
    // Must outlive all JUCE use below. The variable shares its name with the namespace, but a name
    // before :: is looked up only among namespaces and types, so juce::Logger still resolves.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Logger::setCurrentLogger(nullptr);
    benchSyncTree();
    benchUpload();
    benchStreamPush();
    return 0;
}
