/*
 * Decides whether a package name, with or without a version, is on a list of malicious releases,
 * and how firmly. loadBundled() fetches and decompresses four pack texts, and the constructor
 * turns each into a table of sorted line offsets. adding() lays delta rows for npm and PyPI beside
 * those tables, so match() asks both and merges the answers through combine(). A built table is
 * never changed, and copies share its buffers, which keeps passing the whole object by value
 * cheap. Each object also carries an epoch string naming the knowledge it holds; current() uses it
 * as a cache key, so it has to differ whenever the rows do.
 */
#include "repo/knownbad/known_bad_packages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>

#include "core/base/clock.h"
#include "core/foundation/hex_text.h"
#include "core/foundation/safe_text.h"
#include "core/base/sha256.h"
#include "core/base/unicode.h"
#include "core/repo-state/package_version_order.h"
#include "core/repo-state/repo_advisory_group_key.h"
#include "platform/log.h"
#include "platform/lzfse.h"
#include "packs/bundled/bundled_packs.h"

namespace tarnu {

namespace {

using Ecosystem = KnownBadPackages::Ecosystem;
using Match = KnownBadPackages::Match;

const log::Logger& logger() {
    static const log::Logger l("repo");
    return l;
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// A name runs to the first tab, line break or end of text, so a line without a tab is all name.
std::size_t nameEnd(std::string_view text, std::size_t start) {
    std::size_t at = start;
    while (at < text.size() && text[at] != '\t' && !isLineBreak(text[at])) ++at;
    return at;
}
std::size_t lineEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && !isLineBreak(text[at])) ++at;
    return at;
}

// A cheap test that spares the constructor a rewrite when the names are already in canonical form.
// A false answer costs only that rewrite, so the test may be stricter than needed but must not
// pass a name that canonicalName() would change.
bool isCanonical(std::string_view name, Ecosystem ecosystem) {
    char previous = 0;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || (c >= 'A' && c <= 'Z') || c == '_') return false;
        if (ecosystem == Ecosystem::pypi && (c == '.' || (c == '-' && previous == '-'))) return false;
        previous = c;
    }
    return true;
}

std::string canonicalName(std::string_view name, Ecosystem ecosystem) {
    return RepoAdvisoryGroupKey::canonical(name, ecosystem == Ecosystem::pypi ? "pypi" : "crates");
}

struct Line {
    std::uint32_t start;
    std::uint32_t nameEnd;
};

// Finds the rows, leaving out empty lines and lines that begin with '#'. A "\r\n" pair ends the
// line at '\r' and then yields an empty line at '\n', which is dropped, so both line endings work.
std::vector<Line> dataLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = lineEnd(text, at);
        if (end > at && text[at] != '#')
            lines.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(nameEnd(text, at))});
        at = end + 1;
    }
    return lines;
}

// Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one empty piece.
// Callers have to skip the empty ones themselves, while field positions stay stable.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = text.find(separator, at);
        out.emplace_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return out;
}

std::atomic<std::int64_t> builds{0};

}  // namespace

// --- Ecosystems -------------------------------------------------------------

std::span<const Ecosystem> KnownBadPackages::allEcosystems() {
    // loadBundled() indexes this list in step with its own array of formats to name a failed
    // table, so the two orders must agree.
    static constexpr std::array<Ecosystem, 4> all = {Ecosystem::npm, Ecosystem::pypi, Ecosystem::crates, Ecosystem::go};
    return all;
}

std::string_view KnownBadPackages::toString(Ecosystem ecosystem) {
    switch (ecosystem) {
    case Ecosystem::npm: return "npm";
    case Ecosystem::pypi: return "pypi";
    case Ecosystem::crates: return "crates";
    case Ecosystem::go: return "go";
    }
    return "npm";
}

// The match is exact and case-sensitive, so "PyPI" gives none.
std::optional<Ecosystem> KnownBadPackages::parseEcosystem(std::string_view raw) {
    for (Ecosystem e : allEcosystems())
        if (toString(e) == raw) return e;
    return std::nullopt;
}

