/*
 * Serves framed requests from one descriptor and answers on another, one at a time. A matching run
 * compiles its patterns once, keeps the set in the request loop and scans it against the views of
 * each later match request. A seal run gets its patterns in the request and its data in a second
 * frame, answers with one raw byte and ends the loop. A broken frame, a refused request or a
 * failed write ends the run with exitProtocol.
 */
#include "helpers/tarnu-regex/regex_helper.h"

#include <unistd.h>

#include <cerrno>

#include "helperkit/frame_codec.h"
#include "helpers/tarnu-regex/regex_protocol.h"

namespace tarnu::regex {
namespace {

class Io {
public:
    Io(int in, int out) : in_(in), out_(out) {}

    // The next frame's payload; absent at a clean end between frames; a
    // fault (oversize, truncated, read error) sets `fault`.
    std::optional<std::string> frame(std::int64_t cap, bool& fault) {
        bool readError = false;
        // Hands back fewer than `n` bytes only at the end of the input or on a read error, because
        // a pipe may deliver a frame in pieces.
        auto source = [&](std::int64_t n) {
            std::string got(static_cast<std::size_t>(n), '\0');
            std::size_t have = 0;
            while (have < got.size()) {
                const ssize_t r = ::read(in_, got.data() + have, got.size() - have);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) readError = true;
                if (r <= 0) break;
                have += static_cast<std::size_t>(r);
            }
            got.resize(have);
            return got;
        };
        auto result = FrameCodec::read(cap, source);
        // A failed read gives the codec the same short string as an ended input, so without
        // `readError` a failure between frames would pass for a clean end.
        fault = !result || readError;
        if (fault) return std::nullopt;
        return *result;
    }

    bool write(std::string_view bytes) {
        // A pipe may take only part of the bytes, so the rest is offered again; a result of 0
        // counts as failure and cannot make the loop spin.
        while (!bytes.empty()) {
            const ssize_t w = ::write(out_, bytes.data(), bytes.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }

    bool writeFrame(std::string_view payload) {
        auto f = FrameCodec::encode(payload, FrameCodec::maxLength);
        return f && write(*f);
    }

private:
    int in_;
    int out_;
};

int sealRun(Io& io, const std::vector<std::string>& patterns, const std::vector<std::uint8_t>& symbols,
            std::int64_t deadline, const Clock& clock) {
    // A set that failed to compile is not acted on until the data frame has been read, so the
    // parent can finish sending it.
    auto compiled = compileSet(patterns);
    bool fault = false;
    auto data = io.frame(sealFrameCap, fault);
    if (fault || !data) return exitProtocol;
    // 1 means no judgement: the set did not compile or scanView gave no result. 0 means no hit,
    // and decodeRequest keeps symbols within 2 to 15, so the three outcomes never share a value.
    std::uint8_t verdict = 1;
    if (compiled.set) {
        if (auto hits = scanView(*compiled.set, *data, deadline, clock)) {
            // decodeRequest made sure there is one symbol per pattern, so a pattern's index is
            // also a valid index here.
            verdict = hits->empty() ? 0 : symbols[hits->front()];
        }
    }
    const char byte = static_cast<char>(verdict);
    return io.write(std::string_view(&byte, 1)) ? exitOk : exitProtocol;
}

}  // namespace

int runRegexHelper(int in, int out, std::int64_t start, const Clock& clock) {
    {
        // Io holds no buffered input, so the second Io made by serveRegexRequests loses nothing.
        Io io(in, out);
        if (!io.writeFrame("ready")) return exitProtocol;
    }
    return serveRegexRequests(in, out, start, clock);
}

int serveRegexRequests(int in, int out, std::int64_t start, const Clock& clock) {
    Io io(in, out);
    std::optional<CompiledSet> set;
    bool loadAnswered = false;
    for (;;) {
        bool fault = false;
        auto payload = io.frame(requestFrameCap, fault);
        if (fault) return exitProtocol;
        if (!payload) return exitOk;
        auto request = decodeRequest(*payload);
        if (!request) return exitProtocol;
        switch (request->op) {
            case Op::load: {
                // `loadAnswered` also covers a load that failed to compile: `set` is then empty,
                // yet a second load or a seal is still refused.
                if (set || loadAnswered) return exitProtocol;
                auto result = compileSet(*request->patterns);
                // The set can be moved out before the reply is encoded, as encodeLoadReply reads
                // only the flag, the set reason and the failures.
                set = std::move(result.set);
                loadAnswered = true;
                if (!io.writeFrame(encodeLoadReply(result))) return exitProtocol;
                break;
            }
            case Op::match: {
                if (!set) return exitProtocol;
                const MatchReply reply = matchViews(*set, *request->views, clock);
                if (!io.writeFrame(encodeMatchReply(reply))) return exitProtocol;
                break;
            }
            case Op::seal:
                if (set || loadAnswered) return exitProtocol;
                // The deadline counts from the process start, so start-up and compiling use up
                // part of the 600 ms.
                return sealRun(io, *request->patterns, *request->symbols, start + sealDeadlineNs, clock);
        }
    }
}

}  // namespace tarnu::regex
