/*
 * Holds one server name behind a lock, so that setting and reading it cannot overlap.
 */
#include "PresetStore.h"

PresetStore::PresetStore() = default;
PresetStore::~PresetStore() = default;

void PresetStore::setServer(const juce::String& serverName)
{
    const juce::ScopedLock sl(lock);
    server = serverName;
}

juce::String PresetStore::getServer() const
{
    const juce::ScopedLock sl(lock);
    return server;
}