// --- Tables -----------------------------------------------------------------

KnownBadPackages::Table::Table(std::string text, Ecosystem ecosystem) : ecosystem_(ecosystem) {
    // Offsets are 32 bits; a larger text is no table of ours.
    if (text.size() >= 0xffffffffu) text.clear();
    std::vector<Line> lines = dataLines(text);
    // Names in these two ecosystems have several spellings, so the table and the lookup key both
    // go through canonicalName(). npm and Go names are compared byte for byte.
    const bool canonicalised = ecosystem == Ecosystem::pypi || ecosystem == Ecosystem::crates;
    if (canonicalised) {
        bool allCanonical = true;
        for (const Line& l : lines)
            if (!isCanonical(std::string_view(text).substr(l.start, l.nameEnd - l.start), ecosystem)) {
                allCanonical = false;
                break;
            }
        // One name out of form rewrites the whole text. Only data lines are carried over, each
        // with its name replaced and everything from the name's end copied unchanged, so comments
        // and blank lines drop out.
        if (!allCanonical) {
            std::string rewritten;
            rewritten.reserve(text.size());
            for (const Line& l : lines) {
                rewritten += canonicalName(std::string_view(text).substr(l.start, l.nameEnd - l.start), ecosystem);
                rewritten.append(text, l.nameEnd, lineEnd(text, l.nameEnd) - l.nameEnd);
                rewritten.push_back('\n');
            }
            text = std::move(rewritten);
            // The size is checked again because the rewrite can grow the text, for one by adding a
            // line break to a last line that had none.
            if (text.size() >= 0xffffffffu) text.clear();
            // The earlier offsets point into the text just replaced, so they must be found anew.
            lines = dataLines(text);
        }
    }
    const std::string_view view(text);
    auto nameOf = [&](const Line& l) { return view.substr(l.start, l.nameEnd - l.start); };
    bool ascending = true;
    // The comparison is strict, so two neighbouring rows of one name also count as out of order
    // and go through the branch that removes duplicates.
    for (std::size_t i = 1; i < lines.size() && ascending; ++i) ascending = nameOf(lines[i - 1]) < nameOf(lines[i]);
    std::vector<std::uint32_t> starts;
    starts.reserve(lines.size());
    if (ascending) {
        for (const Line& l : lines) starts.push_back(l.start);
    } else {
        std::vector<std::uint32_t> order(lines.size());
        std::iota(order.begin(), order.end(), 0u);
        // The sort must be stable: rows of one name keep their text order, which is what lets the
        // loop below recognise the last one.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return nameOf(lines[a]) < nameOf(lines[b]); });
        for (std::size_t i = 0; i < order.size(); ++i) {
            // Of several lines of one name the last in the text stays.
            if (i + 1 < order.size() && nameOf(lines[order[i]]) == nameOf(lines[order[i + 1]])) continue;
            starts.push_back(lines[order[i]].start);
        }
    }
    // The text is moved only after the last use of the views into it. The starts are offsets
    // rather than pointers, so they remain valid after the move.
    bytes_ = std::make_shared<const std::string>(std::move(text));
    starts_ = std::make_shared<const std::vector<std::uint32_t>>(std::move(starts));
}

std::string_view KnownBadPackages::Table::nameAt(std::uint32_t start) const {
    const std::string_view text(*bytes_);
    return text.substr(start, nameEnd(text, start) - start);
}

// Finds the first row whose name is not less than the one asked for, then checks that it is equal.
// The name must already be in the table's canonical form, which match() sees to.
std::optional<std::vector<std::string>> KnownBadPackages::Table::lookup(std::string_view name) const {
    const auto& starts = *starts_;
    std::size_t low = 0, high = starts.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (nameAt(starts[middle]) < name) low = middle + 1;
        else high = middle;
    }
    if (low == starts.size() || nameAt(starts[low]) != name) return std::nullopt;
    const std::string_view text(*bytes_);
    // The names are equal here, so the length of the one asked for also gives the end of the name
    // in the text.
    const std::size_t end = starts[low] + name.size();
    if (end >= text.size() || isLineBreak(text[end])) return std::vector<std::string>{};
    // Skips the tab. For "x\t" this starts exactly at the end of the text and gives one empty
    // field, not an empty list.
    const std::size_t fieldsEnd = lineEnd(text, end + 1);
    return split(unicode::repairUtf8(text.substr(end + 1, fieldsEnd - end - 1)), '\t');
}

