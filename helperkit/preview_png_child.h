#pragma once
// What the preview-image helper needs of the child that decodes one image.
// `HelperProcess` is the one real child; tests drive the helper with fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace tarnu {

class PreviewPNGChild {
public:
    virtual ~PreviewPNGChild() = default;
    // Writes every byte to the child's standard input; true on success.
    virtual bool write(std::string_view bytes) = 0;
    // Closes the child's standard input (once).
    virtual void closeInput() = 0;
    // Up to `count` bytes of the child's output; fewer only at its end.
    virtual std::string readUpTo(std::int64_t count) = 0;
    // One read of at most `count` bytes; empty at the end of the output or
    // on a read error.
    virtual std::string readSome(std::int64_t count) = 0;
    // From now on reads end, as at the end of the output, once `deadline`
    // has passed: a process the child started may hold its output open.
    virtual void limitReads(Instant deadline) = 0;
    // Sends SIGKILL to the child; true when the signal was sent.
    virtual std::function<bool()> killer() = 0;
    // Closes the input, waits for the child, closes the output; the exit
    // code after a normal exit, absent after a signal.
    virtual std::optional<int> finish() = 0;
};

}  // namespace tarnu
