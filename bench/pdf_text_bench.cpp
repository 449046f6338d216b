// The text of a 100-page PDF: in this process, and as a whole run of
// tarnu-pdftext (start-up, sandbox, watchdog, extraction, output).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdftext/pdf_modes.h"
#include "pdftext/test_pdf.h"

namespace {

// Measures the same generated PDF along two paths: a direct call of extractText, and a fork and
// exec of the separate program for every pass. The document is built before either loop, so its
// cost is not counted. The second path hands the PDF over through a temporary file on standard
// input and accepts only exit status 0.
std::string hundredPages() {
    using namespace tarnu::pdftext;
    std::vector<testpdf::Page> pages;
    for (int i = 0; i < 100; ++i) {
        // The ' operator moves down one leading before it shows its text, so the first line lands
        // at 740 - 14 = 726 and the fortieth at 740 - 560 = 180.
        std::string content = "BT /F1 11 Tf 72 740 Td 14 TL";
        for (int line = 0; line < 40; ++line)
            content += " (Line " + std::to_string(line) + " of page " + std::to_string(i) +
                       ": the quick brown fox jumps over the lazy dog) '";
        content += " ET";
        pages.push_back({.content = content});
    }
    return testpdf::document(pages);
}

void BM_PDFTextHundredPages(benchmark::State& state) {
    const std::string pdf = hundredPages();
    for (auto _ : state) {
        // These three numbers also appear in the argument list of the process benchmark; keep them
        // equal, or the two timings stop being comparable.
        auto text = tarnu::pdftext::extractText(pdf, 100'000'000, 1000, 100'000'000);
        if (!text) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PDFTextHundredPages)->Unit(benchmark::kMillisecond);

void BM_PDFTextProcessHundredPages(benchmark::State& state) {
    const std::string pdf = hundredPages();
    // mkstemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/tarnu-pdftext-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, pdf.data(), pdf.size()) != static_cast<ssize_t>(pdf.size())) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(fd);
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Opened anew in each child, so reading starts at offset 0; a descriptor inherited
            // from the parent would share one offset across passes.
            const int in = ::open(path, O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            // _exit skips the exit handlers and stream buffers copied from the parent, and 127 is
            // caught by the status check below.
            if (in < 0 || out < 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::execl(TARNU_PDFTEXT_PROGRAM, TARNU_PDFTEXT_PROGRAM, "pdf", "100000000", "1000", "5", "100000000",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tarnu-pdftext did not answer (a kernel without Landlock or seccomp?)");
            break;
        }
    }
    ::unlink(path);
}
// The work happens in a child process, so wall time has to drive the measurement; the parent's own
// CPU time is mostly spent on forking.
BENCHMARK(BM_PDFTextProcessHundredPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