// Fields are, in order, versions split by ',', ranges split by ';' and an advisory; missing ones
// are allowed. For example "1.0,1.1", "2.0..3.0;4.0..=4.2" gives two versions, one range that
// leaves out 3.0 and one that includes 4.2.
KnownBadPackages::Entry KnownBadPackages::parseEntry(const std::vector<std::string>& fields) {
    Entry entry;
    if (fields.empty()) return entry;
    for (auto& v : split(fields[0], ','))
        if (!v.empty()) entry.versions.push_back(std::move(v));
    if (fields.size() >= 3 && !fields[2].empty()) entry.advisory = fields[2];
    if (fields.size() >= 2) {
        for (auto& item : split(fields[1], ';')) {
            if (item.empty()) continue;
            // This has to be tested before the general forms, or it would be read as a range from
            // "0" up to a version "?".
            if (item == "0..?") {
                entry.allVersionsUnconfirmed = true;
                continue;
            }
            // "..=" is looked for first because ".." also matches it and would leave an upper
            // bound of "=4.2".
            if (const auto at = item.find("..="); at != std::string::npos) {
                entry.ranges.push_back({item.substr(0, at), item.substr(at + 3), true});
            } else if (const auto at2 = item.find(".."); at2 != std::string::npos) {
                // Nothing after the dots, as in "1.2..", means the range has no upper bound.
                std::string upper = item.substr(at2 + 2);
                entry.ranges.push_back(
                    {item.substr(0, at2), upper.empty() ? std::nullopt : std::optional<std::string>(upper), false});
            }
        }
    }
    for (const auto& r : entry.ranges) {
        // A range "0.." covers every version, which makes the other details pointless. Emptying
        // the entry turns it into the form match() reads as a whole-name listing.
        if (r.lower == "0" && !r.upper) {
            entry.versions.clear();
            entry.ranges.clear();
            entry.advisory.reset();
            break;
        }
    }
    return entry;
}

