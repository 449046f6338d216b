/*
 * Turns raw paths, hosts, keys, codes and times into the narrow values a finding may carry, and
 * writes findings as JSON. The `make` functions are the gates: each checks its text and returns
 * either a value holding accepted or reduced text, or nothing. A path detail first tries the
 * home-relative form and otherwise keeps only the path's class. The enum names from `toString`
 * serve both the JSON and the parsers, so the two agree. Day stamps are text made from a day
 * number and can be read back into one.
 */
#include "core/incident/incident_finding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <tuple>

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {

namespace {

// Proleptic Gregorian days since 1970-01-01 of a civil date (month 1 to 12).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count to the year before, so a leap day is the last day of its counted
    // year. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: year -1
    // gives era -1 and yoe 399, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March. The fraction 153/5 spreads the 30 and 31 day months: March starts at 0
    // and April at 155 / 5 = 31.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
};

// The inverse of `daysFromCivil`. Day 59 becomes 719527, so era 4, doe 135139, yoe 370, doy 0 and
// mp 0, which is 1970-03-01.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days passed so far, so that dividing by 365 does not reach
    // the next year too early.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // The year counted from March ends in February, so January and February belong to the next
    // calendar year.
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Rounds down where `/` rounds toward zero: -1 by 86400 gives -1, not 0. The divisor must not be
// zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string formatDay(std::int64_t dayNumber) {
    const Civil c = civilFromDays(dayNumber);
    char buffer[64];
    // Four digits are a minimum, not a limit; longer years are written in full and still fit the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(c.year),
                  static_cast<long long>(c.month), static_cast<long long>(c.day));
    return buffer;
}

// Years the calendar forms dates for; beyond them a stamp has no day number.
constexpr std::int64_t maxCalendarYear = 1'000'000'000;

// An optional "+", then only decimal digits, within a signed 64-bit integer.
std::optional<std::int64_t> readPiece(std::string_view piece) {
    // `from_chars` does not accept a plus sign, so it is taken off here. A lone "+" leaves nothing
    // and is refused on the next line.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A number too large for 64 bits ends here, as `from_chars` reports an error for it.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Splits without empty pieces, so "/Users//a/" gives "Users" and "a". The pieces are views into
// `text`, which must outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // When no separator is left, `find` returns npos and the minimum turns it into the end of
        // the text; `start` then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool isRunCharacter(std::string_view character) {
    // A character of several bytes, such as an accented letter, ends a run.
    if (character.size() != 1) return false;
    const unsigned char c = static_cast<unsigned char>(character.front());
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '/' || c == '=' || c == '-';
}

// Every run of 20 or more word characters becomes one "…".
std::string maskLongRuns(std::string_view component) {
    // A run of 19 stays readable and one of 20 is masked.
    constexpr std::size_t longRun = 20;
    std::string out;
    out.reserve(component.size());
    std::size_t runStart = 0;  // byte offset in `component` of the current run
    std::size_t runLength = 0;  // in characters
    std::size_t runEnd = 0;
    auto endRun = [&] {
        if (runLength >= longRun)
            out += "\u2026";
        else
            out.append(component.substr(runStart, runEnd - runStart));
        runLength = 0;
    };
    for (std::string_view character : unicode::characters(component)) {
        // Works because the characters are views into `component`, so the pointer difference is a
        // byte offset.
        const std::size_t at = static_cast<std::size_t>(character.data() - component.data());
        if (isRunCharacter(character)) {
            if (runLength == 0) runStart = at;
            ++runLength;
            runEnd = at + character.size();
            continue;
        }
        if (runLength > 0) endRun();
        out.append(character);
    }
    // A run that reaches the end of the text has no following character to close it.
    if (runLength > 0) endRun();
    return out;
}

