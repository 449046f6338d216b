/*
 * Turns a scan report into the column values of a settled file's row. The column ids are built
 * once in a static table, which the accessors, the full set and the row mapping all read. Six
 * columns are filled for every report; the other six appear only when the report has something to
 * say about them, so a missing column stays distinct from false or zero. Values are not checked
 * against the rules for codes here.
 */
#include "core/sensors/sensor_columns.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/identity.h"

namespace tarnu {

ColumnID SensorColumns::id(std::string_view name) {
    auto column = ColumnID::make(name);
    if (!column) {
        // A string view need not end in a null byte, so the length is passed explicitly.
        std::fprintf(stderr, "tarnu: invalid built-in column name \"%.*s\"\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return *column;
}

SensorValue SensorColumns::risk(RiskLevel level) { return SensorValue::code(std::string(toString(level))); }

SensorValue SensorColumns::sizeClass(std::int64_t bytes) {
    // The limits are tested in ascending order, so each test needs only an upper bound: 1,048,576
    // fails the first two and is the smallest "medium" size.
    if (bytes < 65'536) return SensorValue::code("tiny");
    if (bytes < 1'048'576) return SensorValue::code("small");
    if (bytes < 16'777'216) return SensorValue::code("medium");
    if (bytes < 268'435'456) return SensorValue::code("large");
    return SensorValue::code("huge");
}

namespace {

// Each initializer goes through `SensorColumns::id`, so one invalid literal stops the program when
// the table is first built, whichever column was asked for.
struct SettledNames {
    ColumnID risk = SensorColumns::id("risk");
    ColumnID quarantined = SensorColumns::id("quarantined");
    ColumnID typeClass = SensorColumns::id("type_class");
    ColumnID typeMismatch = SensorColumns::id("type_mismatch");
    ColumnID isBundle = SensorColumns::id("is_bundle");
    ColumnID sizeClass = SensorColumns::id("size_class");
    ColumnID signatureClass = SensorColumns::id("signature_class");
    ColumnID notarized = SensorColumns::id("notarized");
    ColumnID archiveEntries = SensorColumns::id("archive_entries");
    ColumnID archiveExecutables = SensorColumns::id("archive_executables");
    ColumnID findingCount = SensorColumns::id("finding_count");
    ColumnID incomplete = SensorColumns::id("incomplete");
};

const SettledNames& names() {
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // exits. This also avoids depending on the initialization order of other source files.
    static const SettledNames n;
    return n;
}

// The code of a signature status; none for a status that says nothing.
std::optional<std::string_view> signatureCode(const SignatureStatus& status) {
    using S = SignatureStatus;
    // The lambda needs its explicit return type because its branches return both literals and
    // `nullopt`. The views point at string literals and so outlive the status.
    return std::visit(
        [](const auto& c) -> std::optional<std::string_view> {
            using T = std::decay_t<decltype(c)>;
            // "none" is a real code that fills the column, whereas the last branch leaves the
            // column out. That branch also takes any alternative not listed here, so a newly added
            // status compiles without getting a code.
            if constexpr (std::is_same_v<T, S::DeveloperID>) return "developer_id";
            else if constexpr (std::is_same_v<T, S::Invalid>) return "invalid";
            else if constexpr (std::is_same_v<T, S::NotApplicable>) return "none";
            else if constexpr (std::is_same_v<T, S::Unsigned>) return "unsigned";
            else if constexpr (std::is_same_v<T, S::Adhoc>) return "adhoc";
            else if constexpr (std::is_same_v<T, S::Apple>) return "apple";
            else if constexpr (std::is_same_v<T, S::AppStore>) return "app_store";
            else return std::nullopt;  // unknown, uncheckable
        },
        status.value);
}

}  // namespace

// The accessors return references into the static table, so callers may keep them or their
// addresses.
const ColumnID& SettledFileColumns::risk() { return names().risk; }
const ColumnID& SettledFileColumns::quarantined() { return names().quarantined; }
const ColumnID& SettledFileColumns::typeClass() { return names().typeClass; }
const ColumnID& SettledFileColumns::typeMismatch() { return names().typeMismatch; }
const ColumnID& SettledFileColumns::isBundle() { return names().isBundle; }
const ColumnID& SettledFileColumns::sizeClass() { return names().sizeClass; }
const ColumnID& SettledFileColumns::signatureClass() { return names().signatureClass; }
const ColumnID& SettledFileColumns::notarized() { return names().notarized; }
const ColumnID& SettledFileColumns::archiveEntries() { return names().archiveEntries; }
const ColumnID& SettledFileColumns::archiveExecutables() { return names().archiveExecutables; }
const ColumnID& SettledFileColumns::findingCount() { return names().findingCount; }
const ColumnID& SettledFileColumns::incomplete() { return names().incomplete; }

const std::set<ColumnID>& SettledFileColumns::all() {
    static const std::set<ColumnID> all = [] {
        const SettledNames& n = names();
        // The list is written by hand: a column added to `SettledNames` must be added here too.
        return std::set<ColumnID>{n.risk,      n.quarantined,    n.typeClass, n.typeMismatch,
                                  n.isBundle,  n.sizeClass,      n.signatureClass, n.notarized,
                                  n.archiveEntries, n.archiveExecutables, n.findingCount, n.incomplete};
    }();
    return all;
}

SensorColumnMap SettledFileColumns::columns(const ScanReport& report) {
    const SettledNames& n = names();
    SensorColumnMap out;
    out.emplace(n.risk, SensorColumns::risk(report.risk()));
    out.emplace(n.quarantined, SensorValue::boolean(report.provenance.hasQuarantine));
    out.emplace(n.isBundle, SensorValue::boolean(report.identity.isBundle));
    out.emplace(n.sizeClass, SensorColumns::sizeClass(report.identity.sizeBytes));
    out.emplace(n.findingCount, SensorValue::integer(static_cast<std::int64_t>(report.findings.size())));
    out.emplace(n.incomplete, SensorValue::boolean(report.incomplete));

    // Both type columns hang on the detected type; a declared type alone yields neither.
    if (const auto& detected = report.identity.detectedType) {
        // Codes allow no capitals, so the class is lowered. The mismatch below compares the
        // strings as reported, so "Public.Zip" against "public.zip" counts as a mismatch.
        std::string lowered = lowercased(*detected);
        // macOS generates "dyn." identifiers for types it has no declaration for, so they name no
        // useful class. Testing the lowered text catches "DYN." as well.
        if (!lowered.starts_with("dyn.")) out.emplace(n.typeClass, SensorValue::code(std::move(lowered)));
        if (const auto& declared = report.identity.declaredType)
            out.emplace(n.typeMismatch, SensorValue::boolean(*detected != *declared));
    }
    if (auto code = signatureCode(report.signature.status))
        out.emplace(n.signatureClass, SensorValue::code(std::string(*code)));
    // The inner value may be false, and that is recorded; only an absent answer omits the column.
    if (report.signature.notarized) out.emplace(n.notarized, SensorValue::boolean(*report.signature.notarized));
    // A listing with no entries gives two zeros, while no listing gives neither column. Three
    // entries of which two are executable give 3 and 2.
    if (const auto& entries = report.archiveEntries) {
        std::int64_t executables = 0;
        for (const ArchiveEntry& entry : *entries)
            if (entry.isExecutable) ++executables;
        out.emplace(n.archiveEntries, SensorValue::integer(static_cast<std::int64_t>(entries->size())));
        out.emplace(n.archiveExecutables, SensorValue::integer(executables));
    }
    return out;
}

}  // namespace tarnu
