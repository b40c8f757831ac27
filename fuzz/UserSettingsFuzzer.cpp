// user.xml as another program or a damaged disk may leave it: the input is the file.
// Loading never fails; every derived value stays usable; a setting written afterwards
// is read back by the next instance, and an unreadable file is kept beside it.
#include "FuzzSupport.h"

#include "UserSettings.h"

#include <cmath>

namespace
{
// Builds a seed from a file the settings class writes itself. The inner scope ends the writing
// instance before the text is read, so whatever it saves up to and including its destructor is in
// the seed.
std::string productFile()
{
    const auto file = pwfuzz::scratch().getChildFile("seed-user.xml");
    file.deleteFile();
    {
        UserSettings settings(file);
        settings.setValue("email", "player@example.com");
        settings.setValue("password", "secret pass");
        settings.setValue("delaySize", 5);
        settings.setValue("format", 9);
        juce::Array<juce::var> list;
        // The var takes a counted reference to the object, and the last reference deletes it, so
        // the raw pointer needs no delete.
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", "Velmora");
        entry->setProperty("address", "127.0.0.1");
        entry->setProperty("port", 47001);
        list.add(juce::var(entry));
        settings.setServerList(juce::var(list));
        settings.addToWatchList("Velmora", 7, "Comp A");
    }
    return file.loadFileAsString().toStdString();
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    // The second seed puts values outside the usable ranges (a delay of -3, format 99, a time-out
    // of 1e99, port 70000), so inputs derived from it reach the limiting code early.
    return { { "written-by-the-product", productFile() },
             { "clear-secrets", R"(<?xml version="1.0"?><user><settings email="a@b.c" password="pw" delaySize="-3" format="99")"
                                R"( userTimeout="1e99"/><serverListings><server name="x" port="70000"/></serverListings></user>)" },
             { "not-xml", "<settings <<" } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = pwfuzz::scratch().getChildFile("user.xml");
    const auto bad = file.getSiblingFile("user.xml.bad");
    bad.deleteFile();
    pwfuzz::check(file.replaceWithData(data, size), "input written");

    {
        UserSettings settings(file);
        // Infinity would pass the comparison with 0.0; isfinite is what rejects it.
        pwfuzz::check(std::isfinite(settings.delayMs()) && settings.delayMs() >= 0.0, "delay usable");
        const auto format = settings.format(44100.0);
        pwfuzz::check(format.sampleRate > 0.0 && (format.codecType == 0 || format.codecType == 1), "format usable");
        const int timeout = settings.idleTimeoutSeconds();
        pwfuzz::check(timeout >= 300 && timeout <= 1800, "idle time-out in range");
        for (const auto& server : settings.getServerList())
            settings.getWatchList(server.name);
        settings.isPartnerServerSelected();
        // The results of these reads are dropped: they only have to get through whatever the input
        // holds.
        settings.getValue("email");
        settings.setValue("referralSource", "fuzz-marker");
    }

    // Opened after the first instance is gone, so the marker has to have outlived it, also when
    // the input was no readable XML.
    UserSettings again(file);
    pwfuzz::check(again.getValue("referralSource") == "fuzz-marker", "a written setting is read back");
    return 0;
}
