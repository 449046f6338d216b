#pragma once
// Handles to settled files for sealed code: a random 128-bit handle minted
// for one version of one file under a pack's roots and one activation of
// the pack, short-lived, bounded in number, redeemed at most once and void
// once the activation changes. The pack never sees the path.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/base/canonical_path.h"
#include "core/base/clock.h"
#include "core/sensors/sensor_event.h"
#include "packs/sealed/safe_open.h"
#include "packs/trust/loaded_pack.h"

namespace tarnu {

struct SubjectIdentity {
    struct Stamp {
        std::int64_t sec = 0;
        std::int64_t nsec = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::uint64_t dev = 0;  // the full device number
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    Stamp mtime;
    Stamp ctime;
    bool operator==(const SubjectIdentity&) const = default;

    explicit SubjectIdentity(const struct stat& status);
    SubjectIdentity() = default;
    // The identity of an open regular file with its link count.
    static std::optional<std::pair<SubjectIdentity, std::uint64_t>> of(int fd);
};

// Where a subject came from: a settled download, with the sensor whose
// event produced it.
struct SubjectOrigin {
    SensorID settledDownload;
    bool operator==(const SubjectOrigin&) const = default;
};

struct SubjectHandle {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const SubjectHandle&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::SubjectHandle> {
    std::size_t operator()(const tarnu::SubjectHandle& h) const noexcept {
        return std::hash<std::uint64_t>{}(h.high) * 31 + std::hash<std::uint64_t>{}(h.low);
    }
};

namespace tarnu {

struct SettledFile {
    std::string root;  // the path of the root the file was found under
    std::string path;  // the file's path
    SubjectIdentity identity;
    SubjectOrigin origin;
    PackActivation activation;
    bool operator==(const SettledFile&) const = default;
};

class SubjectRegistry final : public Actor, public std::enable_shared_from_this<SubjectRegistry> {
public:
    struct Entry {
        SettledFile file;
        Instant minted;
    };
    using Now = std::function<Instant()>;
    using Current = std::function<Task<std::optional<PackActivation>>(PackKey)>;

    static constexpr Duration defaultLifetime = std::chrono::seconds(600);
    static constexpr std::int64_t defaultCapacity = 4096;

    static std::shared_ptr<SubjectRegistry> make(Duration lifetime, std::int64_t capacity, Now now, Current current,
                                                 std::shared_ptr<Executor> target = nullptr);
    SubjectRegistry(Duration lifetime, std::int64_t capacity, Now now, Current current,
                    std::shared_ptr<Executor> target);

    // A handle for the subject of a settled-file event.
    Task<std::optional<SubjectHandle>> mint(SensorEvent event, std::set<CanonicalPath> roots,
                                            PackActivation activation);
    // The same for a path as named, after the event's checks.
    Task<std::optional<SubjectHandle>> mint(std::string path, std::set<CanonicalPath> roots,
                                            PackActivation activation);
    Task<std::optional<SettledFile>> redeem(SubjectHandle handle, PackActivation activation);
    Task<bool> isCurrent(SettledFile file);
    Task<void> drop(PackKey pack);

    // For tests: the live entries.
    Task<std::size_t> count();
    // For tests: the case query of mint's containment check.
    void setCaseQuery(SafeOpen::CaseQuery query) { caseQuery_ = std::move(query); }

private:
    void prune(std::int64_t adding);
    bool fresh(const Entry& entry, Instant t) const { return t - entry.minted < lifetime_; }

    std::unordered_map<SubjectHandle, Entry> entries_;
    std::vector<SubjectHandle> order_;
    std::size_t head_ = 0;
    Duration lifetime_;
    std::int64_t capacity_;
    Now now_;
    Current current_;
    SafeOpen::CaseQuery caseQuery_ = SafeOpen::caseSensitive;
};

}  // namespace tarnu
