#pragma once
// The pieces of a shell scan that other parts of the engine key work on: a
// range of Unicode scalars, the identity of one budgeted scan, and one
// pipeline stage with its identifier.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarnu {

// A half-open range of Unicode scalar positions in a scanned input.
struct ScalarRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    std::int64_t count() const { return upperBound - lowerBound; }
    bool operator==(const ScalarRange&) const = default;
};

// The identity of one budgeted scan. It carries no data: two stage ids are
// the same only when they come from the very same scan object.
struct ScanToken {};

struct ShellScanStageID {
    std::shared_ptr<const ScanToken> scan{};
    std::int64_t index = 0;  // order of creation within the scan, from 0

    bool operator==(const ShellScanStageID& other) const {
        return scan.get() == other.scan.get() && index == other.index;
    }
};

// A stage's id when its scan ran under a work budget, else none. It takes no
// more room than the id itself, a scan holding hundreds of thousands of
// stages: an id without a scan token stands for none.
class ShellScanStageOptionalID {
public:
    ShellScanStageOptionalID() = default;
    ShellScanStageOptionalID(std::nullopt_t) {}
    ShellScanStageOptionalID(ShellScanStageID id) : id_(std::move(id)) {}

    bool has_value() const { return id_.scan != nullptr; }
    explicit operator bool() const { return has_value(); }
    const ShellScanStageID& operator*() const { return id_; }
    const ShellScanStageID* operator->() const { return &id_; }

    bool operator==(const ShellScanStageOptionalID& other) const {
        return has_value() == other.has_value() && (!has_value() || id_ == other.id_);
    }

private:
    ShellScanStageID id_{};
};

struct ShellScanStage {
    // The stage's scalars as scanned: quotes and escapes kept, comments and
    // backslash-newline pairs left out, the ending separator excluded.
    std::string text{};
    // Where the stage stands in the input, trimmed of white space and cut
    // before a comment that starts inside it.
    ScalarRange range{};
    std::int64_t bytes = 0;  // UTF-8 length of `text`
    ShellScanStageOptionalID id{};  // only under a work budget

    bool operator==(const ShellScanStage&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::ShellScanStageID> {
    std::size_t operator()(const tarnu::ShellScanStageID& id) const noexcept {
        const std::size_t a = std::hash<const void*>{}(id.scan.get());
        const std::size_t b = std::hash<std::int64_t>{}(id.index);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