// None means nothing was found against this name and version; a result with unconfirmed set means
// the table cannot settle it. Checks run from firm to weak: listed versions, ranges, then the
// doubtful cases, so a confirmed hit is never hidden by a doubt.
std::optional<Match> KnownBadPackages::Table::match(std::string_view name, std::optional<std::string_view> version,
                                                    bool unpinnedIsUnconfirmed, bool interveningAtArrival) const {
    const bool canonicalised = ecosystem_ == Ecosystem::pypi || ecosystem_ == Ecosystem::crates;
    const std::string key = canonicalised ? canonicalName(name, ecosystem_) : std::string(name);
    const auto fields = lookup(key);
    if (!fields) return std::nullopt;
    // Go module versions are written "v1.2.3", while the comparison below works on "1.2.3".
    if (version && ecosystem_ == Ecosystem::go && version->starts_with('v')) version = version->substr(1);
    // npm publishes this version as a harmless placeholder once a malicious package is removed.
    // The test stands before the whole-name result so that it holds for those names too.
    if (version && ecosystem_ == Ecosystem::npm && *version == "0.0.1-security") return std::nullopt;
    const Entry entry = parseEntry(*fields);
    if (entry.versions.empty() && entry.ranges.empty()) return Match{true, std::nullopt, false};
    const Match confirmed{false, entry.advisory, false};
    const Match unconfirmed{false, entry.advisory, true};
    if (!version) {
        if (!unpinnedIsUnconfirmed) return std::nullopt;
        // A range with no upper bound also takes in future releases, so an unpinned name is then a
        // confirmed hit. When every range is bounded, or there are none, the hit stays
        // unconfirmed.
        const bool allBounded = std::all_of(entry.ranges.begin(), entry.ranges.end(), [](const auto& r) { return r.upper.has_value(); });
        return Match{false, entry.advisory, allBounded};
    }
    const PackageVersionGrammar grammar = ecosystem_ == Ecosystem::pypi ? PackageVersionGrammar::pep440 : PackageVersionGrammar::semver;
    const std::string_view v = *version;
    for (const auto& listed : entry.versions) {
        const auto order = PackageVersionOrder::order(listed, v, grammar);
        // Versions the grammar cannot compare still match when their texts are identical.
        if ((order && *order == 0) || (!order && listed == v)) return confirmed;
    }
    const bool reads = PackageVersionOrder::reads(v, grammar);
    // A version that cannot be read can't be ruled out of anything, so it ends as unconfirmed at
    // least.
    bool indeterminate = !reads;
    for (const auto& range : entry.ranges) {
        bool lowerUnknown = false;
        bool atOrAbove;
        // "0" stands for the very beginning, so any readable version passes without a comparison.
        // That includes pre-releases of zero, which would sort below it, and avoids relying on "0"
        // being a full semver version.
        if (range.lower == "0" && reads) {
            atOrAbove = true;
        } else {
            const auto order = PackageVersionOrder::order(v, range.lower, grammar);
            if (!order) lowerUnknown = true;
            // An unknown lower bound passes for now, because the upper bound may still exclude the
            // version. With an unreadable lower and an upper of 2.0, version 2.5 is out for
            // certain, while 1.5 stays indeterminate.
            atOrAbove = !order || *order >= 0;
        }
        if (!lowerUnknown && !atOrAbove) continue;
        if (range.upper) {
            const auto order = PackageVersionOrder::order(v, *range.upper, grammar);
            if (!order) {
                indeterminate = true;
                continue;
            }
            // At the bound itself only "..=" matches: 2.0 is outside "1.0..2.0" but inside
            // "1.0..=2.0".
            if (*order > 0 || (*order == 0 && !range.upperInclusive)) continue;
        }
        if (lowerUnknown) {
            indeterminate = true;
            continue;
        }
        return confirmed;
    }
    if (indeterminate) return unconfirmed;
    // Here the list may be incomplete, so a version's place among the listed ones decides. With
    // 1.0.0 and 1.2.0 listed, 1.3.0 is unconfirmed because nothing listed is greater; 1.1.0 is
    // unconfirmed only with interveningAtArrival; 0.9.0 is not reported by this step.
    if (entry.allVersionsUnconfirmed) {
        bool someGreater = false, someLess = false;
        for (const auto& listed : entry.versions) {
            const auto order = PackageVersionOrder::order(listed, v, grammar);
            if (order && *order > 0) someGreater = true;
            if (order && *order < 0) someLess = true;
        }
        if (!someGreater) return unconfirmed;
        if (interveningAtArrival && someLess) return unconfirmed;
    }
    if (v.ends_with("-security")) return unconfirmed;
    return std::nullopt;
}

// --- The tables together ----------------------------------------------------

std::string KnownBadPackages::computedEpoch(std::string_view npm, std::string_view pypi, std::string_view crates,
                                            std::string_view go) {
    std::string all;
    const std::array<std::pair<std::string_view, std::string_view>, 4> parts = {
        std::pair{std::string_view("npm"), npm}, {"pypi", pypi}, {"crates", crates}, {"go", go}};
    Sha256 hasher;
    for (const auto& [key, text] : parts) {
        // The key and byte length before each text fix where it begins and ends. Without them,
        // moving bytes from the end of one table to the start of the next could give the same
        // digest.
        const std::string head = std::string(key) + ":" + std::to_string(text.size()) + ":";
        hasher.update(head);
        hasher.update(text);
    }
    const Sha256::Digest out = hasher.finish();
    return HexText::lowercase(std::span<const std::uint8_t>(out));
}

