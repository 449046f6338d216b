// The after-checkup steps of `tarnu-probe host scenario`.
#include "tools/tarnu-probe/probe_host_scenario_after.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/findings/finding_kind.h"
#include "core/host/host_state_dates.h"
#include "tools/tarnu-probe/probe.h"

namespace tarnu::probe::scenario {
namespace {

using Json = nlohmann::json;

// The labels of the tags of every guard and subject the script named, so
// that the output does not depend on the host's random tag key.
std::map<std::pair<std::string, std::string>, NoticeSubject>& named() {
    // One map serves the whole process and entries are only added. A guard and subject named by
    // one step therefore keep their label in the state printed by later steps.
    static std::map<std::pair<std::string, std::string>, NoticeSubject> pairs;
    return pairs;
}

// The subject's JSON text is half of the key and later half of the label, so naming the same pair
// again leaves a single entry.
void name(const GuardID& guard, const NoticeSubject& subject) {
    named().insert_or_assign({guard.rawValue, subject.toJson().dump()}, subject);
}

// Parse failures of any standard exception type become a UsageError that carries the step's place
// in the script.
NoticeSubject readSubject(const Json& v, const std::string& where) {
    try {
        return NoticeSubject::fromJson(v);
    } catch (const std::exception& e) {
        throw UsageError(where + ": " + e.what());
    }
}

// The result points into `args`, which must outlive it. The test comes first because indexing a
// const JSON object with a missing key is undefined; it also refuses anything that is not an
// object.
const Json& field(const Json& args, const char* key, const std::string& where) {
    if (!args.contains(key)) throw UsageError(where + ": the step needs \"" + key + "\"");
    return args[key];
}

std::vector<GuardNotice> readNotices(const Json& v, const std::string& where, const ReadNotice& readNotice) {
    if (!v.is_array()) throw UsageError(where + ": a notice list is an array");
    std::vector<GuardNotice> out;
    for (const Json& n : v) out.push_back(readNotice(n));
    return out;
}

std::unordered_set<NoticeSubject> readSubjects(const Json& v, const std::string& where) {
    if (!v.is_array()) throw UsageError(where + ": a subject set is an array");
    std::unordered_set<NoticeSubject> out;
    for (const Json& s : v) out.insert(readSubject(s, where));
    return out;
}

// An absent or null "read" gives no set, while an empty array gives a set with nothing in it. The
// host receives these as two different values.
std::optional<std::unordered_set<NoticeSubject>> readRead(const Json& args, const std::string& where) {
    if (!args.contains("read") || args["read"].is_null()) return std::nullopt;
    return readSubjects(args["read"], where);
}

std::unordered_set<Uuid> readIDs(const Json& v, const std::string& where) {
    if (!v.is_array()) throw UsageError(where + ": an id set is an array");
    std::unordered_set<Uuid> out;
    for (const Json& id : v) {
        // A value that is not a text and a text that is no UUID both end up empty here and share
        // one error.
        const auto parsed = id.is_string() ? Uuid::parse(id.get<std::string>()) : std::nullopt;
        if (!parsed) throw UsageError(where + ": a notice id is a UUID text");
        out.insert(*parsed);
    }
    return out;
}

GuardID readGuardID(const Json& v, const std::string& where) {
    if (!v.is_string()) throw UsageError(where + ": a guard id is a text");
    return GuardID{v.get<std::string>()};
}

std::unordered_set<GuardID> readGuards(const Json& v, const std::string& where) {
    if (!v.is_array()) throw UsageError(where + ": a guard set is an array");
    std::unordered_set<GuardID> out;
    for (const Json& g : v) out.insert(readGuardID(g, where));
    return out;
}

FindingKind readKind(const Json& v, const std::string& where) {
    const auto kind = v.is_string() ? parseFindingKind(v.get<std::string>()) : std::nullopt;
    if (!kind) throw UsageError(where + ": unknown finding kind");
    return *kind;
}

// Serves both the argument check and the run. The tag stays empty because only the host can supply
// it; runAfterStep fills it in before storing.
HostState::Dismissal readDismissal(const Json& args, const std::string& where, Date now) {
    HostState::Dismissal d{.tag = {},
                           .guardID = readGuardID(field(args, "guardID", where), where),
                           .kind = readKind(field(args, "kind", where), where),
                           .risk = RiskLevel::high,
                           .since = now};
    // Read only so that a missing or malformed subject is refused. The dismissal has no use for
    // the value here, as runAfterStep reads the subject itself to find the tag.
    readSubject(field(args, "subject", where), where);
    if (args.contains("kinds")) {
        if (!args["kinds"].is_array()) throw UsageError(where + ": kinds is a list");
        std::vector<FindingKind> kinds;
        for (const Json& k : args["kinds"]) kinds.push_back(readKind(k, where));
        d.kinds = std::move(kinds);
    }
    if (args.contains("risk")) {
        const Json& r = args["risk"];
        // The integer test comes first, so 1.5 or "2" is refused before any conversion, and the
        // range test keeps the cast below within 0 to 3.
        if (!r.is_number_integer() || r.get<int>() < 0 || r.get<int>() > 3) throw UsageError(where + ": risk is 0 to 3");
        d.risk = static_cast<RiskLevel>(r.get<int>());
    }
    for (const char* key : {"stamp", "content"})
        if (args.contains(key) && !args[key].is_string()) throw UsageError(where + ": " + key + " is a text");
    if (args.contains("stamp")) d.stamp = args["stamp"].get<std::string>();
    if (args.contains("content")) d.content = args["content"].get<std::string>();
    if (args.contains("since")) {
        // A value that is not a number and a number the date coding does not accept both lead to
        // the same error.
        const auto since = args["since"].is_number() ? hostStateDateCoding().date(args["since"].get<double>())
                                                     : std::nullopt;
        if (!since) throw UsageError(where + ": since is seconds since 1970");
        d.since = *since;
    }
    return d;
}

void nameAll(const std::vector<GuardNotice>& notices) {
    for (const GuardNotice& n : notices) name(n.guardID, n.subject);
}

// Names every guard with every subject: 2 guards and 3 subjects give 6 pairs. The step gives the
// two sets separately, so any of the pairs may turn up in the host's state.
void nameSubjects(const std::unordered_set<GuardID>& guards, const std::unordered_set<NoticeSubject>& subjects) {
    for (const GuardID& g : guards)
        for (const NoticeSubject& s : subjects) name(g, s);
}

// The checkup bookkeeping with each tag the script can name replaced by
// its label.
Json state(GuardHost& h) {
    // The labels are rebuilt on each call by asking the host for the tag of every pair named so
    // far. This runs inside the host's isolated call, after the step's operation.
    Json out = h.afterCheckup();
    std::map<std::string, std::string> labels;
    for (const auto& [pair, subject] : named()) {
        // Asking for one subject at a time ties the returned tag to its pair. A pair for which the
        // host gives no tag is skipped.
        const auto tags = h.subjectTags(GuardID{pair.first}, {subject});
        if (!tags.empty()) labels[tags.front()] = pair.first + " " + pair.second;
    }
    const auto relabel = [&](const Json& byTag) {
        Json relabelled = Json::object();
        for (const auto& [tag, value] : byTag.items()) {
            const auto label = labels.find(tag);
            // A tag nobody named keeps its first 8 characters behind "other ", so an entry the
            // script did not foresee still shows up instead of vanishing.
            relabelled[label == labels.end() ? "other " + tag.substr(0, 8) : label->second] = value;
        }
        return relabelled;
    };
    out["checkupHeld"] = relabel(out["checkupHeld"]);
    out["dismissed"] = relabel(out["dismissed"]);
    return out;
}

// Sorting makes the printed list independent of the order in which the host returned its entries.
Json sortedTexts(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return Json(std::move(texts));
}

}  // namespace

// A dry run of the step's arguments: everything is parsed and the results are dropped.
// runAfterStep relies on this having passed, as it reads most fields without asking whether they
// exist.
bool isAfterStep(const Json& s, const std::string& where, const ReadNotice& readNotice) {
    const std::string op = s[0].get<std::string>();
    static const std::set<std::string> ops = {"dismissal", "rescope", "reconcile", "retireSuperseded", "listFindings",
                                              "supersede"};
    // A step of another family is turned away before its shape is checked, so it gets false and
    // not an error about its arguments.
    if (!ops.contains(op)) return false;
    if (s.size() != 2 || !s[1].is_object()) throw UsageError(where + ": " + op + " takes one object");
    const Json& args = s[1];
    if (op == "dismissal") {
        readDismissal(args, where, Date{});
    } else if (op == "rescope" || op == "reconcile") {
        readNotices(field(args, "fresh", where), where, readNotice);
        readGuards(field(args, "guards", where), where);
        readSubjects(field(args, "kept", where), where);
        readRead(args, where);
    } else if (op == "retireSuperseded" || op == "listFindings") {
        readNotices(field(args, "fresh", where), where, readNotice);
        readSubjects(field(args, "covered", where), where);
        readGuardID(field(args, "guardID", where), where);
        readIDs(field(args, "eligible", where), where);
        // The two operations share their other fields, so "refreshed" is demanded only where it is
        // used.
        if (op == "listFindings") readIDs(field(args, "refreshed", where), where);
    } else {
        // Only "supersede" is left at this point. An operation added to `ops` without a branch of
        // its own would be checked as this one.
        const Json& root = field(args, "root", where);
        if (!root.is_string() || !FileURL::fromPath(root.get<std::string>(), true))
            throw UsageError(where + ": root is a folder path");
        readNotice(field(args, "successor", where));
        if (!field(args, "rulesCurrent", where).is_boolean()) throw UsageError(where + ": rulesCurrent is true or false");
    }
    return true;
}

// The arguments are parsed here, on the caller's side, and bound by value into `run`, which the
// host then executes in isolation. Nothing in the task refers back to the step, so the step may be
// gone by then.
void runAfterStep(const Json& step, const std::shared_ptr<GuardHost>& host, const std::shared_ptr<Executor>& executor,
                  const ReadNotice& readNotice, std::function<std::int64_t()> ms, std::function<Date()> now) {
    const std::string op = step[0].get<std::string>();
    const Json args = step[1];
    const std::string where = op;
    std::function<Json(GuardHost&)> run;
    if (op == "dismissal") {
        const NoticeSubject subject = readSubject(args["subject"], where);
        // The dismissal is built only when the host runs the step, so a missing "since" takes the
        // time of the run and not of the launch.
        run = [args, subject, where, now](GuardHost& h) {
            HostState::Dismissal d = readDismissal(args, where, now());
            name(d.guardID, subject);
            const auto tags = h.subjectTags(d.guardID, {subject});
            // Without a tag there is nothing to store the dismissal under, so it is dropped; the
            // done line with the state is still printed.
            if (tags.empty()) return Json(nullptr);
            d.tag = tags.front();
            h.storeDismissal(std::move(d));
            return Json(nullptr);
        };
    } else if (op == "rescope" || op == "reconcile") {
        const auto fresh = readNotices(args["fresh"], where, readNotice);
        const auto guards = readGuards(args["guards"], where);
        const auto kept = readSubjects(args["kept"], where);
        const auto read = readRead(args, where);
        // Naming has to come before the operation runs, because the state printed after it can
        // only label pairs already in the map.
        nameAll(fresh);
        nameSubjects(guards, kept);
        if (read) nameSubjects(guards, *read);
        run = [op, fresh, guards, kept, read](GuardHost& h) {
            if (op == "rescope") {
                h.rescopeDismissals(fresh, guards, kept, read);
                return Json(nullptr);
            }
            const CheckupReconciliation out = h.reconcileCheckup(fresh, guards, kept, read);
            std::vector<std::string> projects, refreshed;
            for (const NoticeSubject& s : out.refreshProjects) projects.push_back(s.toJson().dump());
            for (const Uuid& id : out.refreshedIDs) refreshed.push_back(id.text());
            return Json{{"refreshProjects", sortedTexts(projects)}, {"refreshedIDs", sortedTexts(refreshed)}};
        };
    } else if (op == "retireSuperseded" || op == "listFindings") {
        const auto fresh = readNotices(args["fresh"], where, readNotice);
        const auto covered = readSubjects(args["covered"], where);
        const GuardID guardID = readGuardID(args["guardID"], where);
        const auto eligible = readIDs(args["eligible"], where);
        const auto refreshed = op == "listFindings" ? readIDs(args["refreshed"], where) : std::unordered_set<Uuid>{};
        nameAll(fresh);
        nameSubjects({guardID}, covered);
        run = [op, fresh, covered, guardID, eligible, refreshed](GuardHost& h) {
            // The two host calls order their arguments differently: the covered subjects come
            // before the guard id in the first and after it in the second.
            if (op == "retireSuperseded")
                h.retireSuperseded(fresh, covered, guardID, eligible);
            else
                h.listCheckupFindings(fresh, guardID, covered, eligible, refreshed);
            return Json(nullptr);
        };
    } else {
        // The optional is dereferenced without a test because isAfterStep already refused a root
        // that does not parse as a folder path.
        const FileURL root = *FileURL::fromPath(args["root"].get<std::string>(), true);
        const GuardNotice successor = readNotice(args["successor"]);
        const bool rulesCurrent = args["rulesCurrent"].get<bool>();
        name(successor.guardID, successor.subject);
        run = [root, successor, rulesCurrent](GuardHost& h) {
            const RepoSupersession out = h.supersedeRepoNotice(root, successor, rulesCurrent);
            Json ids = Json::array();
            for (const Uuid& id : out.ids) ids.push_back(id.text());
            // Stays null in the output when the host reports no disposition, so the key is present
            // in either case.
            Json disposition = nullptr;
            if (out.disposition)
                disposition = *out.disposition == RepoSupersession::Disposition::replaced ? "replaced" : "dismissedOnly";
            return Json{{"ids", std::move(ids)}, {"disposition", std::move(disposition)}};
        };
    }
    // The operation and the reading of the state share one call on the host, so the printed state
    // is what this operation left behind.
    detach(host->isolated([run = std::move(run), ms, op](GuardHost& h) {
        Json value = run(h);
        // Operations without a result return null, which becomes an object to carry the state. A
        // "rescope" thus prints only "state", a "reconcile" prints "refreshProjects" and
        // "refreshedIDs" beside it.
        if (value.is_null()) value = Json::object();
        value["state"] = state(h);
        printJson({{"t", ms()}, {"done", op}, {"value", std::move(value)}});
    }), executor);
}

}  // namespace tarnu::probe::scenario
