/*
 * Builds the fixed list of host tables once, on first use, and derives the rest from it: the
 * lookup by name, the schema text, and the fingerprint as a digest of that text. These are
 * function-local statics, so the first call initialises them in the needed order, even with
 * several threads, and they don't change afterwards. The last part judges query results: it lets a
 * query over one device-wide table pass despite unreadable settings, and otherwise hands over to
 * the query's own verdict.
 */
#include "query/model/host_tables.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <unordered_map>

#include "core/base/sha256.h"
#include "core/foundation/hex_text.h"
#include "core/sensors/sensor_columns.h"

namespace tarnu {

namespace {

// A column as written in the lists below. It has no tier, since the list it stands in decides
// that.
struct Column {
    const char* name;
    SQLType type;
};

constexpr SQLType I = SQLType::integer;
constexpr SQLType T = SQLType::text;

// Turns the two lists into one specification, tagging each column with the tier of its list.
TableSpec table(const char* name, SensorID sensor, std::initializer_list<Column> publicColumns,
                std::initializer_list<Column> consentedColumns) {
    std::vector<ColumnSpec> columns;
    // Public columns go in before consented ones. The order is kept in the specification and so
    // reaches the schema text and the fingerprint.
    for (const Column& c : publicColumns) columns.push_back({SensorColumns::id(c.name), c.type, ColumnTier::public_});
    for (const Column& c : consentedColumns) columns.push_back({SensorColumns::id(c.name), c.type, ColumnTier::consented});
    auto spec = TableSpec::make(name, sensor, std::move(columns));
    // The input is constant, so a failure here is a mistake in the lists below and not a condition
    // to handle. It ends the process at the first use of the tables.
    if (!spec) std::abort();  // a fixed table that breaks the naming rule
    return *std::move(spec);
}

// The order of tables and columns matters: moving, renaming or retyping one, or shifting it to the
// other list, changes the schema text and with it the fingerprint. An empty second list means that
// the table has no consented column; "wallet_focus" is the reverse, with nothing public.
std::vector<TableSpec> build() {
    return {
        table("settled_files", SensorID::fileSettled,
              {{"risk", T}, {"quarantined", I}, {"type_class", T}, {"type_mismatch", I}, {"is_bundle", I},
               {"size_class", T}, {"signature_class", T}, {"notarized", I}, {"archive_entries", I},
               {"archive_executables", I}, {"finding_count", I}, {"incomplete", I}},
              {}),
        table("extensions", SensorID::extensionRecord,
              {{"browser", T}, {"change", T}, {"install_source", T}, {"official_store", I}, {"enabled", I},
               {"unsigned", I}, {"on_disk_only", I}, {"permission_count", I}, {"host_count", I}, {"all_hosts", I},
               {"wallet_official", I}, {"wallet_name_match", T}, {"store", T}, {"wallet_store_known", I},
               {"known_bad", T}, {"takedown", I}, {"version_scoped", I}, {"bad_version", I},
               {"version_changed", I}, {"added_permissions", I}, {"added_other_permissions", I},
               {"added_hosts", I}, {"added_broad_hosts", I}, {"permission_vocabulary", I}},
              {{"extension_id", T}}),
        table("repo_dependencies", SensorID::repoSnapshot,
              {{"risk", T}, {"ecosystem", T}, {"lockfile_present", I}, {"has_install_script", I},
               {"runs_on_open", I}, {"git_hook", I}, {"known_bad_hits", I}, {"finding_count", I},
               {"incomplete", I}},
              {}),
        table("paste_commands", SensorID::pasteCommand,
              {{"concept", T}, {"authenticated", I}},
              {}),
        table("process_launch", SensorID::processLaunch,
              {{"bundle_id_class", T}, {"path_class", T}, {"signature_class", T}, {"launch_time", I},
               {"parent_class", T}},
              {{"bundle_id", T}, {"executable_path", T}}),
        table("launch_agents", SensorID::launchAgents,
              {{"path_class", T}, {"run_at_load", I}, {"keep_alive", I}, {"start_interval", I},
               {"program_signature_class", T}, {"has_url", I}, {"has_pipe_to_interpreter", I}, {"has_base64", I},
               {"has_eval", I}, {"arg_count", I}, {"equality_handle", T}, {"scope", T}, {"path_user_writable", I},
               {"modified_at", I}, {"known_bad", I}, {"interpreter_class", T}, {"script_user_writable", I},
               {"script_path_class", T}, {"has_eval_remote", I}, {"secret_kinds", T}, {"others_readable", I},
               {"label_class", T}, {"vendor_default", T}, {"other_login_accounts", I}, {"label_vendor", T},
               {"vendor_team_match", I}, {"label_lookalike", T}},
              {{"label", T}, {"program_path", T}, {"script_path", T}}),
        table("login_items", SensorID::loginItems,
              {{"item_type", T}, {"enabled", I}, {"signature_class", T}},
              {{"bundle_id", T}, {"path", T}}),
        table("browser_profile", SensorID::browserProfile,
              {{"browser", T}, {"extension_id_class", T}, {"version_class", T}, {"host_app_path_class", T},
               {"policy_key", T}},
              {{"extension_id", T}, {"native_host_path", T}}),
        table("shell_history", SensorID::shellHistory,
              {{"shell", T}, {"command_class", T}, {"hit_count", I}, {"first_seen", I}},
              {}),
        table("quarantine_event", SensorID::quarantineEvent,
              {{"agent_class", T}, {"type_class", T}, {"event_time", I}},
              {{"agent_bundle_id", T}, {"origin_site", T}}),
        table("app_inventory", SensorID::appInventory,
              {{"version_class", T}, {"signature_class", T}, {"notarization_class", T}, {"install_day", I}},
              {{"bundle_id", T}, {"team_id", T}, {"path", T}, {"wallet", I}, {"wallet_class", T},
               {"wallet_pin", T}, {"seal_class", T}, {"asar_class", T}, {"asar_enforced", I}, {"version_drift", T},
               {"team_drift", T}}),
        table("posture_snapshot", SensorID::postureSnapshot,
              {{"gatekeeper", T}, {"sip", T}, {"filevault", T}, {"firewall", T}, {"auto_update", T},
               {"firewall_stealth", T}},
              {}),
        table("sharing_snapshot", SensorID::sharingSnapshot,
              {{"remote_login", T}, {"remote_login_password", T}, {"screen_sharing", T}, {"remote_management", T},
               {"file_sharing", T}, {"remote_apple_events", T}, {"airplay_receiver", T}, {"internet_sharing", T},
               {"printer_sharing", T}},
              {}),
        table("listener", SensorID::listener,
              {{"port_class", T}, {"proto", T}, {"family", T}, {"bind_class", T}, {"signer_class", T},
               {"service_kind", T}, {"owner_kind", T}, {"owner_user", T}, {"path_user_writable", I},
               {"debug_port", I}, {"profile_class", T}, {"parent_class", T}, {"place_class", T}, {"role_kind", T}},
              {{"port", I}, {"path", T}, {"process_name", T}, {"team_id", T}, {"launchd_label", T}}),
        table("indicator_file", SensorID::indicatorFile,
              {{"family", T}, {"scope", T}, {"kind", T}, {"generic", I}, {"hash_match", I}, {"shape_match", I},
               {"confirmed", I}},
              {{"path", T}}),
        table("remote_tool", SensorID::remoteTool,
              {{"tool", T}, {"place", T}, {"parts", T}, {"signer", T}, {"starts_itself", I}, {"auth_wired", I},
               {"running", I}, {"first_seen", I}},
              {}),
        table("launchd_override", SensorID::launchdOverride,
              {{"domain", T}, {"tool", T}, {"disabled", I}},
              {{"label", T}}),
        table("ssh_key", SensorID::sshKey,
              {{"location", T}, {"key_type", T}, {"bits_class", T}, {"has_options", I}, {"forced_command", I},
               {"from_restricted", I}, {"key_handle", T}, {"known_bad", I}, {"first_seen", I}, {"modified_at", I}},
              {{"file_path", T}}),
        table("persistence_item", SensorID::persistenceItem,
              {{"kind", T}, {"signature_class", T}, {"path_user_writable", I}, {"has_url", I},
               {"has_pipe_to_interpreter", I}, {"has_base64", I}, {"has_eval_remote", I}, {"line_count", I},
               {"first_seen", I}, {"modified_at", I}, {"equality_handle", T}, {"has_source", I}, {"path_class", T},
               {"runs_from_temp", I}, {"strips_quarantine", I}, {"backgrounds_hidden", I}, {"runs_osascript", I},
               {"rc_file", T}},
              {{"path", T}, {"label", T}}),
        table("network_config", SensorID::networkConfig,
              {{"kind", T}, {"scope", T}, {"target_class", T}, {"resolver_class", T}, {"domain_class", T},
               {"policy_key", T}, {"forced_extension_count", I}, {"equality_handle", T}, {"first_seen", I}},
              {{"host", T}, {"pac_url", T}, {"extension_id", T}}),
        table("wallet_focus", SensorID::walletFocus,
              {},
              {{"wallet_class", T}, {"remote_tool", T}, {"remote_kind", T}}),
    };
}

}  // namespace

namespace HostTables {

// The vector is const and lives until the program ends, so references and pointers into it stay
// valid for callers to keep.
const std::vector<TableSpec>& all() {
    static const std::vector<TableSpec> tables = build();
    return tables;
}

const TableSpec* named(std::string_view name) {
    // The map holds pointers into the vector of all() and copies no specification. Were two tables
    // to share a name, emplace would keep the earlier one.
    static const auto byName = [] {
        std::unordered_map<std::string_view, const TableSpec*> map;
        for (const TableSpec& spec : all()) map.emplace(spec.name(), &spec);
        return map;
    }();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// Pairs of table and column, because a column name alone isn't enough: "equality_handle" occurs in
// three tables. The set is kept by hand, so a new handle column in build() has to be added here as
// well. It isn't part of the schema text, so a change here leaves the fingerprint as it was.
const std::set<TableColumn>& handles() {
    static const std::set<TableColumn> set{
        {"launch_agents", SensorColumns::id("equality_handle")},
        {"ssh_key", SensorColumns::id("key_handle")},
        {"persistence_item", SensorColumns::id("equality_handle")},
        {"network_config", SensorColumns::id("equality_handle")},
    };
    return set;
}

const std::string& schemaText() {
    static const std::string text = [] {
        std::string out;
        for (const TableSpec& spec : all()) {
            // A non-empty text means that a table came before, so the separator goes between
            // tables and not after the last.
            if (!out.empty()) out += ';';
            out += spec.name();
            out += ':';
            out += toString(spec.sensor());
            out += ':';
            // The commas need a flag of their own, as the text already holds the table's name and
            // sensor when the first column is reached.
            bool first = true;
            for (const ColumnSpec& c : spec.columns()) {
                if (!first) out += ',';
                first = false;
                out += c.id.rawValue();
                out += '/';
                out += toString(c.type);
                out += '/';
                out += toString(c.tier);
            }
        }
        return out;
    }();
    return text;
}

const std::string& fingerprint() {
    // The digest's 32 bytes become 64 hexadecimal characters, computed once from the finished
    // text.
    static const std::string digest = HexText::lowercase(Sha256::of(std::string_view(schemaText())));
    return digest;
}

}  // namespace HostTables

namespace DeviceRowVerdict {

const std::set<std::string>& tables() {
    // These must match the names given in build(). If a table were renamed only there, queries
    // over it would silently fall back to the ordinary verdict.
    static const std::set<std::string> set{"posture_snapshot", "sharing_snapshot"};
    return set;
}

// Looks for reasons against the special pass one after the other, and falls back to the query's
// own verdict when it finds one. For example, no rows and two gaps that are both merely unreadable
// give a pass, while one row with the same gaps goes to spec.verdict.
QueryVerdict verdict(const QueryResult& result, const QuerySpec& spec) {
    // A query that joins a device-wide table with another is judged in the ordinary way, since
    // gaps may then concern the other table.
    if (spec.tables().size() != 1 || !tables().contains(spec.tables().front().name())) return spec.verdict(result);
    // Comes before the pass is considered: with stale data, finding no rows says nothing about the
    // present state. The coverage is handed on with the verdict.
    if (!result.stale.empty()) return QueryVerdict{QueryVerdict::NotChecked{std::nullopt, result.coverage}};
    // Null when the coverage is of another kind; the special pass is then ruled out below.
    const auto* partial = std::get_if<Coverage::Partial>(&result.coverage.value);
    // Gaps are compared as a whole, so one that names a root or a path omission differs from this
    // even if its reason is unreadable too.
    const CoverageGap unreadable{.root = std::nullopt, .reason = CoverageGap::Reason::unreadable, .pathOmission = std::nullopt};
    // An empty list of gaps has to be excluded here, because the loop below would find nothing to
    // object to in it.
    bool passes = !result.notChecked && result.rows.empty() && partial && !partial->gaps.empty();
    if (passes)
        for (const CoverageGap& gap : partial->gaps) passes = passes && gap == unreadable;
    if (passes) {
        const std::string& name = spec.tables().front().name();
        // The projection tells which columns the result held for each table. If the table is
        // missing from it, no column counts as held.
        const auto held = result.projection.find(name);
        // An unreadable setting is tolerated, but a column that was never held is not. If a query
        // asks for "gatekeeper" and "sip" and the projection lists only "gatekeeper", the pass is
        // withdrawn. The column's table needn't be compared, as the query has just one.
        for (const TableColumn& column : spec.columns()) {
            const bool listed = held != result.projection.end() &&
                                std::find(held->second.begin(), held->second.end(), column.column.rawValue()) != held->second.end();
            passes = passes && listed;
        }
    }
    if (passes) return QueryVerdict{QueryVerdict::Pass{}};
    return spec.verdict(result);
}

}  // namespace DeviceRowVerdict

}  // namespace tarnu