// The limit counts characters, not bytes, and includes the ellipsis: with a limit of 60, a longer
// text keeps 59 characters and gains one. `maxLength` must be at least 1.
std::string cutCharacters(std::string text, std::int64_t maxLength) {
    if (static_cast<std::int64_t>(unicode::characterCount(text).value) <= maxLength) return text;
    text.resize(unicode::prefixBytes(text, Characters(maxLength - 1)));
    text += "\u2026";
    return text;
}

// The slash check stops at whole components: "/tmp" and "/tmp/x" are below "/tmp", "/tmpfile" is
// not.
bool isBelow(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Finds the value by comparing names exactly, case included. A value left out of the array cannot
// be parsed, even if `toString` names it.
template <typename E, std::size_t N>
std::optional<E> parseFrom(const std::array<E, N>& all, std::string_view raw) {
    for (E e : all)
        if (toString(e) == raw) return e;
    return std::nullopt;
}

// These arrays feed both the parsers and the `all...` functions, so a new enumerator has to be
// added here as well as in `toString`.
constexpr std::array kSeverities{IncidentSeverity::info, IncidentSeverity::review, IncidentSeverity::urgent};
constexpr std::array kCategories{IncidentCategory::persistence, IncidentCategory::network, IncidentCategory::ssh,
                                 IncidentCategory::agent,       IncidentCategory::wallet,  IncidentCategory::download,
                                 IncidentCategory::secrets,     IncidentCategory::system};
constexpr std::array kSituations{IncidentSituation::crypto, IncidentSituation::developer, IncidentSituation::general};
constexpr std::array kPathClasses{PathClass::system, PathClass::temp, PathClass::otherUser, PathClass::volume,
                                  PathClass::other};

}  // namespace

// The registry passed in decides: the same text can be accepted in one scan and refused in
// another.
std::optional<ClosedCode> ClosedCode::make(std::string_view text, const IncidentCodeRegistry& registry) {
    if (!registry.contains(text)) return std::nullopt;
    return ClosedCode(std::string(text));
}

const std::unordered_set<std::string>& ProviderID::known() {
    // The credential providers a finding may name. Product data: the list is
    // case-sensitive and closed.
    static const std::unordered_set<std::string> providers{
        "anthropic", "aws", "cargo",    "docker", "gcloud", "git",  "github", "gitlab", "huggingface",
        "kubernetes", "netrc", "npm", "openai", "password", "privateKey", "pypi", "slack", "stripe",
    };
    return providers;
}

std::optional<ProviderID> ProviderID::make(std::string_view text) {
    if (!known().contains(std::string(text))) return std::nullopt;
    return ProviderID(std::string(text));
}

std::optional<PublicID> PublicID::make(std::string_view text, const ProviderID& provider) {
    // The cloud provider's published access-key identifier prefixes: the
    // legacy three-letter one (followed by any upper-case letter or digit),
    // and those of long-term user keys, temporary keys, service bearer tokens
    // and context-specific credentials.
    static constexpr std::string_view legacyPrefix = "AKI";
    static constexpr std::array<std::string_view, 4> prefixes{"AKIA", "ASIA", "ABIA", "ACCA"};
    if (provider.rawValue() != "aws") return std::nullopt;
    // The length is checked before the code below reads the fourth character and cuts off the
    // first four.
    if (text.size() != 20) return std::nullopt;
    auto upperOrDigit = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    const bool legacy = text.starts_with(legacyPrefix) && upperOrDigit(text[3]);
    if (!legacy && std::find(prefixes.begin(), prefixes.end(), text.substr(0, 4)) == prefixes.end())
        return std::nullopt;
    // The remaining 16 characters must be from the Base32 alphabet, so 0, 1, 8 and 9 are refused
    // here, though the legacy form allows them as the fourth character.
    for (char c : text.substr(4))
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return std::nullopt;
    return PublicID(std::string(text));
}

DayStamp::DayStamp(WallTime instant) : rawValue_(formatDay(dayNumber(instant))) {}

DayStamp DayStamp::withDayNumber(std::int64_t dayNumber) { return DayStamp(formatDay(dayNumber), 0); }

