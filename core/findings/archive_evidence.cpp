/*
 * Builds the bounded evidence for an archive finding and converts it and single listing entries to
 * and from JSON. Decoding goes through templates shared by both JSON types, and decoded members
 * pass through the same constructor as those built in code, which orders them, applies the limit
 * and derives the counts. Member texts are cleaned when decoded, not when constructed or written.
 */
#include "core/findings/archive_evidence.h"

#include <algorithm>
#include <array>

#include "core/findings/json_coding.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

using MemberKind = ArchiveEvidence::Member::Kind;

// The position of each name is the numeric value of its kind, and both conversions rely on that;
// keep the order of the enum.
constexpr std::array<std::string_view, 6> kMemberKindNames = {"app", "installer", "script", "binary", "document",
                                                              "other"};

// Unlike a member's texts, the path is kept exactly as read, and a negative size is not rejected
// here.
template <typename Json>
ArchiveEntry decodeEntry(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    ArchiveEntry entry;
    entry.path = readString(required(json, "path"));
    entry.sizeBytes = readInt(required(json, "sizeBytes"));
    entry.isExecutable = readBool(required(json, "isExecutable"));
    entry.execBit = readOptional(json, "execBit", [](const Json& v) { return readBool(v); });
    return entry;
}

template <typename Json>
ArchiveEvidence::Member decodeMember(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    ArchiveEvidence::Member m;
    m.name = SafeText::clean(readString(required(json, "name")), 120);
    const auto& kindValue = required(json, "kind");
    const std::string kindText = readString(kindValue);
    auto kind = parseArchiveMemberKind(kindText);
    // Raised on the value itself, with its text in the message. Decoding must end here, because
    // the next line reads `kind` without a further check.
    if (!kind) corruptedValue(kindValue, "unknown archive member kind \"" + kindText + "\"");
    m.kind = *kind;
    // Shortened in the middle, not just at the end, so the file name at the end of a long path
    // usually survives.
    m.path = ArchiveEvidence::shownPath(readString(required(json, "path")));
    m.ext = SafeText::clean(readString(required(json, "ext")), 16);
    m.size = readOptional(json, "size", [](const Json& v) { return readInt(v); });
    m.executable = readOptional(json, "executable", [](const Json& v) { return readBool(v); });
    m.triggering = readBool(required(json, "triggering"));
    return m;
}

template <typename Json>
ArchiveEvidence decodeEvidence(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto& list = required(json, "members");
    if (!list.is_array()) typeMismatch(list, "array");
    std::vector<ArchiveEvidence::Member> members;
    for (const auto& element : list) {
        // Checked before decoding, so a malformed element after the twentieth cannot make the
        // whole evidence fail. A triggering member that far back is not found either: the
        // constructor sorts only what was read.
        if (members.size() == ArchiveEvidence::maxMembers) break;
        members.push_back(decodeMember(element));
    }
    const auto total = readInt(required(json, "total"));
    const bool truncated = readBool(required(json, "listingTruncated"));
    // The stored "omitted" is not consulted; the constructor derives it from `total` and the
    // members kept.
    return ArchiveEvidence(std::move(members), total, truncated);
}

}  // namespace

std::string_view toString(MemberKind kind) { return kMemberKindNames[static_cast<std::size_t>(kind)]; }

// Compares exactly, case included, and gives nothing for other texts, which leaves the decision to
// the caller.
std::optional<MemberKind> parseArchiveMemberKind(std::string_view raw) {
    for (std::size_t i = 0; i < kMemberKindNames.size(); ++i)
        if (kMemberKindNames[i] == raw) return static_cast<MemberKind>(i);
    return std::nullopt;
}

// ---- ArchiveEntry ----------------------------------------------------------

OrderedJson ArchiveEntry::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["path"] = path;
    out["sizeBytes"] = sizeBytes;
    out["isExecutable"] = isExecutable;
    if (execBit) out["execBit"] = *execBit;
    return out;
}

ArchiveEntry ArchiveEntry::fromJson(const OrderedJson& json) { return decodeEntry(json); }
ArchiveEntry ArchiveEntry::fromJson(const nlohmann::json& json) { return decodeEntry(json); }

// ---- ArchiveEvidence -------------------------------------------------------

ArchiveEvidence::ArchiveEvidence(std::vector<Member> members, std::int64_t total, bool listingTruncated)
    : listingTruncated_(listingTruncated) {
    // Counted before the limit applies, so members dropped below still count in `total_`.
    const auto given = static_cast<std::int64_t>(members.size());
    members_.reserve(std::min(members.size(), maxMembers));
    // Two passes over the same list, triggering members first, keep each group in its given order
    // without a sort. Moving a member out leaves its `triggering` flag as it was, so the second
    // pass skips those already taken. With 25 given and two triggering, both come first and 18
    // others follow.
    for (bool triggering : {true, false}) {
        for (auto& m : members) {
            if (members_.size() == maxMembers) break;
            if (m.triggering == triggering) members_.push_back(std::move(m));
        }
    }
    // A reported total below the number given is raised to it, so `omitted_` cannot be negative:
    // 25 given with a total of 0 makes 25 and, with 20 kept, 5 omitted.
    total_ = std::max(total, given);
    omitted_ = total_ - static_cast<std::int64_t>(members_.size());
}

std::string ArchiveEvidence::shownPath(std::string_view path) {
    std::string cleaned = SafeText::clean(path, SafeText::noLimit);
    const auto characters = unicode::characters(cleaned);
    // Measured in characters after cleaning, not in bytes, so a cut cannot fall inside a
    // multi-byte character.
    if (static_cast<std::int64_t>(characters.size()) <= maxPathLength) return cleaned;
    std::string out;
    // 59 characters, the ellipsis and the last 60 make 120, the limit itself. Of 200 characters,
    // those from index 140 on form the tail. The subtraction cannot wrap, since more than 120
    // characters are present here.
    for (std::size_t i = 0; i < 59; ++i) out.append(characters[i]);
    out += "\u2026";
    for (std::size_t i = characters.size() - 60; i < characters.size(); ++i) out.append(characters[i]);
    return out;
}

OrderedJson ArchiveEvidence::Member::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["name"] = name;
    out["kind"] = std::string(tarnu::toString(kind));
    out["path"] = path;
    out["ext"] = ext;
    // An absent size or executable flag leaves its key out, which decoding reads back as absent; a
    // false flag is written.
    if (size) out["size"] = *size;
    if (executable) out["executable"] = *executable;
    out["triggering"] = triggering;
    return out;
}

ArchiveEvidence::Member ArchiveEvidence::Member::fromJson(const OrderedJson& json) {
    return decodeMember(json);
}
ArchiveEvidence::Member ArchiveEvidence::Member::fromJson(const nlohmann::json& json) { return decodeMember(json); }

// "omitted" is written for readers of the JSON, although decoding computes it again.
OrderedJson ArchiveEvidence::toJson() const {
    OrderedJson out = OrderedJson::object();
    auto list = OrderedJson::array();
    for (const auto& m : members_) list.push_back(m.toJson());
    out["members"] = std::move(list);
    out["total"] = total_;
    out["omitted"] = omitted_;
    out["listingTruncated"] = listingTruncated_;
    return out;
}

ArchiveEvidence ArchiveEvidence::fromJson(const OrderedJson& json) { return decodeEvidence(json); }
ArchiveEvidence ArchiveEvidence::fromJson(const nlohmann::json& json) { return decodeEvidence(json); }

}  // namespace tarnu