// Takes the source's name from the heading line, up to the first comma: "# Example list, 20 rows"
// gives "Example list".
std::optional<std::string> KnownBadPackages::originText(std::string_view npmText) {
    if (!npmText.starts_with("# ")) return std::nullopt;
    // Only the first 256 bytes are searched. The cut may fall inside a multi-byte character, which
    // the UTF-8 repair below takes care of.
    const std::string_view head = npmText.substr(0, 256);
    std::size_t end = 0;
    while (end < head.size() && !isLineBreak(head[end])) ++end;
    std::string_view line = head.substr(2, end - 2);
    if (const auto comma = line.find(','); comma != std::string_view::npos) line = line.substr(0, comma);
    const std::string text = unicode::repairUtf8(line);
    if (text.empty()) return std::nullopt;
    return SafeText::clean(text, 80);
}

KnownBadPackages::KnownBadPackages(std::string npm, std::string pypi, std::string crates, std::string go,
                                   std::optional<std::string> knowledgeEpoch) {
    // The epoch and origin are read from the texts, so both must be set before the texts are moved
    // into the tables.
    knowledgeEpoch_ = knowledgeEpoch ? std::move(*knowledgeEpoch) : computedEpoch(npm, pypi, crates, go);
    origin_ = originText(npm);
    npm_ = Table(std::move(npm), Ecosystem::npm);
    pypi_ = Table(std::move(pypi), Ecosystem::pypi);
    crates_ = Table(std::move(crates), Ecosystem::crates);
    go_ = Table(std::move(go), Ecosystem::go);
}

const KnownBadPackages& KnownBadPackages::empty() {
    static const KnownBadPackages tables("", "", "", "");
    return tables;
}

// Gives the base table alone; rows added from a delta are not in it.
const KnownBadPackages::Table& KnownBadPackages::table(Ecosystem ecosystem) const {
    switch (ecosystem) {
    case Ecosystem::npm: return npm_;
    case Ecosystem::pypi: return pypi_;
    case Ecosystem::crates: return crates_;
    case Ecosystem::go: return go_;
    }
    return npm_;
}

// A name listed in both a base table and the delta is counted twice.
std::int64_t KnownBadPackages::count() const {
    std::int64_t n = static_cast<std::int64_t>(npm_.count() + pypi_.count() + crates_.count() + go_.count());
    if (added_) n += static_cast<std::int64_t>(added_->npm.count() + added_->pypi.count());
    return n;
}

// Merges by strength: a whole-name listing outranks a version hit, and a confirmed hit outranks an
// unconfirmed one. On equal strength the base result stays.
std::optional<Match> KnownBadPackages::combine(const std::optional<Match>& base, const std::optional<Match>& added) {
    if (!base) return added;
    if (!added) return base;
    if (added->wholeName) {
        return base->wholeName ? Match{true, base->advisory, base->unconfirmed}
                               : Match{true, added->advisory, added->unconfirmed};
    }
    if (added->unconfirmed) return base;
    if (base->wholeName) return base;
    // Both are version hits and the added one is confirmed, so the result is too. The advisory
    // comes from a confirmed side: the base's if it was confirmed, otherwise the added one's.
    return Match{false, base->unconfirmed ? added->advisory : base->advisory, false};
}

// The delta holds rows for npm and PyPI only, so the other two need no merge. interveningAtArrival
// is passed on for npm alone.
std::optional<Match> KnownBadPackages::match(Ecosystem ecosystem, std::string_view name, std::optional<std::string_view> version,
                                             bool unpinnedIsUnconfirmed, bool interveningAtArrival) const {
    switch (ecosystem) {
    case Ecosystem::npm: {
        auto base = npm_.match(name, version, unpinnedIsUnconfirmed, interveningAtArrival);
        if (!added_) return base;
        return combine(base, added_->npm.match(name, version, unpinnedIsUnconfirmed, interveningAtArrival));
    }
    case Ecosystem::pypi: {
        auto base = pypi_.match(name, version, unpinnedIsUnconfirmed, false);
        if (!added_) return base;
        return combine(base, added_->pypi.match(name, version, unpinnedIsUnconfirmed, false));
    }
    case Ecosystem::crates: return crates_.match(name, version, unpinnedIsUnconfirmed, false);
    case Ecosystem::go: return go_.match(name, version, unpinnedIsUnconfirmed, false);
    }
    return std::nullopt;
}

