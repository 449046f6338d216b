#pragma once
// Places in a project's files that a repository finding points to, and the
// sign that flagged code runs only on Windows with the place of the test
// that confines it.
//
// The text comes from untrusted project files, so every way of making a
// record checks it: a file is a safe relative project path, accepted as it
// is or refused, never repaired, and all text of a record fits 4,096 UTF-8
// bytes. Line and column numbers cost nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/base/text_units.h"

namespace tarnu {

struct RepoSourceLocation {
    std::string file{};
    std::optional<std::int64_t> line{};    // at least 1
    std::optional<std::int64_t> column{};  // at least 1, only with a line

    // Absent when `file` fails the path rule against a fresh 4,096-byte
    // budget. A line below 1 drops line and column; a column below 1 is
    // dropped.
    static std::optional<RepoSourceLocation> make(std::string file, std::optional<std::int64_t> line,
                                                  std::optional<std::int64_t> column);
    // The location when its file passes the path rule against the running
    // budget (which is lowered by the file's bytes); absent, with the budget
    // unchanged, otherwise.
    std::optional<RepoSourceLocation> within(Bytes& budget) const;

    // "file", then "line" and "column" when present.
    OrderedJson toJson() const;
    // "file" must be a string (the reader's errors); "line" and "column" read
    // as absent when missing, null or not integers. A refused file is the
    // corrupted-value error "Invalid relative repo path" at "file".
    static RepoSourceLocation fromJson(const nlohmann::json& json);

    // Paths compare as bytes.
    bool operator==(const RepoSourceLocation&) const = default;
};

struct RepoPlatformEvidence {
    enum class Kind { windowsOnly };
    static constexpr std::string_view toString(Kind) { return "windowsOnly"; }
    static std::optional<Kind> parseKind(std::string_view raw);
    // Bytes of the kind's raw text, charged whenever the evidence is kept.
    static constexpr std::int64_t kindBytes = 11;
    static constexpr std::int64_t maxGuardFileBytes = 4096 - kindBytes;

    Kind kind = Kind::windowsOnly;
    std::optional<RepoSourceLocation> guardLocation{};

    // Always an evidence; a guard location whose file fails the path rule
    // against 4,085 bytes is dropped.
    static RepoPlatformEvidence make(Kind kind, std::optional<RepoSourceLocation> guardLocation);
    // Absent, budget unchanged, with fewer than 11 bytes left; otherwise the
    // kind's 11 bytes are charged and the guard location is kept when its
    // file fits what remains.
    std::optional<RepoPlatformEvidence> bounded(Bytes& budget) const;

    // "kind", then "guardLocation" when present.
    OrderedJson toJson() const;
    // "kind" must be a known kind text (the reader's errors); a
    // "guardLocation" that does not read is absent.
    static RepoPlatformEvidence fromJson(const nlohmann::json& json);

    bool operator==(const RepoPlatformEvidence&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoSourceLocation> {
    std::size_t operator()(const tarnu::RepoSourceLocation& location) const;
};

template <>
struct std::hash<tarnu::RepoPlatformEvidence> {
    std::size_t operator()(const tarnu::RepoPlatformEvidence& evidence) const;
};
