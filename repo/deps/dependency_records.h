#pragma once
// The records every dependency reader makes of one dependency file, and the
// tables of file names that decide which files are read at all.
//
// `DependencyRules` is a case-less namespace of static operations and tables;
// the readers and the source classification add to it in their own files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repo/deps/known_bad_packages.h"
#include "repo/deps/source_locations.h"

namespace tarnu::DependencyRules {

// One package that a file declares or locks.
struct Package {
    KnownBadPackages::Ecosystem eco = KnownBadPackages::Ecosystem::npm;
    std::string name;
    std::optional<std::string> version;  // the one version pinned; absent for ranges and none
    std::string file;                    // project-relative path it was read from

    bool operator==(const Package&) const = default;
};

// How a dependency is fetched instead of from a registry; ordered as declared.
enum class Source : std::uint8_t { git, url, release, insecure };

std::string_view toString(Source source);
std::optional<Source> parseSource(std::string_view raw);

// A few optional texts kept in one string, for fields that most records
// leave unset: together they cost one string, not one optional string each.
template <std::size_t Count>
class PackedTexts {
public:
    std::optional<std::string> get(std::size_t index) const {
        if (!(present_ & (1u << index))) return std::nullopt;
        std::size_t at = 0;
        for (std::size_t i = 0; i < index; ++i) at += sizes_[i];
        return joined_.substr(at, sizes_[index]);
    }
    void set(std::size_t index, std::optional<std::string> text) {
        std::array<std::optional<std::string>, Count> all;
        for (std::size_t i = 0; i < Count; ++i) all[i] = i == index ? std::move(text) : get(i);
        joined_.clear();
        present_ = 0;
        for (std::size_t i = 0; i < Count; ++i) {
            sizes_[i] = all[i] ? static_cast<std::uint32_t>(all[i]->size()) : 0;
            if (all[i]) present_ |= 1u << i;
            if (all[i]) joined_ += *all[i];
        }
    }

private:
    std::string joined_;
    std::array<std::uint32_t, Count> sizes_{};
    std::uint32_t present_ = 0;
};

// One dependency fetched from outside the registries. No equality: the
// pass sets `pinned`, `sameOwner` and `cargoSource` after reading. A file can declare
// a hundred thousand of these, so the record stays small: the flags sit
// together, the texts few remotes have share one string, and the source
// location is shared with the list of paired locations it was taken from
// instead of copied into every record.
struct Remote {
    Source source = Source::url;
    bool installs = false;
    bool integrity = false;
    bool pinned = false;
    bool sameOwner = false;
    std::string file{};
    std::string what{};  // the dependency's name, or one of the placeholder names
    std::optional<std::string> host{};  // lowercased
    std::optional<std::int64_t> cargoLine{};
    std::shared_ptr<const DependencySourceLocations::CargoSource> cargoSource{};
    std::optional<std::string> url{};
    // The owner on the code host, the owner it imitates, the repository a
    // Cargo declaration names (as written); through the accessors below.
    PackedTexts<3> rareTexts{};

    std::optional<std::string> owner() const { return rareTexts.get(0); }
    std::optional<std::string> imitates() const { return rareTexts.get(1); }
    std::optional<std::string> cargoRepository() const { return rareTexts.get(2); }
    void setOwner(std::optional<std::string> text) { rareTexts.set(0, std::move(text)); }
    void setImitates(std::optional<std::string> text) { rareTexts.set(1, std::move(text)); }
    void setCargoRepository(std::optional<std::string> text) { rareTexts.set(2, std::move(text)); }
};
// Grown past this, a file of many short remote lines at the file cap costs
// more than its reader may.
static_assert(sizeof(Remote) <= 240);

// Room for `more` records past those the list holds: a reader that can
// count what it will add makes room once instead of growing the list (and
// holding it twice while it moves) record by record. Past the capacity it
// still grows by half, so many files read into one list cost linear time.
template <class Record>
void reserveMore(std::vector<Record>& list, std::size_t more) {
    const std::size_t need = list.size() + more;
    if (need > list.capacity()) list.reserve(std::max(need, list.capacity() + list.capacity() / 2));
}

// The key that groups known-bad matches; `name` is canonical for pypi and
// crates, as written for npm and go. Build it with `make`.
struct BadKey {
    KnownBadPackages::Ecosystem eco = KnownBadPackages::Ecosystem::npm;
    std::string name;
    std::optional<std::string> advisory;

    static BadKey make(KnownBadPackages::Ecosystem eco, std::string_view name, std::optional<std::string> advisory);
    bool operator==(const BadKey&) const = default;
};

// The project's own package, read from package.json or a root npm lockfile.
struct RootPackage {
    std::string name;  // never empty
    std::optional<std::string> version;
    bool isPrivate = false;
    std::string file;

    bool operator==(const RootPackage&) const = default;
};

// The `what` texts that name no package.
inline constexpr std::string_view aDependency = "a dependency";
inline constexpr std::string_view aRequirement = "a requirement";
inline constexpr std::string_view pipIndex = "pip's package index";
const std::set<std::string, std::less<>>& placeholderNames();

// File name tables, compared exactly with the last path component.
const std::vector<std::string_view>& lockfileNames();
const std::vector<std::string_view>& manifestNames();
const std::vector<std::string_view>& workspaceFileNames();
const std::vector<std::string_view>& rootFileNames();
// A name that begins with "requirements" and ends with ".txt".
bool isRequirementList(std::string_view name);

// The text after the last "/" of a path, or the whole path.
std::string_view lastComponent(std::string_view path);

}  // namespace tarnu::DependencyRules

template <>
struct std::hash<tarnu::DependencyRules::Package> {
    std::size_t operator()(const tarnu::DependencyRules::Package& package) const noexcept;
};

template <>
struct std::hash<tarnu::DependencyRules::BadKey> {
    std::size_t operator()(const tarnu::DependencyRules::BadKey& key) const noexcept;
};