// Counts firm hits only. Without a version, just a whole-name listing qualifies, since match() is
// told not to report unpinned names.
bool KnownBadPackages::isMalicious(Ecosystem ecosystem, std::string_view name, std::optional<std::string_view> version) const {
    const auto hit = match(ecosystem, name, version, false, false);
    return hit && !hit->unconfirmed;
}

std::string KnownBadPackages::epoch(std::string_view base, const std::optional<KnownBadDelta>& delta) {
    std::string out(base);
    if (delta) out += "+delta:" + delta->digest;
    return out;
}

// Works on a copy that shares the base buffers, so only the delta's two tables are built. The
// epoch changes along with the rows.
KnownBadPackages KnownBadPackages::adding(const std::optional<KnownBadDelta>& delta) const {
    if (!delta) return *this;
    builds.fetch_add(1);
    KnownBadPackages copy = *this;
    copy.added_ = Added{Table(delta->npm, Ecosystem::npm), Table(delta->pypi, Ecosystem::pypi)};
    copy.knowledgeEpoch_ = epoch(knowledgeEpoch_, delta);
    return copy;
}

std::int64_t KnownBadPackages::deltaBuilds() { return builds.load(); }

// An unreadable delta is not treated as an absent one: the base tables are still returned, but
// deltaUnread_ is set and the epoch is marked, so isComplete() is false.
KnownBadPackages KnownBadPackages::current(const KnownBadDelta::File& file, const std::function<KnownBadPackages()>& base) {
    KnownBadPackages tables = base();
    const auto reading = file.reading();
    if (reading.absent()) return tables;
    if (const auto unread = reading.unread()) {
        tables.deltaUnread_ = *unread;
        tables.knowledgeEpoch_ += "+delta:unread";
        return tables;
    }
    // Dereferencing is valid only because the absent and unread cases have returned above.
    const KnownBadDelta& delta = *reading.usable();
    // The key joins the base epoch and the delta digest, so a change in either misses the cache. A
    // failed base has an "unavailable:" epoch, so its result is not reused once loading succeeds.
    const std::string key = epoch(tables.knowledgeEpoch_, delta);
    struct Slot {
        std::mutex lock;
        std::optional<std::pair<std::string, KnownBadPackages>> entry;
    };
    static Slot slot;
    {
        std::lock_guard guard(slot.lock);
        if (slot.entry && slot.entry->first == key) return slot.entry->second;
    }
    // Built outside the lock so that other callers are not held up. Two threads may build the same
    // tables at once; the later one simply replaces the equal entry.
    KnownBadPackages built = tables.adding(delta);
    {
        std::lock_guard guard(slot.lock);
        slot.entry.emplace(key, built);
    }
    return built;
}

std::string KnownBadPackages::shippedEpochFor(const std::optional<std::string>& shippedDigest) {
    return shippedDigest ? *shippedDigest : std::string("unshipped-known-bad-packages");
}

const std::string& KnownBadPackages::shippedKnowledgeEpoch() {
    static const std::string epoch = shippedEpochFor(BundledPacks::manifestDigest(packID));
    return epoch;
}

// Works out the epoch without loading any table. Its suffixes must stay the same as those in
// epoch() and current(), or the two would disagree for the same delta.
std::string KnownBadPackages::currentEpoch(const KnownBadDelta::File& file) {
    const auto reading = file.reading();
    if (const KnownBadDelta* d = reading.usable()) return shippedKnowledgeEpoch() + "+delta:" + d->digest;
    if (reading.unread()) return shippedKnowledgeEpoch() + "+delta:unread";
    return shippedKnowledgeEpoch();
}

// --- Decompression and loading ----------------------------------------------