std::int64_t DayStamp::dayNumber(WallTime instant) {
    // Rounds down rather than toward zero, so half a second before 1970 is second -1 and therefore
    // day -1, 1969-12-31.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
    return floorDiv(seconds, 86400);
}

std::optional<std::int64_t> DayStamp::dayNumber() const {
    std::vector<std::int64_t> numbers;
    for (std::string_view piece : splitDroppingEmpty(rawValue_, '-')) {
        if (auto n = readPiece(piece)) numbers.push_back(*n);
        // Stops at a fourth number. Pieces that are not numbers are not counted at all.
        if (numbers.size() > 3) return std::nullopt;
    }
    if (numbers.size() != 3) return std::nullopt;
    const auto [year, month, day] = std::tuple(numbers[0], numbers[1], numbers[2]);
    // These limits keep the sums below well inside 64 bits. Lower bounds are not needed, because
    // `readPiece` yields no negative numbers.
    if (year > maxCalendarYear || month > 12 * maxCalendarYear || day > 366 * maxCalendarYear) return std::nullopt;
    // Months and days beyond their range roll over, as calendar arithmetic does.
    const std::int64_t carry = floorDiv(month - 1, 12);
    // Month 14 of 2023 has carry 1 and becomes month 2 of 2024; month 0 has carry -1 and becomes
    // December of the year before.
    const std::int64_t m = month - carry * 12;
    // Counting from the first of the month lets any day roll over: 2023-02-30 is 1 February plus
    // 29 days, which is 2 March.
    return daysFromCivil(year + carry, m, 1) + (day - 1);
}

std::optional<HomeRelativePath> HomeRelativePath::make(std::string_view path, std::string_view home) {
    // Comparing whole components keeps "/Users/ab" from passing as a path below "/Users/a", and
    // repeated slashes make no difference.
    const auto pathParts = splitDroppingEmpty(path, '/');
    const auto homeParts = splitDroppingEmpty(home, '/');
    // The home folder itself is refused as well: there must be at least one component below it.
    if (homeParts.empty() || pathParts.size() <= homeParts.size()) return std::nullopt;
    for (std::size_t i = 0; i < homeParts.size(); ++i)
        if (pathParts[i] != homeParts[i]) return std::nullopt;
    // A ".." could lead out of the home folder although the leading components match, so dot
    // components are refused anywhere in the path.
    for (std::string_view part : pathParts)
        if (part == "." || part == "..") return std::nullopt;
    std::string text = "~";
    for (std::size_t i = homeParts.size(); i < pathParts.size(); ++i) {
        // Masking comes before the limit of 60. Cut first, a run of 30 that begins after 50
        // characters would shrink to a remainder too short to be masked, and would stay readable.
        const std::string reduced =
            SafeText::clean(maskLongRuns(SafeText::clean(pathParts[i], SafeText::noLimit)), 60);
        // Leaving out an empty component would name a different path, so the whole path is
        // refused.
        if (reduced.empty()) return std::nullopt;
        text += '/';
        text += reduced;
    }
    return HomeRelativePath(cutCharacters(std::move(text), maxLength));
}

