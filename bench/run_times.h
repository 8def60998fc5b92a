// Each benchmark's time per iteration, as the rows of the bench table take
// it: with --benchmark_repetitions=N the median of the runs, else the one run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints as usual and keeps the times.
class run_times_reporter : public benchmark::ConsoleReporter {
public:
    run_times_reporter()
        : ConsoleReporter(OO_Tabular) {}  // plain text: the rows are read by a script
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[name] = run.GetAdjustedRealTime();
                from_median_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !from_median_[name]) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
    }
    // The real time of benchmark `name` ("BM_name", or "BM_name/arg" for one
    // argument) in its own time unit; 0 when it has not run.
    double time_of(const std::string& name) const
    {
        const auto t = times_.find(name);
        return t == times_.end() ? 0.0 : t->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> from_median_;
};
