/*
 * Decodes an image in a fresh child process and reduces the outcome to one Result. decode admits
 * the call, arms the deadline and the stop callback, then hands over to run, which launches the
 * child, lets exchange talk to it and collects it. The timer and the stop callback work through a
 * shared Attempt: they set a flag and kill the child, and the decoding thread looks at the flags
 * between steps. Attempt::finish settles the outcome, after which late marks have no effect.
 */
#include "helperkit/preview_png_helper.h"

#include <optional>

#include "helperkit/frame_codec.h"
#include "helperkit/helper_process.h"
#include "helperkit/sandbox_launcher.h"

namespace tarnu {

// The timer's work and the stop callback hold this by shared_ptr, so one that runs late still
// finds it alive. The lock guards the flags and the killer; now and deadline are set before
// sharing and then stay fixed.
struct PreviewPNGHelper::Attempt {
    enum class Mark { cancelled, timedOut };

    std::mutex lock;
    bool cancelled = false;
    bool timedOut = false;
    bool done = false;
    std::function<bool()> killer;
    Now now;
    Instant deadline;

    void mark(Mark kind) {
        std::lock_guard held(lock);
        if (done) return;
        (kind == Mark::cancelled ? cancelled : timedOut) = true;
        // Runs with the lock held, so a killer must not come back into mark or flagged.
        if (killer) killer();
    }

    std::optional<PreviewPNGFailure> flagged() {
        std::lock_guard held(lock);
        if (cancelled) return PreviewPNGFailure::cancelled;
        if (timedOut) return PreviewPNGFailure::timedOut;
        return std::nullopt;
    }

    // The interruption check: the deadline, then the flags.
    std::optional<PreviewPNGFailure> interruption() {
        // Reading the clock here catches a passed deadline even when the timer has not fired yet.
        if (now() >= deadline) mark(Mark::timedOut);
        return flagged();
    }

