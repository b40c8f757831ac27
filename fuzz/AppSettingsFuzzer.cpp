// The standalone program's app.settings as a damaged disk or another program may leave
// it: the input is the per-user file. The program's properties open it (the framework
// reads it, then saves it again with every value), the plug-in holder's values are read
// as it reads them, and a value written afterwards is read back by the next opening.
#include "FuzzSupport.h"

#include "MessageUtils.h"
#include "PatchwellPluginHolder.h"
#include "PatchwellProperties.h"

namespace
{
constexpr auto audioSetupKey = juce::PatchwellPluginHolder::audioSetupKey;
constexpr auto muteInputKey = juce::PatchwellPluginHolder::muteInputKey;
constexpr auto filterStateKey = juce::PatchwellPluginHolder::filterStateKey;

juce::PatchwellProperties properties()
{
    return juce::PatchwellProperties(juce::PatchwellProperties::defaultOptions());
}

// A file as the program writes it, in the form the options give (XML) or another.
std::string written(juce::PropertiesFile::StorageFormat format)
{
    auto o = juce::PatchwellProperties::defaultOptions();
    o.storageFormat = format;
    const auto file = pwfuzz::scratch().getChildFile("seed.settings");
    file.deleteFile();
    {
        juce::PropertiesFile props(file, o);
        props.setValue(audioSetupKey,
                       juce::String(R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Out &amp; more" )"
                                    R"(audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>)"));
        props.setValue(muteInputKey, true);
        const std::string state = "<Patchwell v=\"1\"/>";
        props.setValue(filterStateKey, juce::MemoryBlock(state.data(), state.size()).toBase64Encoding());
        props.setValue("windowPosition", "30 40 800 600");
    }
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    return { { "written-by-the-program", written(juce::PropertiesFile::storeAsXML) },
             { "binary", written(juce::PropertiesFile::storeAsBinary) },
             { "compressed", written(juce::PropertiesFile::storeAsCompressedBinary) },
             { "value-as-element", R"(<?xml version="1.0" encoding="UTF-8"?><PROPERTIES><VALUE name="audioSetup">)"
                                   R"(<DEVICESETUP deviceType="&#x41;"/></VALUE><VALUE name="a" val="&lt;b/&gt;"/></PROPERTIES>)" } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = properties().getUserFile();
    file.getParentDirectory().createDirectory();
    file.getSiblingFile(file.getFileName() + ".bad").deleteFile();
    pwfuzz::check(file.replaceWithData(data, size), "input written");

    {
        auto props = properties();
        auto* settings = props.getUserSettings();
        pwfuzz::check(settings != nullptr, "the file opens");
        const auto setup = parseXmlFromOutside(settings->getValue(audioSetupKey));
        juce::ignoreUnused(setup);
        settings->getBoolValue(muteInputKey, true);
        juce::MemoryBlock state;
        juce::PatchwellProperties::decodeState(settings->getValue(filterStateKey), state);
        settings->setValue("fuzzMarker", "written");
        pwfuzz::check(props.saveIfNeeded(), "the file is saved");
    }

    auto again = properties();
    pwfuzz::check(again.getUserSettings()->getValue("fuzzMarker") == "written", "a written value is read back");
    return 0;
}
