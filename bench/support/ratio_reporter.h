#pragma once

// Ratios between Google Benchmark runs of one program. A ratio is printed only
// when both of its runs finished without an error; otherwise the program says
// which run is missing and must exit non-zero, so a reference that never ran
// can never pass for a measurement.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ovex::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      seconds_[run.benchmark_name()] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  // Prints "<label> ratio (<measured> / <reference>): <x>x (<goal>)"; false when
  // either run did not finish.
  bool print_ratio(const std::string& label, const std::string& measured,
                   const std::string& reference, const char* goal) const {
    for (const auto* name : {&measured, &reference}) {
      if (!seconds_.contains(*name)) {
        std::fprintf(stderr, "%s: %s did not run to the end, so there is no ratio\n", label.c_str(),
                     name->c_str());
        return false;
      }
    }
    std::printf("%s ratio (%s / %s): %.3fx (%s)\n", label.c_str(), measured.c_str(),
                reference.c_str(), seconds_.at(measured) / seconds_.at(reference), goal);
    return true;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace ovex::bench
