// A minimal DAW for trying the plug-in build by hand or by a script: it loads the built
// Patchwell.vst3 on one track and, when built, Tapwell.vst3 on another, shows
// Patchwell's editor in a window below a transport row (Play/Stop and the position),
// and runs both tracks in real time on its own audio thread with a shared play head.
// Each track's input is a tone (Patchwell: 440 Hz left, 660 Hz right; Tapwell:
// 220 Hz), so what they send and capture can be heard and seen.
//
// tools/run-local.sh starts it in place of the standalone (PW_STANDALONE=<this>), which
// gives it the local test service. The window is named "Patchwell Host"; space toggles
// the transport. SIGINT, SIGTERM or closing the window quits.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <thread>

void ignoreXErrors(); // PluginWindowHostX11.cpp

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::atomic<bool> quitRequested { false };

class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing.load());
        info.setTimeInSamples(time.load());
        info.setBpm(120.0);
        return info;
    }
    std::atomic<bool> playing { false };
    std::atomic<juce::int64> time { 0 };
};

// The tracks, processed block by block at the host rate.
class Engine
{
public:
    Engine(juce::AudioPluginInstance& main, juce::AudioPluginInstance* companion) : patchwell(main), tapwell(companion)
    {
        patchwell.setPlayHead(&head);
        if (tapwell != nullptr)
            tapwell->setPlayHead(&head);
        thread = std::thread([this] { run(); });
    }

    ~Engine()
    {
        finish = true;
        thread.join();
        patchwell.setPlayHead(nullptr);
        if (tapwell != nullptr)
            tapwell->setPlayHead(nullptr);
    }

    HostPlayHead head;
    std::atomic<bool> wantPlay { false };

private:
    static float tone(double hz, juce::int64 t)
    {
        return (float) (0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * (double) t / rate));
    }

    void run()
    {
        const int tapChannels = tapwell != nullptr ? juce::jmax(2, tapwell->getTotalNumInputChannels()) : 0;
        juce::AudioBuffer<float> main(juce::jmax(2, patchwell.getTotalNumOutputChannels()), blockSize),
            tap(juce::jmax(1, tapChannels), blockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (! finish.load())
        {
            const bool playing = wantPlay.load();
            head.playing = playing;
            const auto pos = head.time.load();
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = pos + i;
                for (int ch = 0; ch < tap.getNumChannels(); ++ch)
                    tap.setSample(ch, i, playing ? tone(220.0, t) : 0.0f);
                main.setSample(0, i, playing ? tone(440.0, t) : 0.0f);
                main.setSample(1, i, playing ? tone(660.0, t) : 0.0f);
            }
            if (tapwell != nullptr)
                tapwell->processBlock(tap, midi);
            patchwell.processBlock(main, midi);
            if (playing)
                head.time = pos + blockSize;
            next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& patchwell;
    juce::AudioPluginInstance* tapwell;
    std::atomic<bool> finish { false };
    std::thread thread;
};

class HostContent : public juce::Component, private juce::Timer
{
public:
    HostContent(Engine& e, juce::AudioProcessorEditor* ed) : engine(e), editor(ed)
    {
        playButton.setClickingTogglesState(true);
        playButton.onClick = [this] {
            engine.wantPlay = playButton.getToggleState();
            playButton.setButtonText(playButton.getToggleState() ? "Stop" : "Play");
        };
        addAndMakeVisible(playButton);
        position.setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(position);
        if (editor != nullptr)
            addAndMakeVisible(editor);
        setWantsKeyboardFocus(true);
        setSize(editor != nullptr ? editor->getWidth() : 800, (editor != nullptr ? editor->getHeight() : 600) + bar);
        startTimer(100);
    }

    void resized() override
    {
        playButton.setBounds(8, 6, 80, 28);
        position.setBounds(100, 6, 300, 28);
        if (editor != nullptr)
            editor->setTopLeftPosition(0, bar);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF1A1A1A)); }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::spaceKey)
        {
            playButton.triggerClick();
            return true;
        }
        return false;
    }

    static constexpr int bar = 40;

private:
    void timerCallback() override
    {
        position.setText(juce::String(engine.head.playing.load() ? "playing " : "stopped ")
                             + juce::String((double) engine.head.time.load() / rate, 2) + " s",
                         juce::dontSendNotification);
        if (quitRequested.load())
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    Engine& engine;
    juce::AudioProcessorEditor* editor;
    juce::TextButton playButton { "Play" };
    juce::Label position;
};

class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow() : juce::DocumentWindow("Patchwell Host", juce::Colours::black, juce::DocumentWindow::closeButton) {}
    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};

std::unique_ptr<juce::AudioPluginInstance> load(juce::VST3PluginFormat& format, const juce::String& bundle)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, juce::File(bundle).getFullPathName());
    if (types.isEmpty())
    {
        std::fprintf(stderr, "no plug-in in %s\n", bundle.toRawUTF8());
        return nullptr;
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], rate, blockSize, error);
    if (instance == nullptr)
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
    return instance;
}
} // namespace

int main()
{
    // A bare virtual display (no window manager) lacks atoms the framework asks for;
    // such a refusal must not end the program.
    ignoreXErrors();
    std::signal(SIGINT, [](int) { quitRequested = true; });
    std::signal(SIGTERM, [](int) { quitRequested = true; });

    juce::ScopedJuceInitialiser_GUI gui;
    juce::VST3PluginFormat format;
    auto patchwell = load(format, PW_VST3_BUNDLE);
    if (patchwell == nullptr)
        return 1;
    std::unique_ptr<juce::AudioPluginInstance> tapwell;
#ifdef TAPWELL_VST3_BUNDLE
    tapwell = load(format, TAPWELL_VST3_BUNDLE);
    if (tapwell != nullptr)
    {
        tapwell->enableAllBuses();
        tapwell->prepareToPlay(rate, blockSize);
    }
#endif
    patchwell->enableAllBuses();
    patchwell->prepareToPlay(rate, blockSize);

    int status = 0;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(patchwell->createEditorIfNeeded());
        Engine engine(*patchwell, tapwell.get());
        HostWindow window;
        auto content = std::make_unique<HostContent>(engine, editor.get());
        window.setContentNonOwned(content.get(), true);
        window.setUsingNativeTitleBar(false);
        window.centreWithSize(window.getWidth(), window.getHeight());
        window.setVisible(true);
        content->grabKeyboardFocus();

        juce::MessageManager::getInstance()->runDispatchLoop();

        window.clearContentComponent();
        content.reset();
        editor.reset();
    }
    if (tapwell != nullptr)
        tapwell->releaseResources();
    patchwell->releaseResources();
    return status;
}