std::optional<ETLDPlusOne> ETLDPlusOne::make(std::string_view host) {
    // Two-label public suffixes under which a registrable domain takes three
    // labels. Product data.
    static const std::unordered_set<std::string_view> twoLabelSuffixes{
        "co.uk", "org.uk", "ac.uk", "com.au", "net.au", "co.jp", "co.nz", "co.in", "com.br", "com.cn", "co.za",
    };
    // A non-ASCII character refuses the host; it is looked for before the
    // host is lower-cased, since some (the Kelvin sign) lower-case to ASCII
    // letters and would name a domain the host never was.
    std::string lower;
    lower.reserve(host.size());
    for (const char c : host) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = lower.find('.', start);
        // Empty labels are kept so that the check below can refuse "a..b" and a host with a
        // trailing dot. The labels are views into `lower`, which therefore must not change from
        // here on.
        labels.push_back(std::string_view(lower).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (labels.size() < 2) return std::nullopt;
    bool allDigits = true;
    for (std::string_view label : labels) {
        // DNS allows at most 63 bytes in a label.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
        for (char c : label) {
            const bool digit = c >= '0' && c <= '9';
            if (!(digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return std::nullopt;
            if (!digit) allDigits = false;
        }
    }
    // Refuses dotted numeric addresses, whose last two numbers would otherwise pass as a domain.
    if (allDigits) return std::nullopt;
    const std::size_t n = labels.size();
    std::string lastTwo = std::string(labels[n - 2]) + "." + std::string(labels[n - 1]);
    // The count is tested first because with two labels `n - 3` would wrap around.
    if (n > 2 && twoLabelSuffixes.contains(lastTwo)) return ETLDPlusOne(std::string(labels[n - 3]) + "." + lastTwo);
    return ETLDPlusOne(std::move(lastTwo));
}

// The names are both written to JSON and parsed back, so changing one changes what
// `parseIncidentSeverity` accepts. A value without a case gives an empty string.
std::string_view toString(IncidentSeverity value) {
    switch (value) {
        case IncidentSeverity::info: return "info";
        case IncidentSeverity::review: return "review";
        case IncidentSeverity::urgent: return "urgent";
    }
    return "";
}

std::string_view toString(IncidentCategory value) {
    switch (value) {
        case IncidentCategory::persistence: return "persistence";
        case IncidentCategory::network: return "network";
        case IncidentCategory::ssh: return "ssh";
        case IncidentCategory::agent: return "agent";
        case IncidentCategory::wallet: return "wallet";
        case IncidentCategory::download: return "download";
        case IncidentCategory::secrets: return "secrets";
        case IncidentCategory::system: return "system";
    }
    return "";
}

std::string_view toString(IncidentSituation value) {
    switch (value) {
        case IncidentSituation::crypto: return "crypto";
        case IncidentSituation::developer: return "developer";
        case IncidentSituation::general: return "general";
    }
    return "";
}

std::string_view toString(PathClass value) {
    switch (value) {
        case PathClass::system: return "system";
        case PathClass::temp: return "temp";
        // Spelled with an underscore, unlike its enumerator.
        case PathClass::otherUser: return "other_user";
        case PathClass::volume: return "volume";
        case PathClass::other: return "other";
    }
    return "";
}

std::optional<IncidentSeverity> parseIncidentSeverity(std::string_view raw) { return parseFrom(kSeverities, raw); }
std::optional<IncidentCategory> parseIncidentCategory(std::string_view raw) { return parseFrom(kCategories, raw); }
std::optional<IncidentSituation> parseIncidentSituation(std::string_view raw) { return parseFrom(kSituations, raw); }
std::optional<PathClass> parsePathClass(std::string_view raw) { return parseFrom(kPathClasses, raw); }
// The spans point at constants that live as long as the program, so callers may keep them.
std::span<const IncidentSeverity> allIncidentSeverities() { return kSeverities; }
std::span<const IncidentCategory> allIncidentCategories() { return kCategories; }
std::span<const IncidentSituation> allIncidentSituations() { return kSituations; }
std::span<const PathClass> allPathClasses() { return kPathClasses; }

// Judges by the text alone, without resolving links or dots, and the first match wins.
PathClass pathClassOf(std::string_view text) {
    std::string path;
    // A missing leading slash is added, so "tmp/x" counts as temp; an empty text becomes "/" and
    // ends up as other.
    if (!text.starts_with('/')) path = "/";
    path += text;
    if (isBelow(path, "/Volumes")) return PathClass::volume;
    if (isBelow(path, "/Users")) return PathClass::otherUser;
    // Temp folders must be tried before the system ones: "/var/folders" also lies below "/var" and
    // would otherwise be classed as system.
    for (std::string_view folder : {"/private/var/folders", "/var/folders", "/tmp", "/private/tmp"})
        if (isBelow(path, folder)) return PathClass::temp;
    for (std::string_view folder : {"/System", "/Library", "/Applications", "/usr", "/bin", "/sbin", "/etc",
                                    "/private/etc", "/opt", "/var", "/private/var"})
        if (isBelow(path, folder)) return PathClass::system;
    return PathClass::other;
}

// When the home-relative form is refused for any reason, only the class goes into the detail and
// the path text is dropped.
IncidentDetail IncidentDetail::path(std::string_view path, std::string_view home) {
    if (auto relative = HomeRelativePath::make(path, home)) return homePath(std::move(*relative));
    return pathClass(pathClassOf(path));
}

OrderedJson IncidentDetail::toJson() const {
    OrderedJson out = OrderedJson::object();
    std::visit(
        [&out](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // The alternatives have different members, so the branches must be chosen at compile
            // time. The final branch takes whatever is not named above it, and a new alternative
            // needs its own branch to get its own kind.
            if constexpr (std::is_same_v<C, HomePath>) {
                out["kind"] = "path";
                out["value"] = c.value.rawValue();
            } else if constexpr (std::is_same_v<C, Class>) {
                out["kind"] = "path_class";
                out["value"] = std::string(toString(c.value));
            } else if constexpr (std::is_same_v<C, Domain>) {
                out["kind"] = "domain";
                out["value"] = c.value.rawValue();
            } else if constexpr (std::is_same_v<C, Token>) {
                out["kind"] = "token";
                out["provider"] = c.provider.rawValue();
                if (c.publicID) out["publicID"] = c.publicID->rawValue();
            } else if constexpr (std::is_same_v<C, Count>) {
                out["kind"] = "count";
                out["value"] = c.value;
            } else {
                out["kind"] = "code";
                out["value"] = c.value.rawValue();
            }
        },
        value);
    return out;
}

OrderedJson IncidentFinding::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id.rawValue();
    out["severity"] = std::string(toString(severity));
    out["category"] = std::string(toString(category));
    out["code"] = code.rawValue();
    // Absent optional fields are left out rather than written as null.
    if (day) out["day"] = day->rawValue();
    if (count) out["count"] = *count;
    if (provider) out["provider"] = provider->rawValue();
    if (detail) out["detail"] = detail->toJson();
    std::vector<std::string> names;
    for (IncidentSituation s : situations) names.emplace_back(toString(s));
    // Sorting by name makes the output independent of the order in which the situations are
    // stored.
    std::sort(names.begin(), names.end());
    // Assigned before the loop so that a finding without situations still has an empty array.
    out["situations"] = OrderedJson::array();
    for (auto& name : names) out["situations"].push_back(name);
    return out;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::IncidentDetail>::operator()(const tarnu::IncidentDetail& d) const noexcept {
    using namespace tarnu;
    // Starting from the index lets alternatives with the same text, such as a domain and a code,
    // hash differently. Equal details must hash equally, so mix in only what equality compares.
    std::size_t h = d.value.index();
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, IncidentDetail::Class>) {
                mix(static_cast<std::size_t>(c.value));
            } else if constexpr (std::is_same_v<C, IncidentDetail::Count>) {
                mix(std::hash<std::int64_t>{}(c.value));
            } else if constexpr (std::is_same_v<C, IncidentDetail::Token>) {
                mix(std::hash<ProviderID>{}(c.provider));
                // Marks whether an identifier is present before its own hash is mixed in.
                mix(c.publicID ? 1 : 0);
                if (c.publicID) mix(std::hash<PublicID>{}(*c.publicID));
            } else {
                // Reached by the alternatives whose value is text, hashed through `rawValue`.
                mix(std::hash<std::string>{}(c.value.rawValue()));
            }
        },
        d.value);
    return h;
}
