#include "core/foundation/quarantine_probe.h"

#include <sys/xattr.h>

#include <cerrno>

namespace tarnu::QuarantineProbe {

AttributeSize live(const std::string& path) {
    // No buffer: only the size comes back, the value stays unread.
    const ssize_t size = ::lgetxattr(path.c_str(), attributeName, nullptr, 0);
    if (size < 0) return {.size = -1, .errno_ = static_cast<std::int32_t>(errno)};
    return {.size = static_cast<std::int64_t>(size), .errno_ = 0};
}

State state(const std::string& path, const Reader& read) {
    const AttributeSize answer = read(path);
    if (answer.size >= 0) return State::present(answer.size == 0);
    switch (answer.errno_) {
        case ENOENT:
        case ENOTDIR:
            return State::gone();
        case ENOTSUP:  // the same value as EOPNOTSUPP here
            return State::unsupported();
        case ENODATA:  // "no such attribute"
            return State::absent();
        default:
            return State::unreadable(answer.errno_);
    }
}

std::string_view caseName(const State& state) {
    static constexpr std::string_view names[] = {"present", "unreadable", "absent", "unsupported", "gone"};
    return names[state.value.index()];
}

}  // namespace tarnu::QuarantineProbe
