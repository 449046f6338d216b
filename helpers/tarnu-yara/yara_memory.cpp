#include "helpers/tarnu-yara/yara_memory.h"

#include <sys/resource.h>

namespace tarnu::yara {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

}  // namespace

std::uint64_t memoryLimit(Mode mode) {
    // Scan mode takes data frames of up to 768 MiB; the others up to 8 MiB.
    return mode == Mode::scan ? 1536 * mib : 768 * mib;
}

bool boundMemory(Mode mode) {
    if (sanitized) return true;
    const rlim_t limit = memoryLimit(mode);
    struct rlimit as{limit, limit};
    struct rlimit back{};
    return ::setrlimit(RLIMIT_AS, &as) == 0 && ::getrlimit(RLIMIT_AS, &back) == 0 && back.rlim_cur == limit &&
           back.rlim_max == limit;
}

}  // namespace tarnu::yara
