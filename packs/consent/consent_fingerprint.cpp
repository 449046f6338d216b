#include "packs/consent/consent_fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/foundation/hex_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

// Ascending by Unicode scalar values of the canonical composition (UTF-8
// byte order of the NFC form); texts equal under canonical equivalence keep
// a fixed order by their own bytes. Each key is composed once.
void sortTexts(std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (std::string& text : texts) {
        std::string key = unicode::isNfc(text) ? text : unicode::nfc(text);
        keyed.emplace_back(std::move(key), std::move(text));
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i) texts[i] = std::move(keyed[i].second);
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    sortTexts(texts);
    return texts;
}

void appendJoined(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += separator;
        out += items[i];
    }
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    appendJoined(out, items, separator);
    return out;
}

std::string queryEntry(const QueryDecl& query) {
    std::string out = query.id;
    out += ':';
    out += joined(sorted(query.tables), ",");
    out += ':';
    out += joined(sorted(query.columns), ",");
    out += ':';
    if (const auto* event = std::get_if<QueryDecl::Event>(&query.schedule)) {
        out += "event:";
        out += event->name;
    } else {
        const auto& interval = std::get<QueryDecl::Interval>(query.schedule);
        out += "interval:";
        out += std::to_string(interval.seconds);
        out += interval.differential ? ":true" : ":false";
    }
    out += ':';
    if (const auto* findings = std::get_if<QueryDecl::RowsAreFindings>(&query.meaning)) {
        out += "findings:";
        out += findings->rule;
    } else {
        const auto& failures = std::get<QueryDecl::RowsAreFailures>(query.meaning);
        out += "failures:";
        out += failures.check;
        out += ':';
        out += failures.resolution;
    }
    return out;
}


std::string fieldText(const UIBinding::Field& field) {
    struct Visitor {
        std::string operator()(const UIBinding::Code& c) const { return "code:" + c.name; }
        std::string operator()(const UIBinding::Evidence& e) const { return "evidence:" + std::to_string(e.number); }
        std::string operator()(const UIBinding::Rule&) const { return "rule"; }
        std::string operator()(const UIBinding::Count&) const { return "count"; }
    };
    return std::visit(Visitor{}, field);
}

std::string bindingEntry(const UIBinding& binding) {
    std::string out = UIBinding::componentText(binding.component);
    out += '|';
    out += fieldText(binding.field);
    out += '|';
    if (binding.labelKey) out += *binding.labelKey;
    return out;
}

std::string languageEntry(const std::string& language, const std::map<std::string, std::string>& table) {
    std::vector<std::pair<std::string, const std::pair<const std::string, std::string>*>> keyed;
    keyed.reserve(table.size());
    for (const auto& entry : table)
        keyed.emplace_back(unicode::isNfc(entry.first) ? entry.first : unicode::nfc(entry.first), &entry);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) {
                  if (a.first != b.first) return a.first < b.first;
                  return a.second->first < b.second->first;
              });
    std::string out = language;
    out += ':';
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i != 0) out += '\x1F';
        out += keyed[i].second->first;
        out += '=';
        out += keyed[i].second->second;
    }
    return out;
}

}  // namespace

std::string consentSummary(const ValidatedPack& pack, const CatalogID& catalog) {
    const PackManifest& m = pack.manifest;
    std::vector<std::string> lines;
    lines.reserve(15);
    auto line = [&](std::string_view prefix, std::string value) {
        std::string text(prefix);
        text += value;
        lines.push_back(std::move(text));
    };
    auto collect = [](const auto& items, auto entry) {
        std::vector<std::string> out;
        out.reserve(items.size());
        for (const auto& item : items) out.push_back(entry(item));
        return out;
    };

    if (catalog.isUserAdded())
        line("files=",
             joined(sorted(collect(m.files, [](const FileEntry& f) { return f.path + ":" + f.sha256; })), ","));
    line("caps=", joined(sorted(collect(m.capabilities, [](const Capability& c) { return c.raw(); })), ","));
    line("sensors=", joined(sorted(collect(m.sensors,
                                           [](const SensorGrant& s) { return s.id + ":" + joined(sorted(s.columns), ","); })),
                            ";"));
    line("tables=", joined(sorted(m.tables), ","));
    line("queries=", joined(sorted(collect(m.queries, queryEntry)), ";"));
    line("profile=", m.profile ? std::string(toString(*m.profile)) : std::string("-"));
    line("rules=", joined(sorted(m.rules), ","));
    line("codes=", joined(sorted(collect(m.codes,
                                         [](const PackManifest::CodeList& c) {
                                             return c.name + ":" + joined(sorted(c.values), ",");
                                         })),
                          ";"));
    // A map: already in ascending order of the integer keys.
    line("symbols=", joined(collect(m.symbols,
                                    [](const auto& s) { return std::to_string(s.first) + ":" + s.second; }),
                            ","));
    line("corroboration=",
         joined(sorted(collect(m.corroboration, [](Corroboration c) { return std::string(toString(c)); })), ","));
    line("ui=", joined(collect(m.ui, bindingEntry), ";"));
    {
        std::vector<std::pair<std::string, const std::string*>> languages;
        for (const auto& [language, table] : pack.strings) {
            (void)table;
            languages.emplace_back(unicode::isNfc(language) ? language : unicode::nfc(language), &language);
        }
        std::sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return *a.second < *b.second;
        });
        std::vector<std::string> entries;
        entries.reserve(languages.size());
        for (const auto& [key, language] : languages) entries.push_back(languageEntry(*language, pack.strings.at(*language)));
        line("strings=", joined(entries, "\x1E"));
    }
    line("maxRisk=", std::to_string(rawValue(m.maxRisk)));
    line("actions=", joined(sorted(collect(m.actions, [](PackAction a) { return std::string(toString(a)); })), ","));
    line("regex=", m.derivedRegex ? joined(sorted(m.derivedRegex->columns), ",") : std::string("-"));
    return joined(lines, "\n");
}

std::string consentFingerprint(const ValidatedPack& pack, const CatalogID& catalog) {
    const std::string summary = consentSummary(pack, catalog);
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(summary.data(), summary.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        std::abort();  // SHA-256 is always available
    return HexText::lowercase(std::span<const std::uint8_t>(digest));
}

}  // namespace tarnu
