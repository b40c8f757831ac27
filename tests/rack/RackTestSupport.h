#pragma once
// Helpers of the rack and panel tests: a recording stand-in of the session as the
// panels see it (the real parameter table in a bare processor, every send recorded),
// units made from a few fields, stand-in art generated once per program, and pixel
// reading of painted components.
#include "AudioParameter.h"
#include "BareProcessor.h"
#include "Equip.h"
#include "PanelSession.h"
#include "PresetStore.h"
#include "TestEnv.h"

#include "ClientAudioIntf.pb.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace racktest
{
struct SentControl
{
    int equipId, index;
    double value;
};

class RecordingSession : public PanelSession
{
public:
    RecordingSession()
        : state(processor, nullptr),
          parameters(state),
          folder(freshFolder()),
          presets(folder.getChildFile("factory.xml"), folder.getChildFile("user.xml"))
    {
        state.state = juce::ValueTree("Patchwell");
    }

    juce::AudioProcessorValueTreeState& getValueTreeState() override { return state; }
    void sendControlChange(int equipId, int index, double value) override
    {
        if (refuseSends)
            throw std::runtime_error("send, queue full");
        if (granted)
            controls.push_back({ equipId, index, value });
    }
    void sendMessage(std::shared_ptr<ClientAudio::msg_base> message) override
    {
        if (refuseSends)
            throw std::runtime_error("send, queue full");
        messages.push_back(std::move(message));
    }
    void sendMidi(int equipId, const void* data, size_t size) override
    {
        midi.emplace_back(equipId, juce::MemoryBlock(data, size));
    }
    juce::StringArray getChannelNames() const override { return channelNames; }
    PresetStore& getPresetStore() override { return presets; }
    juce::String getSetting(const juce::String& key) const override
    {
        const auto it = settings.find(key);
        return it != settings.end() ? it->second : juce::String();
    }
    void logLine(const juce::String& text) override { logLines.add(text); }

    const AudioParameter::ParameterList& list(const juce::String& shortName) const
    {
        return parameters.getParameters(shortName);
    }

    static juce::File freshFolder()
    {
        static int n = 0;
        return pwtest::scratchDir("session" + juce::String(++n));
    }

    pwtest::BareProcessor processor;
    juce::AudioProcessorValueTreeState state;
    AudioParameter parameters;
    juce::File folder;
    PresetStore presets;
    bool granted = true, refuseSends = false;
    std::vector<SentControl> controls;
    std::vector<std::shared_ptr<ClientAudio::msg_base>> messages;
    std::vector<std::pair<int, juce::MemoryBlock>> midi;
    juce::StringArray channelNames, logLines;
    std::map<juce::String, juce::String> settings;
};

inline std::shared_ptr<Equip> makeUnit(const juce::String& model, const juce::String& shortName, int id = 7,
                                       int meters = 4, const juce::String& longName = "Test Unit")
{
    ClientAudio::equip_info info;
    info.set_model(model.toStdString());
    info.set_short_name(shortName.toStdString());
    info.set_long_name(longName.toStdString());
    info.set_equip_id(id);
    info.set_num_meters(meters);
    info.set_enabled(true);
    return std::make_shared<Equip>(info, false);
}

// Writes the stand-in art of tools/standin_art.txt into the common folder of this test
// program once (PATCHWELL_COMMON_DIR is set per program by CTest).
inline bool makeStandinArt()
{
    static const bool made = [] {
        const auto images = juce::File(juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {}))
                                .getChildFile("Application Support/Velmora/Patchwell/Images");
        juce::ChildProcess tool;
        if (! tool.start(juce::StringArray { PW_STANDIN_ART_TOOL, juce::String(PW_SOURCE_DIR) + "/tools/standin_art.txt",
                                             images.getFullPathName() }))
            return false;
        tool.waitForProcessToFinish(120000);
        return tool.getExitCode() == 0;
    }();
    return made;
}

inline juce::File equipmentImageFolder()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {}))
        .getChildFile("Application Support/Velmora/Patchwell/Images/Equipment");
}

// A sheet of n frames of w x h whose frame i is filled with the colour (i, 255 - i, 128).
inline juce::Image writeIndexedSheet(const juce::String& relativePath, int w, int h, int n)
{
    juce::Image sheet(juce::Image::ARGB, w, h * n, true);
    {
        juce::Graphics g(sheet);
        for (int i = 0; i < n; ++i)
        {
            g.setColour(juce::Colour((juce::uint8) i, (juce::uint8) (255 - i), (juce::uint8) 128));
            g.fillRect(0, i * h, w, h);
        }
    }
    const auto file = equipmentImageFolder().getChildFile(relativePath);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(sheet, out);
    out.flush();
    juce::ImageCache::releaseUnusedImages();
    return sheet;
}

// The frame a component shows, read from the pixel at (x, y) of its painting.
inline int shownFrame(juce::Component& c, int x = 1, int y = 1)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), false, 1.0f);
    const auto pixel = image.getPixelAt(x, y);
    if (pixel.getAlpha() == 0)
        return -1;
    return pixel.getRed();
}
}
