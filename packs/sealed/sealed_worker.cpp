/*
 * Runs one helper process per call, under a single deadline that covers starting it, writing the
 * frames and the snapshot, and reading the answer. The two worker factories only prepare fixed
 * frames with their caps and wrap them in a closure over runSealedWorker. Failures on the way,
 * from a missing message to a nonzero exit, all come out as nullopt.
 */
#include "packs/sealed/sealed_worker.h"

#include <chrono>

#include "helperkit/frame_codec.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/format/pack_limits.h"
#include "packs/validator/sealed_sources.h"

namespace tarnu {

namespace {

// Negative once the deadline has passed, which callers must check before using it as a time limit.
double secondsUntil(Instant deadline) {
    return std::chrono::duration<double>(deadline - ContinuousClock::now()).count();
}

}  // namespace

std::optional<std::string> runSealedWorker(const std::optional<std::vector<SealedRun::Frame>>& frames,
                                           std::string_view data, Instant deadline,
                                           const std::shared_ptr<SealedRun::Abort>& abort,
                                           const std::filesystem::path& helper, const HelperQoS& qos) {
    if (!frames) return std::nullopt;
    double left = secondsUntil(deadline);
    if (!(left > 0)) return std::nullopt;
    const auto process = SandboxLauncher::start(helper.string(), {}, left, qos);
    if (!process) return std::nullopt;
    // Can be registered only now that there is a process to kill. A stop raised before this call
    // must still reach the killer.
    if (abort) abort->on([killer = process->killer()](SealedRun::Stop) { killer(); });
    // Starting the helper used up some of the time, so the rest is measured again.
    left = secondsUntil(deadline);
    if (!(left > 0)) {
        process->kill();
        process->finish();
        return std::nullopt;
    }
    auto result = process->deadline(left, [&]() -> std::optional<std::string> {
        bool written = true;
        for (const auto& frame : *frames) {
            // Each frame is held to its own cap; the first one that fails ends the sending, so the
            // snapshot never follows an incomplete rule set.
            if (!FrameCodec::write(frame.bytes, *process, frame.cap)) {
                written = false;
                break;
            }
        }
        written = written && FrameCodec::write(data, *process, sealedSnapshotCap);
        std::string output;
        // Asks for one byte more than a verdict has, so a longer answer shows up as two bytes and
        // cannot pass for a verdict.
        if (written) output = process->readUpTo(2);
        // Runs after a failed write too, so the child is finished on that path as well.
        const std::optional<int> status = process->finish();
        if (!written || status != 0) return std::nullopt;
        return output;
    });
    if (process->isRunning()) {
        process->kill();
        process->finish();
    }
    return result;
}

SealedRun::Worker sealedWorker(std::optional<std::vector<SealedRun::Frame>> frames, std::filesystem::path helper,
                               HelperQoS qos) {
    // The closure owns its frames and can be called again; each call starts a fresh helper.
    return [frames = std::move(frames), helper = std::move(helper), qos](
               std::string_view bytes, Instant deadline, std::shared_ptr<SealedRun::Abort> abort) {
        return runSealedWorker(frames, bytes, deadline, abort, helper, qos);
    };
}

namespace YaraSealed {

SealedRun::Worker worker(const std::filesystem::path& helper, const std::string& source,
                         const std::vector<std::string>& rules, const std::vector<std::uint8_t>& symbols) {
    std::optional<std::vector<SealedRun::Frame>> frames;
    // If the message cannot be encoded, `frames` stays empty and the worker answers nullopt
    // without starting anything.
    if (auto message = sealMessage(source, rules, symbols))
        frames = std::vector<SealedRun::Frame>{{std::move(*message), sealCap}};
    return sealedWorker(std::move(frames), helper, HelperQoS::default_);
}

}  // namespace YaraSealed

namespace WasmSealed {

SealedRun::Worker worker(const std::filesystem::path& helper, std::string module) {
    // The module's size is not checked here; an oversized one fails at the write of each call.
    std::vector<SealedRun::Frame> frames{{std::string(sealMessage), sealCap},
                                         {std::move(module), PackLimits::standard().sealedWasmBytes}};
    return sealedWorker(std::move(frames), helper, HelperQoS::utility);
}

}  // namespace WasmSealed

}  // namespace tarnu
