#include "helpers/tarnu-yara/yara_memory.h"

#include <sys/resource.h>

#include "core/foundation/sanitizer_build.h"

namespace tarnu::yara {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;

#if defined(TARNU_ASAN_BUILD) || defined(TARNU_TSAN_BUILD)
constexpr bool sanitized = true;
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
