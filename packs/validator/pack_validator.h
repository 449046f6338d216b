#pragma once
// Judges a pack that has been read and proved file by file as a whole: the
// manifest against the engine's core version, the limits and itself; tables
// and queries against the host tables; UI bindings, string tables, modules,
// rule files and baseline tables against the rest of the pack; and every
// listed file against its use. Gives a ValidatedPack or throws the first
// PackError met.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/guard/guard_id.h"
#include "packs/format/file_list.h"
#include "packs/format/pack_limits.h"
#include "packs/format/query_decl.h"
#include "packs/format/sem_ver.h"
#include "packs/validator/validated_pack.h"
#include "query/model/query_spec.h"

namespace tarnu::PackValidator {

// What the check does beyond the static checks: run each query once and
// compile the rules in their helpers, or take them as passed (the caller
// vouches for them).
struct QueryCheck {
    // Each query runs in the helper at `sqlHelper` (none known: refused as
    // unavailable) over a snapshot in the work folder "tarnu-sql" of
    // `parent`, a folder of the caller's own that no other user can enter.
    struct DryRun {
        std::optional<std::filesystem::path> sqlHelper;
        std::filesystem::path parent;
    };
    struct Passed {};
    std::variant<DryRun, Passed> value;

    static QueryCheck passed() { return {Passed{}}; }
    static QueryCheck dryRun(std::optional<std::filesystem::path> helper, std::filesystem::path parent) {
        return {DryRun{std::move(helper), std::move(parent)}};
    }
};

// Where the rule-compiling helpers are, when known.
struct RuleCompilers {
    std::optional<std::filesystem::path> yara;
    std::optional<std::filesystem::path> regex;

    bool operator==(const RuleCompilers&) const = default;

    // "tarnu-yara" and "tarnu-regex" of the main bundle; one not found stays
    // absent.
    static RuleCompilers bundled();
};

// The shared body of every validation.
ValidatedPack check(const VerifiedFiles& files, const SemVer& coreVersion, const PackLimits& limits, bool baseline,
                    const QueryCheck& queryCheck, const RuleCompilers& compilers);

// The SQL helper of the installed tree, when there is one.
std::optional<std::filesystem::path> bundledSQLHelper();

// A folder on disk; queries are taken as passed when baseline tables are
// allowed and dry-run otherwise, in the installed SQL helper (or the one
// given, none meaning unavailable) with `parent` as the parent of the work
// folder. Without rule compilers every byte rule of a dry-run check is
// refused as unproved.
ValidatedPack lint(const std::filesystem::path& folder, const SemVer& coreVersion, const PackLimits& limits,
                   bool baseline, const std::filesystem::path& parent, const RuleCompilers& compilers = {});
ValidatedPack lint(const std::filesystem::path& folder, const SemVer& coreVersion, const PackLimits& limits,
                   bool baseline, std::optional<std::filesystem::path> sqlHelper, const std::filesystem::path& parent,
                   const RuleCompilers& compilers = {});
ValidatedPack validate(const VerifiedFiles& files, const SemVer& coreVersion, const PackLimits& limits, bool baseline,
                       const std::filesystem::path& parent, const RuleCompilers& compilers = {});
ValidatedPack validate(const VerifiedFiles& files, const SemVer& coreVersion, const PackLimits& limits, bool baseline,
                       std::optional<std::filesystem::path> sqlHelper, const std::filesystem::path& parent,
                       const RuleCompilers& compilers = {});

// A declared query as a query specification owned by `owner`; `at` is its
// field path ("queries[0]") and `file` the path of its SQL file.
QuerySpec querySpec(const QueryDecl& decl, const std::string& sql, const GuardID& owner, const std::string& at,
                    const std::string& file);

}  // namespace tarnu::PackValidator

// Per field, 0 for absent, or 1 and the path.
template <>
struct std::hash<tarnu::PackValidator::RuleCompilers> {
    std::size_t operator()(const tarnu::PackValidator::RuleCompilers& c) const noexcept {
        std::size_t h = 0;
        const auto feed = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        for (const auto* field : {&c.yara, &c.regex}) {
            feed(field->has_value() ? 1 : 0);
            if (*field) feed(std::hash<std::string>{}((*field)->string()));
        }
        return h;
    }
};
