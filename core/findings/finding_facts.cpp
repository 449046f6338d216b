/*
 * Builds, bounds, codes and hashes the structured facts of a finding. Reading fills a plain
 * FindingFactsFields and moves it into FindingFacts, whose constructor caps the repository
 * findings and brings their totals in line; writing applies the cap once more to a copy. Some
 * facts are read strictly and fail the record, others fall back to absent. Hashing builds on the
 * written form, so a change to toJson also changes the hash values. The two legacy types at the
 * end write a smaller set of keys.
 */
#include "core/findings/finding_facts.h"

#include <algorithm>

#include "core/findings/hash_mix.h"
#include "core/foundation/json_encoding.h"
#include "core/foundation/safe_text.h"

namespace tarnu {
namespace {

using Ordered = OrderedJson;

// An empty list becomes [] and not null, so a list that is present but empty stays distinct from
// an absent one.
Ordered stringList(const std::vector<std::string>& list) {
    Ordered out = Ordered::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

template <typename Json>
FindingFacts decodeFacts(const Json& json, const DateCoding& dates) {
    using namespace json_coding;
    requireObject(json);
    // These readers serve both grades of facts. Whether a bad value throws or reads as absent is
    // decided by readOptional or readLenient, not by the reader passed in.
    const auto text = [](const Json& v) { return readString(v); };
    const auto integer = [](const Json& v) { return readInt(v); };
    const auto texts = [](const Json& v) { return readStringList(v); };
    const auto flag = [](const Json& v) { return readBool(v); };
    const auto date = [&dates](const Json& v) { return readDate(v, dates); };

    // Collected in the plain struct first, because the constructor's rules look at several fields
    // together and must run once all of them are set.
    FindingFactsFields f;
    // Strict facts: a value of the wrong type fails the record.
    f.concept_ = readOptional(json, "concept", text);
    f.disguisedAs = readOptional(json, "disguisedAs", text);
    f.realExtension = readOptional(json, "realExtension", text);
    f.host = readOptional(json, "host", text);
    f.count = readOptional(json, "count", integer);
    f.words = readOptional(json, "words", integer);
    f.wordlist = readOptional(json, "wordlist", text);
    f.addresses = readOptional(json, "addresses", texts);
    f.seconds = readOptional(json, "seconds", [](const Json& v) { return readDouble(v); });
    f.wallet = readOptional(json, "wallet", text);
    f.profile = readOptional(json, "profile", text);
    f.reason = readOptional(json, "reason", text);
    f.threat = readOptional(json, "threat", text);
    f.fromVersion = readOptional(json, "fromVersion", text);
    f.toVersion = readOptional(json, "toVersion", text);
    f.added = readOptional(json, "added", texts);
    f.publicID = readOptional(json, "publicID", text);
    f.agentRule = readOptional(json, "agentRule", text);
    f.classes = readOptional(json, "classes", texts);
    f.package = readOptional(json, "package", text);
    f.keyLabel = readOptional(json, "keyLabel", text);
    f.project = readOptional(json, "project", text);
    f.version = readOptional(json, "version", text);
    f.advisory = readOptional(json, "advisory", text);
    f.file = readOptional(json, "file", text);
    f.entry = readOptional(json, "entry", text);
    f.ecosystem = readOptional(json, "ecosystem", text);
    f.imitates = readOptional(json, "imitates", text);
    f.entryPlace = readOptional(json, "entryPlace", [](const Json& v) { return AgentEntryPlace::fromJson(v); });

    // Forgiving facts: unreadable reads as absent.
    f.repoEvidence = readLenient(json, "repoEvidence", [](const Json& v) { return RepoFindingEvidence::fromJson(v); });
    f.repoFindingsTotal = readLenient(json, "repoFindingsTotal", integer);
    f.repoFindingsTotalIsLowerBound = readLenient(json, "repoFindingsTotalIsLowerBound", flag);
    f.archiveEvidence = readLenient(json, "archiveEvidence", [](const Json& v) { return ArchiveEvidence::fromJson(v); });
    f.quarantined = readLenient(json, "quarantined", flag);
    // The assignment goes through the FactSource constructor, so a source read from JSON is
    // cleaned and cut to length like any other.
    f.source = readLenient(json, "source", text);
    f.downloadedAt = readLenient(json, "downloadedAt", date);
    f.contentChangedAt = ChangeTime{readLenient(json, "contentChangedAt", date)};
    f.rowCodes = readLenient(json, "rowCodes", texts);
    f.terminalApp = readLenient(json, "terminalApp", text);
    f.shape = readLenient(json, "shape", texts);
    f.outcome = readLenient(json, "outcome", text);
    f.ranAt = readLenient(json, "ranAt", date);
    f.versionUnconfirmed = readLenient(json, "versionUnconfirmed", flag);

    // Repository findings: at most the first 6 elements are looked at; one
    // that does not read is skipped but still counts.
    if (auto it = json.find("repoFindings"); it != json.end() && it->is_array()) {
        // A missing key or a value that is no array leaves the fact absent. An array in which
        // nothing can be read gives a list that is present and empty.
        std::vector<RepoNoticeFinding> findings;
        std::size_t looked = 0;
        for (const auto& element : *it) {
            // The counter is compared before it grows, so the loop stops at the seventh element.
            // With eight elements and the second unreadable, five findings remain and the seventh
            // does not move up. The constructor thus gets no more than the cap from here, and the
            // total stays as the document gave it.
            if (looked++ == FindingFacts::maxRepoFindings) break;
            try {
                // Only the JSON library's exceptions skip an element; any other exception leaves
                // the function.
                findings.push_back(RepoNoticeFinding::fromJson(element));
            } catch (const nlohmann::json::exception&) {
            }
        }
        f.repoFindings = std::move(findings);
    }
    return FindingFacts(std::move(f));
}

}  // namespace

// ---- FactSource --------------------------------------------------------------

FactSource::FactSource(std::string text) : value_(SafeText::clean(text, FindingFacts::maxSourceLength)) {}

// Without a text the value stays empty, and toJson then writes no "source".
FactSource::FactSource(const std::optional<std::string>& text) {
    if (text) value_ = SafeText::clean(*text, FindingFacts::maxSourceLength);
}

// ---- FindingFacts ------------------------------------------------------------

FindingFacts::FindingFacts(FindingFactsFields given) : FindingFactsFields(std::move(given)) {
    // An empty optional also differs from true, so the flag ends up either true or absent, and
    // true only beside a given total. This runs before the cap: eight findings with the flag but
    // no total lose the flag and then get the total 8, which is a full count and not a lower
    // bound.
    if (repoFindingsTotalIsLowerBound != true || !repoFindingsTotal) repoFindingsTotalIsLowerBound.reset();
    if (repoFindings && repoFindings->size() > maxRepoFindings) {
        const auto n = static_cast<std::int64_t>(repoFindings->size());
        // The total never falls below the number of findings handed in. With nine findings, a
        // given total of 4 becomes 9, a total of 40 stays, and a missing one becomes 9. The size
        // has to be taken before the list is cut.
        repoFindingsTotal = std::max(n, repoFindingsTotal.value_or(n));
        repoFindings->resize(maxRepoFindings);
    }
}

// Applies the constructor's cap to a copy and leaves this object as it is. A list within the limit
// comes back unchanged, with its total untouched.
FindingFacts FindingFacts::boundedRepoEvidence() const {
    FindingFacts copy = *this;
    if (copy.repoFindings && copy.repoFindings->size() > maxRepoFindings) {
        const auto n = static_cast<std::int64_t>(copy.repoFindings->size());
        copy.repoFindingsTotal = std::max(n, copy.repoFindingsTotal.value_or(n));
        copy.repoFindings->resize(maxRepoFindings);
    }
    return copy;
}

FindingFacts FindingFacts::changed(ChangeTime time) const {
    FindingFacts copy = *this;
    copy.contentChangedAt = time;
    return copy;
}

// False when there is no concept at all. The member's trailing underscore is needed because
// concept is a keyword in C++20.
bool FindingFacts::isPossibleKey() const { return concept_ && *concept_ == possibleKeyConcept; }

OrderedJson FindingFacts::toJson(const DateCoding& dates) const {
    // Everything below must read from b; going to this object's own fields would bypass the cap.
    const FindingFacts b = boundedRepoEvidence();
    Ordered out = Ordered::object();
    // Tests for presence, not for the value, so a count of 0 or a flag that is false is still
    // written. Only an absent fact leaves its key out.
    const auto put = [&out](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    const auto putList = [&out](const char* key, const std::optional<std::vector<std::string>>& value) {
        if (value) out[key] = stringList(*value);
    };
    const auto putDate = [&out, &dates](const char* key, const std::optional<Date>& value) {
        if (value) out[key] = dates.seconds(*value);
    };
    put("concept", b.concept_);
    put("disguisedAs", b.disguisedAs);
    put("realExtension", b.realExtension);
    put("host", b.host);
    put("count", b.count);
    put("words", b.words);
    put("wordlist", b.wordlist);
    putList("addresses", b.addresses);
    put("seconds", b.seconds);
    put("wallet", b.wallet);
    put("profile", b.profile);
    put("reason", b.reason);
    put("threat", b.threat);
    put("fromVersion", b.fromVersion);
    put("toVersion", b.toVersion);
    putList("added", b.added);
    put("publicID", b.publicID);
    put("agentRule", b.agentRule);
    putList("classes", b.classes);
    put("package", b.package);
    put("keyLabel", b.keyLabel);
    put("project", b.project);
    put("version", b.version);
    put("advisory", b.advisory);
    put("versionUnconfirmed", b.versionUnconfirmed);
    put("file", b.file);
    put("entry", b.entry);
    if (b.repoEvidence) out["repoEvidence"] = b.repoEvidence->toJson();
    if (b.repoFindings) {
        Ordered list = Ordered::array();
        for (const auto& f : *b.repoFindings) list.push_back(f.toJson());
        out["repoFindings"] = std::move(list);
    }
    put("repoFindingsTotal", b.repoFindingsTotal);
    put("repoFindingsTotalIsLowerBound", b.repoFindingsTotalIsLowerBound);
    if (b.archiveEvidence) out["archiveEvidence"] = b.archiveEvidence->toJson();
    put("quarantined", b.quarantined);
    put("source", b.source.value());
    putDate("downloadedAt", b.downloadedAt);
    putDate("contentChangedAt", b.contentChangedAt.at);
    putList("rowCodes", b.rowCodes);
    put("terminalApp", b.terminalApp);
    putList("shape", b.shape);
    put("outcome", b.outcome);
    putDate("ranAt", b.ranAt);
    put("ecosystem", b.ecosystem);
    put("imitates", b.imitates);
    if (b.entryPlace) out["entryPlace"] = b.entryPlace->toJson();
    return out;
}

FindingFacts FindingFacts::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decodeFacts(json, dates);
}
FindingFacts FindingFacts::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    return decodeFacts(json, dates);
}

std::size_t FindingFacts::hashValue() const {
    // The written form of the facts that compare by value, without the change
    // time and in the standard date form (a zero duration written one way
    // only); the repository evidence, whose texts compare under canonical
    // equivalence, feeds its own hash, which agrees with that equality, and
    // a carried JSON record hashes by value as it compares.
    FindingFacts plain = changed(ChangeTime{});
    // Negative zero equals zero but is dumped as -0.0, so without this line two equal facts could
    // hash differently.
    if (plain.seconds && *plain.seconds == 0) plain.seconds = 0.0;
    const auto evidence = std::move(plain.repoEvidence);
    auto findings = std::move(plain.repoFindings);
    // Moving out of an optional leaves it engaged with an emptied value, so without the resets
    // both keys would still be written into the dump.
    plain.repoEvidence.reset();
    plain.repoFindings.reset();
    const auto dump = [](const Ordered& json) {
        // The default handler throws on invalid UTF-8. The std::hash wrapper of Finding is
        // noexcept and reaches this code, so a throw there would end the program. Replaced bytes
        // can at worst make two different texts collide.
        return std::hash<std::string>{}(json.dump(-1, ' ', false, Ordered::error_handler_t::replace));
    };
    HashMix mix;
    mix.add(dump(plain.toJson(DateCoding::standard())));
    mix.add(evidence.has_value());
    if (evidence) mix.of(*evidence);
    // Presence and size are mixed in separately, so an absent list and an empty one take different
    // steps. The list was taken out before toJson ran, so every finding is hashed and not just
    // those within the cap.
    mix.add(findings.has_value());
    if (findings) {
        mix.add(findings->size());
        for (auto& finding : *findings) {
            // The same split for each finding: evidence and the incomplete record are taken out
            // and feed their own hashes, and the rest is hashed as text.
            auto findingEvidence = std::move(finding.evidence);
            auto incomplete = std::move(finding.analysisIncomplete);
            finding.evidence.reset();
            finding.analysisIncomplete.reset();
            mix.add(dump(finding.toJson()));
            mix.add(findingEvidence.has_value());
            if (findingEvidence) mix.of(*findingEvidence);
            mix.add(incomplete.has_value());
            if (incomplete) mix.add(std::hash<AnalysisIncomplete>{}(*incomplete));
        }
    }
    return mix.value();
}

FindingFacts::LegacyRepoEvidence FindingFacts::LegacyRepoEvidence::of(const RepoFindingEvidence& e) {
    // Filled by position, so the order has to follow the member declarations; swapping two members
    // of the same type would still compile.
    return {e.ruleID, e.reason, e.line, e.column, e.snippet, e.rulesVersion};
}

OrderedJson FindingFacts::LegacyRepoEvidence::toJson() const {
    // Goes back to a full evidence value with only these six fields set, so that coreJson remains
    // the one place that writes their keys.
    RepoFindingEvidence core;
    core.ruleID = ruleID;
    core.reason = reason;
    core.line = line;
    core.column = column;
    core.snippet = snippet;
    core.rulesVersion = rulesVersion;
    return core.coreJson();
}

// Writes straight from the facts, without the cap, because the repository findings and their
// totals are not part of this form. No date is written either, which is why no DateCoding is
// needed. A fact added to FindingFacts::toJson does not show up here by itself.
OrderedJson FindingFacts::LegacyContentTagFacts::toJson() const {
    const FindingFacts& f = facts;
    Ordered out = Ordered::object();
    const auto put = [&out](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    const auto putList = [&out](const char* key, const std::optional<std::vector<std::string>>& value) {
        if (value) out[key] = stringList(*value);
    };
    put("concept", f.concept_);
    put("disguisedAs", f.disguisedAs);
    put("realExtension", f.realExtension);
    put("host", f.host);
    put("count", f.count);
    put("words", f.words);
    put("wordlist", f.wordlist);
    putList("addresses", f.addresses);
    put("seconds", f.seconds);
    put("wallet", f.wallet);
    put("profile", f.profile);
    put("reason", f.reason);
    put("threat", f.threat);
    put("fromVersion", f.fromVersion);
    put("toVersion", f.toVersion);
    putList("added", f.added);
    put("publicID", f.publicID);
    put("agentRule", f.agentRule);
    putList("classes", f.classes);
    put("package", f.package);
    put("keyLabel", f.keyLabel);
    put("project", f.project);
    put("version", f.version);
    put("advisory", f.advisory);
    put("versionUnconfirmed", f.versionUnconfirmed);
    put("file", f.file);
    put("entry", f.entry);
    // Only the six legacy fields of the evidence are written, whereas FindingFacts::toJson writes
    // it with the evidence's own toJson.
    if (f.repoEvidence) out["repoEvidence"] = LegacyRepoEvidence::of(*f.repoEvidence).toJson();
    put("ecosystem", f.ecosystem);
    put("imitates", f.imitates);
    return out;
}

}  // namespace tarnu
