#pragma once
// The file manager's session side for the fuzz targets: no link (everything sent is
// dropped), settings from a map, posted work run when the target asks for it.
#include "FileLink.h"

#include <map>
#include <vector>

namespace pwfuzz
{
struct FileLinkStub : FileOutbox, FileHost
{
    bool send(MessagePtr) noexcept override { return false; }
    bool sendAhead(MessagePtr) noexcept override { return false; }
    int queuedCount() const noexcept override { return 0; }
    int dropFileData(int) noexcept override { return 0; }

    juce::String getSetting(const juce::String& key) override
    {
        const auto found = settings.find(key);
        return found != settings.end() ? found->second : juce::String();
    }
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }

    // Runs what was posted so far, as the session's work thread would.
    void runPosted()
    {
        for (int round = 0; round < 8 && ! posted.empty(); ++round)
        {
            auto work = std::move(posted);
            posted.clear();
            for (auto& w : work)
                w();
        }
        posted.clear();
    }

    std::map<juce::String, juce::String> settings;
    std::vector<std::function<void()>> posted;
};
} // namespace pwfuzz