std::size_t KnownBadPackages::lzfseInitialCapacity(std::size_t inputSize) {
    // Starts from at least 65,536 bytes; an input of 100,000 bytes gets 400,000.
    return 4 * std::max<std::size_t>(16384, inputSize);
}

// Empty input is an empty table, not a failure. Otherwise the output size is not known beforehand,
// so decoding is repeated from the start with a doubled buffer until the result fits.
std::optional<std::string> KnownBadPackages::lzfseDecode(std::span<const std::uint8_t> input) {
    if (input.data() == nullptr || input.empty()) return std::string();
    std::vector<std::uint8_t> scratch(std::max<std::size_t>(1, lzfse::decodeScratchSize()));
    if (input.size() > 268'435'456) return std::nullopt;
    std::size_t capacity = lzfseInitialCapacity(input.size());
    while (true) {
        std::string out(capacity, '\0');
        const std::size_t n = lzfse::decodeBuffer(
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), input, scratch);
        if (n == 0) return std::nullopt;
        // Only a result shorter than the buffer is known to be complete. A full buffer may mean
        // cut-off output, so even an exact fit is decoded again.
        if (n < capacity) {
            out.resize(n);
            return out;
        }
        // Bounds the growth: from 65,536 the last buffer tried is 1,073,741,824 bytes, and filling
        // that one gives none.
        if (capacity > 536'870'912) return std::nullopt;
        capacity *= 2;
    }
}

std::pair<KnownBadPackages, bool> KnownBadPackages::loadBundled(const std::optional<std::filesystem::path>& directory,
                                                                const std::optional<std::string>& shippedDigest) {
    static constexpr std::array<BaselineFormat, 4> formats = {BaselineFormat::osvMalNpm, BaselineFormat::osvMalPypi,
                                                              BaselineFormat::osvMalCrates, BaselineFormat::osvMalGo};
    const std::string shipped = shippedEpochFor(shippedDigest);
    // Read through the shipped-pack loader, held against the one digest:
    // without one, no manifest is a shipped one.
    BundledPacks::DigestTable digests;
    if (shippedDigest) digests.emplace(std::string(packID), *shippedDigest);
    const BundledPacks::Tables tables = BundledPacks::tables(packID, directory, digests);
    std::array<std::string, 4> texts;
    std::optional<std::string> reason;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto bytes = tables[formats[i]];
        std::optional<std::string> text;
        if (bytes) {
            text = bytes->withContiguousStorageIfAvailable([](std::span<const std::uint8_t> b) { return lzfseDecode(b); });
        }
        if (!text) {
            // The pack's own reason comes first; the decompression message applies when the pack
            // did load.
            reason = tables.unavailable().value_or(std::string(toString(allEcosystems()[i])) + " table could not be decompressed");
            break;
        }
        texts[i] = std::move(*text);
    }
    // One failed table discards all four, so a partly loaded set is never passed off as whole.
    if (reason) {
        KnownBadPackages result = empty();
        result.unavailable_ = reason;
        result.knowledgeEpoch_ = "unavailable:" + shipped;
        logger().error("{}", log::pub("known-bad package tables " + *reason + "; malicious-dependency check is off"));
        return {result, tables.isTransient()};
    }
    KnownBadPackages result(std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]));
    if (result.count() == 0) logger().error("known-bad package tables are empty; malicious-dependency check is off");
    // Replaces the digest the constructor computed from the texts, so that the epoch equals
    // shippedEpochFor() and can be known without loading.
    result.knowledgeEpoch_ = shipped;
    if (result.origin_) logger().info("known-bad package lists from {}: {} names", log::pub(*result.origin_), log::pub(result.count()));
    return {result, false};
}

KnownBadPackages KnownBadPackages::bundled() {
    // Loaded once; a transient failure is loaded again after 60 seconds.
    static BundledPacks::Once<KnownBadPackages> once(std::chrono::seconds(60), [] {
        // The flag returned beside the tables is what tells the holder whether a failure was
        // transient.
        return loadBundled(BundledPacks::directory(), BundledPacks::manifestDigest(packID));
    });
    return once.value();
}

}  // namespace tarnu
