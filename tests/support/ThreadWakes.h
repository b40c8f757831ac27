#pragma once
// How often a thread of this process went to sleep and was woken: the voluntary
// context switches that Linux counts for it. A thread that blocks only on its wake-up
// signal switches once per wake, so the count measures a wake-up policy without any
// hook in the product.
#include <dirent.h>

#include <fstream>
#include <string>

namespace pwtest
{
// The voluntary context switches of the one thread named `name` (its comm, at most 15
// characters); -1 when there is no such thread or more than one.
inline long voluntarySwitchesOf(const std::string& name)
{
    long found = -1;
    int matches = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline(std::ifstream(task + "/comm"), comm);
            if (comm != name)
                continue;
            ++matches;
            std::ifstream status(task + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    found = std::stol(line.substr(line.find(':') + 1));
        }
        closedir(dir);
    }
    return matches == 1 ? found : -1;
}
} // namespace pwtest
