#pragma once
// Timing helpers shared by the benchmarks. Sides that are compared run in alternation
// (A B A B ...), several rounds of enough work each, so that a change of load on a
// shared machine falls on both sides of a round alike; the figure to follow from run
// to run is the median of the per-round ratios.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench
{
inline double secondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// seconds[j][r]: how long job j took in round r; every round runs the jobs in order.
inline std::vector<std::vector<double>> alternate(const std::vector<std::function<void()>>& jobs, int rounds)
{
    std::vector<std::vector<double>> seconds(jobs.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t j = 0; j < jobs.size(); ++j)
            seconds[j].push_back(secondsOf(jobs[j]));
    return seconds;
}

// Rates of one job per round: work / seconds.
inline std::vector<double> ratesOf(const std::vector<double>& seconds, double work)
{
    std::vector<double> rates;
    for (double s : seconds)
        rates.push_back(s > 0.0 ? work / s : 0.0);
    return rates;
}

inline std::vector<double> ratiosOf(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(b[i] > 0.0 ? a[i] / b[i] : 0.0);
    return ratios;
}
} // namespace bench
