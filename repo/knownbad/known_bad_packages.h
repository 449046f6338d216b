#pragma once
// The known-bad package tables: lists of known-malicious package releases
// for npm, PyPI, crates and Go modules, each one contiguous text plus 32-bit
// line offsets sorted by name. A lookup is one binary search over raw bytes;
// only the matched line's fields are decoded. The shipped tables come from
// the pack "tarnu.known-bad-packages"; the delta file adds npm and PyPI rows.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/knownbad/known_bad_delta.h"

namespace tarnu {

class KnownBadPackages {
public:
    enum class Ecosystem { npm, pypi, crates, go };
    static std::span<const Ecosystem> allEcosystems();
    static std::string_view toString(Ecosystem ecosystem);
    static std::optional<Ecosystem> parseEcosystem(std::string_view raw);

    struct Match {
        bool wholeName = false;
        std::optional<std::string> advisory;
        bool unconfirmed = false;
        bool operator==(const Match&) const = default;
    };

    struct VersionRange {
        std::string lower;
        std::optional<std::string> upper;
        bool upperInclusive = false;
        bool operator==(const VersionRange&) const = default;
    };

    // One parsed data line.
    struct Entry {
        std::vector<std::string> versions;
        std::vector<VersionRange> ranges;
        std::optional<std::string> advisory;
        bool allVersionsUnconfirmed = false;
        bool operator==(const Entry&) const = default;
    };

    // One ecosystem's table; copies share the buffers.
    class Table {
    public:
        Table() : Table(std::string(), Ecosystem::npm) {}
        Table(std::string text, Ecosystem ecosystem);

        std::string_view bytes() const { return *bytes_; }
        std::span<const std::uint32_t> starts() const { return *starts_; }
        std::size_t count() const { return starts_->size(); }

        // The fields after the name, or none when the name is not listed; an
        // empty list for a whole-name line.
        std::optional<std::vector<std::string>> lookup(std::string_view name) const;
        std::optional<Match> match(std::string_view name, std::optional<std::string_view> version,
                                   bool unpinnedIsUnconfirmed, bool interveningAtArrival) const;

    private:
        std::string_view nameAt(std::uint32_t start) const;

        Ecosystem ecosystem_;
        std::shared_ptr<const std::string> bytes_;
        std::shared_ptr<const std::vector<std::uint32_t>> starts_;
    };

    static constexpr std::string_view packID = "tarnu.known-bad-packages";

    KnownBadPackages(std::string npm, std::string pypi, std::string crates, std::string go,
                     std::optional<std::string> knowledgeEpoch = std::nullopt);

    static const KnownBadPackages& empty();
    static KnownBadPackages bundled();
    static const std::string& shippedKnowledgeEpoch();

    std::optional<Match> match(Ecosystem ecosystem, std::string_view name, std::optional<std::string_view> version,
                               bool unpinnedIsUnconfirmed, bool interveningAtArrival) const;
    bool isMalicious(Ecosystem ecosystem, std::string_view name, std::optional<std::string_view> version) const;

    KnownBadPackages adding(const std::optional<KnownBadDelta>& delta) const;
    static std::string epoch(std::string_view base, const std::optional<KnownBadDelta>& delta);
    static KnownBadPackages current(const KnownBadDelta::File& file, const std::function<KnownBadPackages()>& base);
    static std::string currentEpoch(const KnownBadDelta::File& file);

    const std::optional<std::string>& origin() const { return origin_; }
    const std::string& knowledgeEpoch() const { return knowledgeEpoch_; }
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    std::optional<KnownBadDelta::File::Unread> deltaUnread() const { return deltaUnread_; }
    bool isComplete() const { return !unavailable_ && !deltaUnread_; }
    std::int64_t count() const;

    const Table& table(Ecosystem ecosystem) const;
    bool hasAdded() const { return added_.has_value(); }

    // Parsing of one line's fields (after the name).
    static Entry parseEntry(const std::vector<std::string>& fields);
    static std::optional<Match> combine(const std::optional<Match>& base, const std::optional<Match>& added);
    static std::optional<std::string> originText(std::string_view npmText);
    static std::string computedEpoch(std::string_view npm, std::string_view pypi, std::string_view crates,
                                     std::string_view go);

    // Decompression of one shipped table; none when it fails.
    static std::optional<std::string> lzfseDecode(std::span<const std::uint8_t> input);
    static std::size_t lzfseInitialCapacity(std::size_t inputSize);

    // The shipped tables from a pack folder, given the digest this build
    // shipped (none: the build shipped no pack). The flag tells a transient
    // failure.
    static std::pair<KnownBadPackages, bool> loadBundled(const std::optional<std::filesystem::path>& directory,
                                                        const std::optional<std::string>& shippedDigest);
    // The epoch a shipped digest gives.
    static std::string shippedEpochFor(const std::optional<std::string>& shippedDigest);

    // How many times the delta rows were built into tables (for tests).
    static std::int64_t deltaBuilds();

private:
    struct Added {
        Table npm;
        Table pypi;
    };

    Table npm_, pypi_, crates_, go_;
    std::optional<Added> added_;
    std::optional<std::string> origin_;
    std::string knowledgeEpoch_;
    std::optional<std::string> unavailable_;
    std::optional<KnownBadDelta::File::Unread> deltaUnread_;
};

}  // namespace tarnu
