#pragma once
// A pack judged as a whole: its manifest and digest with everything the
// checks decoded on the way (contributions, string tables, derived regex
// rules, what the WebAssembly modules import and export, query texts and
// the application's own baseline tables). Immutable once made.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packs/format/capability.h"
#include "packs/format/pack_manifest.h"
#include "packs/format/regex_rule.h"
#include "packs/format/wasm_module.h"
#include "packs/validator/contribution.h"

namespace tarnu {

struct ValidatedPack {
    PackManifest manifest;
    std::string digest;  // 64 lowercase hex digits
    std::vector<Contribution> contributions;
    std::map<std::string, std::map<std::string, std::string>> strings;  // language -> key -> text
    std::vector<RegexRule> derivedRegex;
    std::optional<WasmModuleInfo> detector;
    std::optional<WasmModuleInfo> sealed;
    std::map<std::string, std::string> querySQL;  // query id -> SQL text
    std::vector<BaselineTable> baseline;

    static constexpr const char* nameKey = "pack.name";
    static constexpr std::size_t maxNameLength = 40;

    // Whether the pack may judge raw bytes: any of "sealed", "regex.bytes"
    // or "yara.bytes" among its capabilities.
    bool usesSealedRaw() const {
        for (const Capability& c : manifest.capabilities)
            if (c.kind() == Capability::Kind::regexBytes || c.kind() == Capability::Kind::yaraBytes ||
                c.kind() == Capability::Kind::sealed)
                return true;
        return false;
    }

    // "pack.name" in the language's table, else in "en", else nothing.
    std::optional<std::string> displayName(const std::string& language) const {
        for (const std::string& lang : {language, std::string("en")}) {
            const auto table = strings.find(lang);
            if (table == strings.end()) continue;
            const auto text = table->second.find(nameKey);
            if (text != table->second.end()) return text->second;
        }
        return std::nullopt;
    }
};

}  // namespace tarnu
