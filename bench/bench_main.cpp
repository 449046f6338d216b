// The main of every benchmark program: runs the benchmarks chosen on the
// command line and fails (exit status 1) when one of them reported an error,
// so that `make bench` stops on a benchmark that could not measure.
#include <benchmark/benchmark.h>

namespace {

class FailureCountingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) ++failures;
        ConsoleReporter::ReportRuns(runs);
    }
    int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FailureCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failures == 0 ? 0 : 1;
}
