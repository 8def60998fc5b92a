// The spread of one run's samples, as the rows of the bench table give it.
#pragma once

#include <algorithm>
#include <vector>

struct spread {
    double median = 0, p99 = 0, longest = 0;
};

// All zero for a run without samples.
inline spread spread_of(std::vector<double> v)
{
    spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[v.size() * 99 / 100];
    s.longest = v.back();
    return s;
}
