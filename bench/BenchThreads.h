#pragma once
// What the stream benches share of threads: running a step on the message thread while
// JUCE's dispatch loop runs, waiting for a state, and each thread's CPU time and
// wake-ups as the kernel counts them.
#include <juce_events/juce_events.h>

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace bench
{
// The bench steps run on a control thread while the message thread runs JUCE's own
// dispatch loop, so that the figures hold the sessions' message-thread work and no
// polling of ours.
inline void onMessageThread(const std::function<void()>& fn)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync([&] {
        fn();
        done.signal();
    });
    done.wait(-1);
}

inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(20);
    }
    return true;
}

struct ThreadTime
{
    std::string name;
    double seconds = 0.0;
    long switches = 0; // voluntary context switches: the thread's wake-ups after a wait
};

// CPU time of every thread of this process, by thread id.
inline std::map<int, ThreadTime> threadTimes()
{
    std::map<int, ThreadTime> out;
    const double tick = (double) sysconf(_SC_CLK_TCK);
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* e = readdir(dir))
        {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = std::string("/proc/self/task/") + e->d_name;
            ThreadTime t;
            std::getline(std::ifstream(task + "/comm"), t.name);
            {
                std::ifstream status(task + "/status");
                std::string line;
                while (std::getline(status, line))
                    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                        t.switches += std::atol(line.substr(line.find(':') + 1).c_str());
            }
            // The scheduler's own count of the time on a processor, in nanoseconds.
            long long runNs = -1;
            if (std::ifstream(task + "/schedstat") >> runNs)
            {
                t.seconds = (double) runNs * 1.0e-9;
                out[std::atoi(e->d_name)] = t;
                continue;
            }
            // Without it, the clock ticks of utime and stime.
            std::ifstream statFile(task + "/stat");
            std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string field;
            long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i)
            {
                if (i == 14)
                    utime = std::stol(field);
                if (i == 15)
                    stime = std::stol(field);
            }
            t.seconds = (double) (utime + stime) / tick;
            out[std::atoi(e->d_name)] = t;
        }
        closedir(dir);
    }
    return out;
}

// Thread names as the kernel keeps them, made fit for a figure's name.
inline std::string figureName(std::string name)
{
    for (auto& c : name)
        if (!std::isalnum((unsigned char) c))
            c = '_';
    return name;
}

} // namespace bench
