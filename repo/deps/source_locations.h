#pragma once
// Where a Cargo git dependency is declared: the `git` value in Cargo.toml,
// the `source` value in Cargo.lock and the commit the lockfile pins, read
// with the statement tokenizer, and the pairing of a manifest declaration
// with its lockfile entry. Best-effort evidence: what is not understood gives
// fewer records, and a file whose work budget runs out gives none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::DependencySourceLocations {

struct Point {
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;  // UTF-16 units, of the opening quote
    bool operator==(const Point&) const = default;
};

struct Selector {
    enum class Kind { rev, tag, branch };
    Kind kind = Kind::rev;
    std::string value;
    bool operator==(const Selector&) const = default;
};

std::string_view toString(Selector::Kind kind);
std::optional<Selector::Kind> parseSelectorKind(std::string_view raw);

struct CargoSource {
    std::string package;
    std::string repository;  // as written, without "git+", query or fragment
    std::optional<Point> manifest;
    std::optional<Selector> selector;
    std::optional<Point> lockfile;
    std::optional<std::string> resolvedCommit;
    bool operator==(const CargoSource&) const = default;
};

struct GitSource {
    std::string repository;
    std::optional<Selector> selector;
    std::optional<std::string> resolvedCommit;
    bool operator==(const GitSource&) const = default;
};

// A Cargo.lock source string: "git+", a repository, an optional query of one
// rev, tag or branch pair, an optional fragment (a commit when it is 40 or 64
// lowercase hexadecimal digits).
std::optional<GitSource> gitSource(std::string_view source);

std::vector<CargoSource> manifestSources(std::string_view text, std::string_view file);
std::vector<CargoSource> lockfileSources(std::string_view text, std::string_view file);
// The list with each uniquely matching manifest and lockfile record of one
// folder merged, the merged record stored at both places.
std::vector<CargoSource> paired(const std::vector<CargoSource>& sources);

}  // namespace tarnu::DependencySourceLocations

template <>
struct std::hash<tarnu::DependencySourceLocations::CargoSource> {
    std::size_t operator()(const tarnu::DependencySourceLocations::CargoSource& source) const noexcept;
};
