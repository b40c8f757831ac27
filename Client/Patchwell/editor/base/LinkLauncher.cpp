#include "LinkLauncher.h"

#include "OverlayDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace
{
// Control characters and every Unicode space or invisible separator.
bool isControlOrSpace(juce::juce_wchar c)
{
    return c <= 0x20 || c == 0x7f || (c >= 0x80 && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200f)
           || (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f) || c == 0x3000 || c == 0xfeff
           || juce::CharacterFunctions::isWhitespace(c);
}

// Started openers, each kept until it has ended and so was reaped (a child nobody
// waits for stays behind as a defunct process). A message-thread timer looks at them
// while any is kept, runs the failure callback of one that ended with an error, and
// stops once none is left. The reaper goes at the framework's shutdown, before the
// module that holds its code can be unloaded; nothing of it runs on a thread of its own.
class OpenerReaper final : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    static void keep(std::unique_ptr<juce::ChildProcess> process, std::function<void()> onFailure)
    {
        const std::lock_guard<std::mutex> lock(instanceMutex());
        auto*& reaper = instance();
        if (reaper == nullptr)
            reaper = new OpenerReaper();
        {
            const std::lock_guard<std::mutex> keptLock(reaper->mutex);
            reaper->kept.push_back({ std::move(process), std::move(onFailure) });
        }
        reaper->startTimer(intervalMs);
    }

private:
    static constexpr int intervalMs = 50;

    struct Kept
    {
        std::unique_ptr<juce::ChildProcess> process;
        std::function<void()> onFailure;
    };

    ~OpenerReaper() override
    {
        stopTimer();
        const std::lock_guard<std::mutex> lock(instanceMutex());
        if (instance() == this)
            instance() = nullptr;
    }

    static std::mutex& instanceMutex()
    {
        static std::mutex m;
        return m;
    }
    static OpenerReaper*& instance()
    {
        static OpenerReaper* reaper = nullptr;
        return reaper;
    }

    void timerCallback() override
    {
        std::vector<std::function<void()>> failures;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (auto it = kept.begin(); it != kept.end();)
            {
                // isRunning waits for an ended child without blocking, which reaps it.
                if (it->process->isRunning())
                {
                    ++it;
                    continue;
                }
                if (it->process->getExitCode() != 0 && it->onFailure != nullptr)
                    failures.push_back(std::move(it->onFailure));
                it = kept.erase(it);
            }
            if (kept.empty())
                stopTimer();
        }
        for (auto& f : failures)
        {
            try
            {
                f();
            }
            catch (...)
            {
            }
        }
    }

    std::mutex mutex;
    std::vector<Kept> kept; // mutex
};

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

juce::File LinkLauncher::findOpener()
{
    const auto path = juce::SystemStats::getEnvironmentVariable("PATH", {});
    for (const auto& dir : juce::StringArray::fromTokens(path, ":", {}))
    {
        if (! juce::File::isAbsolutePath(dir))
            continue;
        const auto candidate = juce::File(dir).getChildFile("xdg-open");
        if (candidate.existsAsFile() && access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool LinkLauncher::openWebLink(const juce::String& url)
{
    return openWebLink(url, nullptr);
}

bool LinkLauncher::openWebLink(const juce::String& url, std::function<void()> onFailure)
{
    auto command = commandFor(url);
    if (command.isEmpty())
        return false;

    // Without an opener on the PATH a started child could only fail: nothing is started.
    const auto opener = findOpener();
    if (opener == juce::File())
        return false;
    command.set(0, opener.getFullPathName());

    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start(command, 0))
        return false;

    // Openers that hand the link to a running browser end at once, others when the
    // browser does; either way the reaper waits for them.
    OpenerReaper::keep(std::move(process), std::move(onFailure));
    return true;
}

bool LinkLauncher::openOrTell(juce::Component& over, const juce::String& url)
{
    juce::Component::SafePointer<juce::Component> safe(&over);
    auto tell = [safe, url] {
        if (auto* c = safe.getComponent())
            OverlayDialog::showMessage(c, "No Browser",
                                       "No web browser could be opened for this page. You can open it in a "
                                       "browser yourself:\n\n" + url,
                                       nullptr, 180);
    };
    if (openWebLink(url, tell))
        return true;
    if (isSafeWebLink(url))
        tell();
    return false;
}
