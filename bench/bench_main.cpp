// The main of every benchmark program: runs the benchmarks chosen on the
// command line and fails (exit status 1) when one of them reported an error,
// so that `make bench` stops on a benchmark that could not measure. Output
// is the console table, or JSON with --benchmark_format=json.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace {

// A reporter that counts the runs that reported an error.
template <typename Reporter>
class FailureCounting final : public Reporter {
public:
    using Reporter::Reporter;
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        for (const auto& run : runs)
            if (run.error_occurred) ++failures_;
        Reporter::ReportRuns(runs);
    }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) json = json || std::string_view(argv[i]) == "--benchmark_format=json";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int failures = 0;
    if (json) {
        FailureCounting<benchmark::JSONReporter> reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        failures = reporter.failures();
    } else {
        // Colour only on a terminal.
        FailureCounting<benchmark::ConsoleReporter> reporter(
            ::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                    : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        failures = reporter.failures();
    }
    benchmark::Shutdown();
    return failures == 0 ? 0 : 1;
}
