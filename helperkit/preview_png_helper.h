#pragma once
// The parent side of the preview exchange: one fresh decoding child per
// image, fed the bytes, read back, and always collected. One decode per
// helper at a time (a concurrent call is answered `unavailable` at once),
// at most `wallMilliseconds` of wall-clock time each, and the caller's stop
// request honoured; the child is killed whenever a decode is abandoned.
//
// `decode` blocks its calling thread for the exchange (the caller's stop
// token stands in for task cancellation). It never throws and logs nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "helperkit/preview_png_child.h"
#include "helperkit/preview_png_protocol.h"
#include "helperkit/timer.h"

namespace tarnu {

class PreviewPNGHelper {
public:
    using Launch = std::function<std::shared_ptr<PreviewPNGChild>()>;
    using Now = std::function<Instant()>;
    using Result = std::expected<std::shared_ptr<const PreviewPNGReply>, PreviewPNGFailure>;

    static constexpr std::int64_t standardWallMilliseconds = PreviewPNGProtocol::wallSeconds * 1000;

    // Children of the decoding program at `helper`, started with the single
    // argument "preview-png", the utility class and an empty environment.
    explicit PreviewPNGHelper(const std::string& helper);
    PreviewPNGHelper(Launch launch, Now now, std::int64_t wallMilliseconds = standardWallMilliseconds,
                     Timer& timer = Timer::shared());

    // How the helper starts a child of `path` with `arguments`: nothing when
    // a pipe or the spawn failed.
    static Launch launcher(const std::string& path, std::vector<std::string> arguments = {"preview-png"});

    Result decode(std::string_view image, std::stop_token stop = {});

private:
    struct Attempt;
    Result run(Attempt& attempt, std::string_view image);
    // The outcome of a complete exchange (a reply or a refusal), or the
    // failure that broke it off.
    std::expected<Result, PreviewPNGFailure> exchange(Attempt& attempt, PreviewPNGChild& child, std::string_view image);

    Launch launch_;
    Now now_;
    std::int64_t wallMilliseconds_;
    Timer& timer_;
    std::mutex admittedLock_;
    bool admitted_ = false;
};

}  // namespace tarnu
