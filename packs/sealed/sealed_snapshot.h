#pragma once
// A private in-memory copy of one settled file for one sealed run, taken
// only after the file proved to be the version the pack was shown: a plain
// single-link regular file inside the allowed folders, not a secret, and at
// most 8 MiB. And the two path rules that decide what pack code may see.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/async/task.h"
#include "core/base/canonical_path.h"
#include "packs/sealed/safe_open.h"
#include "packs/sealed/subject_registry.h"

namespace tarnu {

class SealedSnapshot {
public:
    static constexpr std::int64_t maxBytes = 8'388'608;

    enum class Refusal : std::uint8_t {
        tooLarge,
        notRegular,
        unreadable,
        changed,
        outsideScope,
        multiplyLinked,
        secretSource,
        stale,
    };

    using Roots = std::function<Task<std::set<CanonicalPath>>()>;
    using Result = std::expected<SealedSnapshot, Refusal>;

    // What capture asks of the file system beyond the plain calls; tests
    // replace parts of it.
    struct Probes {
        SafeOpen::CaseQuery caseSensitive = SafeOpen::caseSensitive;
        // Whether the content of an open file lives elsewhere (no such files
        // on Linux).
        std::function<bool(int fd)> dataless = [](int) { return false; };
        std::function<void()> afterCopy = [] {};
    };

    static Task<Result> capture(SubjectHandle handle, std::shared_ptr<SubjectRegistry> registry,
                                PackActivation activation, Roots roots, std::string home);
    static Task<Result> capture(SubjectHandle handle, std::shared_ptr<SubjectRegistry> registry,
                                PackActivation activation, Roots roots, std::string home, Probes probes);

    // Whether no byte of `path` may reach sealed code (in the home folder's
    // secret places, or any keychain file); every path is secret when the
    // home folder does not resolve.
    static bool isSecretSource(std::string_view path, std::string_view home,
                               const SafeOpen::CaseQuery& caseSensitive = SafeOpen::caseSensitive);
    // Whether `path` is `root` or lies below it, component by component;
    // `unknownIsSensitive` is what a query that cannot tell means.
    static bool isInside(std::string_view path, std::string_view root, bool unknownIsSensitive = true,
                         const SafeOpen::CaseQuery& caseSensitive = SafeOpen::caseSensitive);
    // The home-relative secret places, group by group.
    static const std::vector<std::string_view>& secretPlaces();

    // The file steps of capture, on the calling thread.
    static Result copy(const SettledFile& file, const std::set<CanonicalPath>& roots, std::string_view home,
                       const Probes& probes);

    const std::string& bytes() const { return bytes_; }
    bool operator==(const SealedSnapshot&) const = default;

    // For tests of the runs: a snapshot of given bytes.
    static SealedSnapshot ofBytes(std::string bytes) { return SealedSnapshot(std::move(bytes)); }

private:
    explicit SealedSnapshot(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

std::string_view toString(SealedSnapshot::Refusal refusal);

}  // namespace tarnu
