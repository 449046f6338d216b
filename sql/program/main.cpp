// tarnu-sql DB: read-only queries over one database file, one response frame
// per request frame, inside a sandbox that can read nothing but that file.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "helperboot/helper_boot.h"
#include "helperkit/frame_codec.h"
#include "sql/sql_engine.h"

namespace {

// A result shorter than n means end of input or a read error, and the caller sees only the length.
// Interrupted reads are retried.
std::string readUpTo(std::int64_t n) {
    std::string out(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t r = ::read(0, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

bool writeAll(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = ::write(1, bytes.data() + at, bytes.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnu;
    if (argc != 2 || argv[1][0] != '/') return 64;
    char resolved[PATH_MAX];
    // The same resolved path goes to the profile and to the engine, because the profile admits one
    // literal path and a link's own name would not match it.
    if (!::realpath(argv[1], resolved)) return 64;
    std::string path = resolved;

    struct rlimit cpu{10, 10};
    struct rlimit back{0, 0};
    // The limit is read back because the helper must not go on unless both the soft and the hard
    // value are 10 seconds.
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::getrlimit(RLIMIT_CPU, &back) != 0 || back.rlim_cur != 10 ||
        back.rlim_max != 10)
        return 65;

    HelperBoot::boot(sqlhelper::profile(path));

    auto engine = sqlhelper::Engine::open(path);
    if (!engine) ::_exit(66);

    for (;;) {
        auto frame = FrameCodec::read(SQLPolicy::maxRequestBytes, readUpTo);
        if (!frame) ::_exit(76);
        // A null outer optional is a framing failure and exits with 76. A null inner one ends the
        // loop and leads to exit code 0.
        if (!*frame) break;
        auto request = decodeSQLRequest(**frame);
        if (!request) ::_exit(76);
        std::string payload = sqlhelper::encodeResponse(engine->run(*request));
        auto out = FrameCodec::encode(payload, FrameCodec::maxLength);
        if (!out || !writeAll(*out)) ::_exit(76);
    }
    // _exit runs no destructors, so the engine is released by hand.
    engine.reset();
    ::_exit(0);
}
