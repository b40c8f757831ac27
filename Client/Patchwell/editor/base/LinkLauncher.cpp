#include "LinkLauncher.h"

#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Control characters and every Unicode space or invisible separator.
bool isControlOrSpace(juce::juce_wchar c)
{
    return c <= 0x20 || c == 0x7f || (c >= 0x80 && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200f)
           || (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f) || c == 0x3000 || c == 0xfeff
           || juce::CharacterFunctions::isWhitespace(c);
}
}

bool LinkLauncher::isSafeWebLink(const juce::String& url)
{
    if (url.isEmpty() || url.length() > 8192)
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (isControlOrSpace(*p))
            return false;

    // The scheme must be spelt out exactly as an absolute https link.
    if (! url.startsWithIgnoreCase("https://"))
        return false;

    const juce::URL parsed(url);
    if (! parsed.getScheme().equalsIgnoreCase("https"))
        return false;

    // A host must follow the "//" directly.
    const auto rest = url.substring(8);
    const auto hostEnd = rest.indexOfAnyOf("/?#");
    const auto host = hostEnd < 0 ? rest : rest.substring(0, hostEnd);
    return host.isNotEmpty() && ! host.startsWithChar(':') && parsed.getDomain().isNotEmpty();
}

juce::StringArray LinkLauncher::commandFor(const juce::String& url)
{
    if (! isSafeWebLink(url))
        return {};
    return { "xdg-open", url };
}

bool LinkLauncher::openWebLink(const juce::String& url)
{
    const auto command = commandFor(url);
    if (command.isEmpty())
        return false;

    // Started openers are kept until they have ended so that they are reaped and do
    // not linger as zombies; finished ones are dropped on the next call.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<juce::ChildProcess>> running;

    const std::lock_guard<std::mutex> lock(mutex);
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [](const auto& p) { return ! p->isRunning(); }),
                  running.end());

    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start(command, 0))
        return false;
    running.push_back(std::move(process));
    return true;
}