    // An interruption replaces even a finished picture, and cancellation outranks a timeout. The
    // deadline is checked before locking because mark takes the same mutex.
    Result finish(Result result) {
        if (now() >= deadline) mark(Mark::timedOut);
        std::lock_guard held(lock);
        done = true;
        killer = nullptr;
        if (cancelled) return std::unexpected(PreviewPNGFailure::cancelled);
        if (timedOut) return std::unexpected(PreviewPNGFailure::timedOut);
        return result;
    }
};

PreviewPNGHelper::PreviewPNGHelper(const std::string& helper)
    : PreviewPNGHelper(launcher(helper), [] { return ContinuousClock::now(); }) {}

PreviewPNGHelper::PreviewPNGHelper(Launch launch, Now now, std::int64_t wallMilliseconds, Timer& timer)
    : launch_(std::move(launch)), now_(std::move(now)), wallMilliseconds_(wallMilliseconds), timer_(timer) {}

PreviewPNGHelper::Launch PreviewPNGHelper::launcher(const std::string& path, std::vector<std::string> arguments) {
    return [path, arguments = std::move(arguments)]() -> std::shared_ptr<PreviewPNGChild> {
        return HelperProcess::start(path, arguments, HelperQoS::utility, {}, false);
    };
}

PreviewPNGHelper::Result PreviewPNGHelper::decode(std::string_view image, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(PreviewPNGFailure::cancelled);
    if (static_cast<std::int64_t>(image.size()) > PreviewPNGProtocol::maximumInputBytes) {
        return std::unexpected(PreviewPNGFailure::tooLarge);
    }
    {
        std::lock_guard held(admittedLock_);
        if (admitted_) return std::unexpected(PreviewPNGFailure::unavailable);
        admitted_ = true;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->now = now_;
    attempt->deadline = now_() + std::chrono::milliseconds(wallMilliseconds_);
    const std::uint64_t timeout = timer_.schedule(attempt->deadline, [attempt] { attempt->mark(Attempt::Mark::timedOut); });
    Result result = std::unexpected(PreviewPNGFailure::unavailable);
    {
        // Runs at once when a stop was requested meanwhile.
        const std::stop_callback onStop(stop, [attempt] { attempt->mark(Attempt::Mark::cancelled); });
        // The outcome is settled while the stop callback is still registered; leaving the scope
        // then waits for a callback still running on another thread.
        result = attempt->finish(run(*attempt, image));
        timer_.cancel(timeout);
    }
    {
        std::lock_guard held(admittedLock_);
        admitted_ = false;
    }
    return result;
}

PreviewPNGHelper::Result PreviewPNGHelper::run(Attempt& attempt, std::string_view image) {
    if (const auto interrupted = attempt.interruption()) return std::unexpected(*interrupted);
    const std::shared_ptr<PreviewPNGChild> child = launch_ ? launch_() : nullptr;
    if (!child) {
        if (const auto interrupted = attempt.interruption()) return std::unexpected(*interrupted);
        return std::unexpected(PreviewPNGFailure::unavailable);
    }
    const std::function<bool()> kill = child->killer();
    {
        std::lock_guard held(attempt.lock);
        attempt.killer = kill;
        // A mark made before this point found no killer to call, so its kill is made up for here.
        // Sharing the lock with mark leaves no gap between the two.
        if (attempt.cancelled || attempt.timedOut) kill();
    }
    // A process the child started could hold its output open past the kill.
    child->limitReads(attempt.deadline);
    const auto exchanged = exchange(attempt, *child, image);
    // After a broken exchange the child may still be running, and finish below waits for it to
    // end.
    if (!exchanged) kill();
    Result result = exchanged ? *exchanged : Result(std::unexpected(exchanged.error()));
    child->closeInput();
    const std::optional<int> code = child->finish();
    // Asked before the exit code is judged: a killed child has none and would otherwise be
    // reported as decodeFailed.
    if (const auto interrupted = attempt.interruption()) return std::unexpected(*interrupted);
    // Keeps its meaning whatever the exit code: a child that exits with 65 before its ready frame
    // is unavailable, not decodeFailed.
    if (!result && result.error() == PreviewPNGFailure::unavailable) return result;
    // An absent code also differs from 0, so death by a signal discards a complete reply just as
    // exit code 1 does.
    if (code != 0) return std::unexpected(PreviewPNGFailure::decodeFailed);
    return result;
}

std::expected<PreviewPNGHelper::Result, PreviewPNGFailure> PreviewPNGHelper::exchange(Attempt& attempt, PreviewPNGChild& child, std::string_view image) {
// Returns from the enclosing function. Placed after a blocking step, it reports a read or write
// cut short by the kill as the interruption and not as a bad reply.
#define TARNU_PREVIEW_CHECK()                                                  \
    if (const auto interrupted = attempt.interruption()) {                     \
        return std::unexpected(*interrupted);                                  \
    }
    TARNU_PREVIEW_CHECK();
    const auto frame = FrameCodec::read(SandboxLauncher::readyCap, [&](std::int64_t n) -> std::string {
        if (attempt.interruption()) return {};
        return child.readUpTo(n);
    });
    TARNU_PREVIEW_CHECK();
    if (!frame || !*frame || **frame != SandboxLauncher::ready) return std::unexpected(PreviewPNGFailure::unavailable);
    TARNU_PREVIEW_CHECK();
    const bool written = child.write(image);
    TARNU_PREVIEW_CHECK();
    // The child reads the image until its input ends, so the close has to come before the wait for
    // a header.
    child.closeInput();
    if (!written) return std::unexpected(PreviewPNGFailure::decodeFailed);
    TARNU_PREVIEW_CHECK();

    std::string head;
    // Asks just for what is missing: after 5 bytes the next read takes at most 7, so pixel bytes
    // stay in the pipe. Output that ends early leaves a short head, which parseHeader rejects.
    while (head.size() < PreviewPNGProtocol::headerBytes) {
        const std::string piece = child.readSome(static_cast<std::int64_t>(PreviewPNGProtocol::headerBytes - head.size()));
        if (piece.empty()) break;
        head += piece;
    }
    TARNU_PREVIEW_CHECK();
    const auto header = PreviewPNGProtocol::parseHeader(head);
    if (!header) return std::unexpected(PreviewPNGFailure::decodeFailed);

    Result result = std::unexpected(PreviewPNGFailure::decodeFailed);
    if (const auto* picture = std::get_if<PreviewPNGProtocol::Header::Image>(&header->value)) {
        // At most 1024 × 4096 bytes: no overflow.
        const auto n = static_cast<std::int64_t>(picture->height) * picture->stride;
        TARNU_PREVIEW_CHECK();
        std::string pixels = child.readUpTo(n);
        TARNU_PREVIEW_CHECK();
        auto reply = PreviewPNGReply::make(picture->width, picture->height, std::move(pixels));
        if (!reply) return std::unexpected(PreviewPNGFailure::decodeFailed);
        result = std::move(reply);
    } else {
        // A refusal is an answer, not a broken exchange.
        result = Result(std::unexpected(std::get<PreviewPNGProtocol::Header::Refused>(header->value).failure));
    }
    TARNU_PREVIEW_CHECK();
    // Expects the end of the output; a single further byte makes the whole reply malformed.
    const std::string more = child.readSome(1);
    TARNU_PREVIEW_CHECK();
    if (!more.empty()) return std::unexpected(PreviewPNGFailure::decodeFailed);
    return result;
#undef TARNU_PREVIEW_CHECK
}

}  // namespace tarnu
