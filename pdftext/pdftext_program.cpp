#include "pdftext/pdftext_program.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "helperboot/helper_boot.h"
#include "pdftext/input_reader.h"
#include "pdftext/mode_profile.h"
#include "pdftext/model_cache.h"
#include "pdftext/model_warmup.h"
#include "pdftext/ocr_reader.h"
#include "pdftext/ocr_worker.h"
#include "pdftext/pdf_document.h"
#include "pdftext/pdf_modes.h"
#include "pdftext/preview_decoder.h"
#include "pdftext/resource_watchdog.h"
#include "platform/sandbox.h"

// The one call of the OpenMP runtime (gomp, linked for the recogniser), as
// its API declares it; its header comes with the compiler that built the
// runtime, so another compiler of the tree may not find it.
extern "C" void omp_set_max_active_levels(int levels);

namespace tarnu::pdftext {
namespace {

// The start-up's hardening on the kernel, with the sandbox left to the
// mode: it is entered later, after what must happen outside it.
class HardeningOnly final : public BootSystem {
public:
    std::int32_t setCoreLimitZero() override { return kernel_.setCoreLimitZero(); }
    std::optional<std::pair<std::uint64_t, std::uint64_t>> coreLimit() override { return kernel_.coreLimit(); }
    std::int32_t listDescriptors(std::vector<DescriptorRecord>& records) override {
        return kernel_.listDescriptors(records);
    }
    std::int32_t close(int fd) override { return kernel_.close(fd); }
    int openDevNull() override { return kernel_.openDevNull(); }
    int dup2(int from, int to) override { return kernel_.dup2(from, to); }
    std::optional<FileID> fileID(int fd) override { return kernel_.fileID(fd); }
    bool sandboxInit(std::string_view) override { return true; }

private:
    HelperBoot::Kernel kernel_;
};

bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void putLength(std::string& out, std::size_t n) {
    out += static_cast<char>((n >> 24) & 0xff);
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
}

// Lives until the process exits: the watchdog thread reads both.
DeadlineCell& deadlineCell() {
    static auto* cell = new DeadlineCell;
    return *cell;
}

// The ocr mode: warm the model cache up outside the sandbox, prove inside
// it that recognition still works, then serve requests.
[[noreturn]] void runRecognitionMode(const PDFTextLimits& limits, const RecognitionProbe& probe) {
    // Recognition runs on the calling thread only. The OpenMP runtime reads
    // OMP_THREAD_LIMIT once, when it is loaded before main, so the variable
    // set here reaches only what this process starts; allowing no active
    // nesting level gives every parallel region of the recogniser a team of
    // one, so no pool of spinning threads spends the CPU allowance.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    omp_set_max_active_levels(0);
    const bool correction = limits.languageCorrection != 0;
    WarmUpOutcome warmed = warmModelCache(
        ModelCache::open(), limits.rewarmSandboxed, [&probe, correction] { return probe(correction); }, copyInstalledModels);
    if (const int* status = std::get_if<int>(&warmed)) ::_exit(*status);
    const std::optional<std::string> cacheFolder = std::get<WarmedCache>(warmed).folder;

    const std::string folder = programFolder();
    if (folder.empty()) ::_exit(exitStatus::modeSandbox);
    auto* process = new ProcessProbe;
    std::optional<std::string_view> cacheRule;
    if (cacheFolder) cacheRule = *cacheFolder;
    if (!sandbox::enter(modeProfile(PDFTextMode::ocr, folder, cacheRule))) ::_exit(exitStatus::modeSandbox);
    if (!probe(correction)) ::_exit(exitStatus::probeFailed);

    DeadlineCell& deadline = deadlineCell();
    deadline.arm(static_cast<std::uint64_t>(limits.cpuSeconds), processCpuNanos());
    startResourceWatchdog(memoryLimit(PDFTextMode::ocr), deadline, *process);

    WorkerIO io;
    io.read = standardInput();
    io.write = [](std::string_view bytes) { return writeAll(bytes); };
    io.arm = [&deadline, &limits] { deadline.arm(static_cast<std::uint64_t>(limits.cpuSeconds), processCpuNanos()); };
    io.clear = [&deadline] { deadline.clear(); };
    io.footprint = [process] { return process->footprint(); };
    ::_exit(runRecognitionWorker(limits, io));
}

}  // namespace

void runPDFText(const std::vector<std::string>& args) { runPDFText(args, probePasses); }

void runPDFText(const std::vector<std::string>& args, const RecognitionProbe& recognitionProbe) {
    if (args.empty()) ::_exit(exitStatus::usage);
    if (args[0] == "preview-png") runPreviewChild({args.begin() + 1, args.end()});
    auto command = parseCommand(args);
    if (!command) ::_exit(command.error());
    const PDFTextLimits limits = command->limits;

    // Hardening before anything else: no core files, no inherited
    // descriptors, standard error on /dev/null.
    HardeningOnly hardening;
    if (!HelperBoot::start("", hardening)) ::_exit(exitStatus::refused);

    if (command->mode == PDFTextMode::ocr) runRecognitionMode(limits, recognitionProbe);

    const std::string folder = programFolder();
    if (folder.empty()) ::_exit(exitStatus::modeSandbox);
    preparePDFLibrary();
    auto* probe = new ProcessProbe;
    if (!sandbox::enter(modeProfile(command->mode, folder, std::nullopt))) ::_exit(exitStatus::modeSandbox);

    DeadlineCell& deadline = deadlineCell();
    deadline.arm(static_cast<std::uint64_t>(limits.cpuSeconds), processCpuNanos());
    startResourceWatchdog(memoryLimit(command->mode), deadline, *probe);

    auto input = readInput(limits.maxInputBytes + 1);
    if (!input) ::_exit(exitStatus::refused);

    if (command->mode == PDFTextMode::pdf) {
        auto text = extractText(std::move(*input), limits.maxInputBytes, limits.maxPages, limits.maxOutputBytes);
        if (!text) ::_exit(exitStatus::refused);
        ::_exit(writeAll(*text) ? exitStatus::ok : exitStatus::output);
    }
    const int status = renderPages(std::move(*input), limits, [&](std::string_view payload) {
        std::string frame;
        frame.reserve(4 + payload.size());
        putLength(frame, payload.size());
        frame += payload;
        if (!writeAll(frame)) return false;
        deadline.arm(static_cast<std::uint64_t>(limits.cpuSeconds), processCpuNanos());
        return true;
    });
    ::_exit(status);
}

void runPreviewChild(const std::vector<std::string>& args) {
    if (!args.empty()) ::_exit(exitStatus::usage);
    const auto soft = static_cast<rlim_t>(PreviewPNGProtocol::cpuSeconds);
    struct rlimit cpu{soft, soft + 1};
    struct rlimit back{0, 0};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::getrlimit(RLIMIT_CPU, &back) != 0 || back.rlim_cur != soft ||
        back.rlim_max > soft + 1)
        ::_exit(exitStatus::refused);

    HelperBoot::boot(previewProfile());

    // One byte beyond the limit tells an oversized input; the rest stays
    // unread. A read that fails leaves no file to decode.
    auto input = readInput(PreviewPNGProtocol::maximumInputBytes + 1);
    PreviewResult result = input ? decodePreview(*input) : PreviewResult{PreviewPNGFailure::decodeFailed};
    if (const auto* reply = std::get_if<std::shared_ptr<const PreviewPNGReply>>(&result)) {
        if (auto header = PreviewPNGProtocol::imageHeader((*reply)->width(), (*reply)->height())) {
            if (!writeAll(*header)) ::_exit(exitStatus::output);
            const bool written = (*reply)->withRGBA([](std::span<const unsigned char> rgba) {
                return writeAll({reinterpret_cast<const char*>(rgba.data()), rgba.size()});
            });
            ::_exit(written ? exitStatus::ok : exitStatus::output);
        }
        result = PreviewPNGFailure::decodeFailed;
    }
    auto header = PreviewPNGProtocol::refusalHeader(std::get<PreviewPNGFailure>(result));
    if (!header) ::_exit(exitStatus::output);
    ::_exit(writeAll(*header) ? exitStatus::ok : exitStatus::output);
}

}  // namespace tarnu::pdftext
