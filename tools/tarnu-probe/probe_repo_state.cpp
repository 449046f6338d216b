// Probe operations on the guard host's bookkeeping of repository notices.
// Notices are in the notice JSON that `guard notice` reads (dates in seconds
// since 1970); a copy is {"notice": N, "source": S} with S one of "held:own",
// "held:external", "held:community:CATALOG/PACK", "ownLane", "presenter",
// "checkup". Input of the wrong shape exits 2.
//
//   repo-state replaced < {"copies":[…],"successor":N}
//   repo-state retirement < {"steps":[…]}
//   repo-state refresh < {"steps":[…]}
//   repo-state fold < {"waiting":W,"copy":C}
//   repo-state nested < {"inner":N,"outer":O}
//   repo-state same < {"a":N,"b":N}
//   repo-state identity < N
//   repo-state recovery --now T < {"hostCopies":[…],"copies":[…],"provenance":[…]}
//
// A step of `retirement` and `refresh` is an object with "op" and its
// arguments; each prints {"op", "result" (when the operation answers),
// "renewed": the URL texts of the roots whose revision changed}:
//   recordCopy {notice, source}; hostCopies {copies} (the host's rebuild:
//   renewRevisions from the old list, then stored); replaceExternalCopies
//   {copies}; renewRevisions {old, new}; retire {copies}; liveCopies;
//   isExternalCopy {id}; inherited {copy}; forgetProvenance {notices};
//   revision {root} (answers whether it equals the one asked before);
//   call {call} (a run starts: captures, bindings and successes emptied);
//   and for the refresh: begin {call, excluding}; progress {notice};
//   body {id, subject}; resolve {notices, full, excluding}; end.
#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/retention.h"
#include "core/repo-notices/repo_full_display_refresh.h"
#include "core/repo-notices/repo_notice_pending_copy.h"
#include "core/repo-notices/repo_notice_retirement.h"
#include "core/repo-notices/repo_waiting_fold.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using Copy = RepoNoticePendingCopy;
using Source = Copy::Source;
using Json = nlohmann::json;

// One coding serves reading notices, printing copies and converting --now, so all three stay on
// the same time scale; changing it for one alone would make the recency test in `recovery` compare
// unlike dates.
const DateCoding coding = DateCoding::secondsSince1970();

// Marked noreturn so that helpers such as source and uuid may end in a call to it, on a path that
// has no value to return.
[[noreturn]] void bad(const std::string& what) {
    throw UsageError("bad input: " + what);
}

// Returns a reference into the caller's document, which must outlive it. A key whose value is null
// counts as present, so the type check is left to whoever reads the value.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        bad(std::string("missing \"") + key + "\"");
    return object.at(key);
}

const Json& array(const Json& value, const char* what) {
    if (!value.is_array())
        bad(std::string(what) + " is not an array");
    return value;
}

// Every standard exception from the decoder becomes a usage error here, because answering() only
// converts exceptions of the JSON library.
GuardNotice notice(const Json& json) {
    try {
        return GuardNotice::fromJson(json, coding);
    } catch (const std::exception& e) {
        bad(std::string("notice: ") + e.what());
    }
}

// Fixed names are compared whole; a community lane is taken apart after its prefix. Text that
// matches no form, or whose catalog, pack or key is refused, ends at the final bad().
Source source(const Json& json) {
    if (!json.is_string())
        bad("a source is not a string");
    const std::string text = json.get<std::string>();
    if (text == "held:own")
        return Source::held(NoticeLane::own());
    if (text == "held:external")
        return Source::held(NoticeLane::external());
    if (text == "ownLane")
        return Source::ownLane();
    if (text == "presenter")
        return Source::presenter();
    if (text == "checkup")
        return Source::checkup();
    constexpr std::string_view community = "held:community:";
    if (text.starts_with(community)) {
        const std::string rest = text.substr(community.size());
        // The split is at the first slash: "held:community:a/b/c" yields the catalog text "a" and
        // the pack text "b/c". Without a slash the source is refused as unknown.
        const auto slash = rest.find('/');
        if (slash != std::string::npos) {
            const auto catalog = CatalogID::make(rest.substr(0, slash));
            const auto pack = PackID::make(rest.substr(slash + 1));
            if (catalog && pack) {
                if (const auto key = PackKey::make(*catalog, *pack))
                    return Source::held(NoticeLane::community(*key));
            }
        }
    }
    bad("unknown source: " + text);
}

// Counterpart of source(). The tests run from specific to general: a held lane with a community
// key, then own, and external is what remains of the held ones; outside the lanes, what is neither
// checkup nor OwnLane prints as "presenter".
std::string sourceText(const Source& s) {
    if (const NoticeLane* lane = s.heldLane()) {
        if (const PackKey* key = lane->communityKey())
            return "held:community:" + key->description();
        return *lane == NoticeLane::own() ? "held:own" : "held:external";
    }
    if (s.isCheckup())
        return "checkup";
    return std::holds_alternative<Source::OwnLane>(s.value) ? "ownLane" : "presenter";
}

Copy copy(const Json& json) {
    return Copy(notice(member(json, "notice")), source(member(json, "source")));
}

// Keeps the input's order and length, so an index into the result is also an index into the JSON
// array. One bad item refuses the whole list.
std::vector<Copy> copies(const Json& json, const char* what) {
    std::vector<Copy> out;
    for (const Json& item : array(json, what))
        out.push_back(copy(item));
    return out;
}

std::vector<GuardNotice> notices(const Json& json, const char* what) {
    std::vector<GuardNotice> out;
    for (const Json& item : array(json, what))
        out.push_back(notice(item));
    return out;
}

Uuid uuid(const Json& json) {
    if (!json.is_string())
        bad("a UUID is not a string");
    const auto id = Uuid::parse(json.get<std::string>());
    if (!id)
        bad("not a UUID: " + json.get<std::string>());
    return *id;
}

FileURL folderURL(const Json& json) {
    if (!json.is_string())
        bad("a root is not a string");
    const auto url = FileURL::parse(json.get<std::string>());
    if (!url)
        bad("not a file URL: " + json.get<std::string>());
    return *url;
}

// Unlike member(), a missing key is accepted and means an empty set, which makes "excluding"
// optional in steps. A key that is present must hold an array, so null is refused; repeated ids
// collapse into one.
std::unordered_set<Uuid> uuidSet(const Json& object, const char* key) {
    std::unordered_set<Uuid> out;
    if (!object.contains(key))
        return out;
    for (const Json& item : array(object.at(key), key))
        out.insert(uuid(item));
    return out;
}

Json copyJson(const Copy& c) {
    // Dumping and parsing again carries the notice's own JSON over into the Json type used here.
    // Its objects sort their keys, so the key order written by toJson is not kept.
    return {{"notice", Json::parse(c.notice().toJson(coding).dump())},
            {"source", sourceText(c.source())}};
}

Json copiesJson(const std::vector<Copy>& list) {
    Json out = Json::array();
    for (const Copy& c : list)
        out.push_back(copyJson(c));
    return out;
}

Json idsJson(const std::vector<GuardNotice>& list) {
    Json out = Json::array();
    for (const GuardNotice& n : list)
        out.push_back(n.id.text());
    return out;
}

// Wraps a command's work so that an exception of the JSON library, such as a wrong type met while
// reading a value, ends as a usage error. A UsageError thrown inside passes through unchanged.
template <typename Body>
int answering(Body body) {
    try {
        return body();
    } catch (const nlohmann::json::exception& e) {
        throw UsageError(std::string("bad input: ") + e.what());
    }
}

const Command replacedCommand{
    "repo-state", "replaced", R"(< {"copies":[…],"successor":N})", [](Args& args) {
        args.done();
        return answering([] {
            const Json input = readJsonInput();
            const auto list = copies(member(input, "copies"), "copies");
            const GuardNotice successor = notice(member(input, "successor"));
            // The indexes refer to the "copies" array as given, since copies() neither drops nor
            // reorders items.
            printJson({{"replaced", Copy::replacedIndexes(list, successor)}});
            return 0;
        });
    }};

// The step interpreter shared by `retirement` and `refresh`.
class Steps {
  public:
    // Applies one step to the state left by the steps before it, then reports which revisions
    // changed. The same input step can therefore answer differently depending on its place in the
    // list.
    Json run(const Json& step) {
        // An "op" that is not a string becomes "", matches no branch and is refused as an unknown
        // step; a missing "op" is already refused by member().
        const std::string op =
            member(step, "op").is_string() ? member(step, "op").get<std::string>() : "";
        // This must be a copy: the step may change the map in place, and the comparison at the end
        // needs the values from before.
        const auto before = state_.revisions;
        Json out = {{"op", op}};
        if (op == "recordCopy") {
            state_.recordCopy(notice(member(step, "notice")), source(member(step, "source")));
        } else if (op == "hostCopies") {
            auto now = copies(member(step, "copies"), "copies");
            // The stored list serves as the old side of the comparison, so it may be overwritten
            // only after this call. Assigning first would compare the new list with itself.
            state_.renewRevisions(state_.hostCopies, now);
            state_.hostCopies = std::move(now);
        } else if (op == "replaceExternalCopies") {
            state_.replaceExternalCopies(copies(member(step, "copies"), "copies"));
        } else if (op == "renewRevisions") {
            state_.renewRevisions(copies(member(step, "old"), "old"),
                                  copies(member(step, "new"), "new"));
        } else if (op == "retire") {
            state_.retire(copies(member(step, "copies"), "copies"));
            // The answer is read from the state after the call, in the order in which the state
            // holds the retired notices.
            out["result"] = idsJson(state_.retired);
        } else if (op == "liveCopies") {
            out["result"] = copiesJson(state_.liveCopies());
        } else if (op == "isExternalCopy") {
            out["result"] = state_.isExternalCopy(uuid(member(step, "id")));
        } else if (op == "inherited") {
            out["result"] = state_.isInheritedCheckupCopy(copy(member(step, "copy")));
        } else if (op == "forgetProvenance") {
            state_.forgetProvenance(notices(member(step, "notices"), "notices"));
        } else if (op == "revision") {
            const FileURL root = folderURL(member(step, "root"));
            const Uuid revision = state_.revision(root);
            const auto asked = asked_.find(root);
            // Compares with the latest earlier question about this root, not with the first. If
            // the revisions met are r1, r1, r2, r2, the answers are false, true, false, true; a
            // root asked for the first time answers false.
            out["result"] = asked != asked_.end() && asked->second == revision;
            asked_.insert_or_assign(root, revision);
        } else if (op == "call") {
            // Starts a run by emptying what belongs to a single call. Host copies, revisions and
            // the refresh object are left as they are, so they carry over from earlier calls.
            state_.call = uuid(member(step, "call"));
            state_.captures.clear();
            state_.bindings.clear();
            state_.successes.clear();
        } else if (op == "begin") {
            // The state is switched to the new call and emptied before the refresh is built,
            // because the constructor is handed that state and would otherwise be given the
            // previous call's captures, bindings and successes.
            const Uuid call = uuid(member(step, "call"));
            state_.call = call;
            state_.captures.clear();
            state_.bindings.clear();
            state_.successes.clear();
            refresh_ = RepoFullDisplayRefresh(call, state_, uuidSet(step, "excluding"));
        } else if (op == "progress") {
            // Works on whatever refresh is current: the one from the last `begin`, or a
            // default-constructed one if none was begun or the last was ended.
            refresh_.recordProgress(notice(member(step, "notice")), state_);
        } else if (op == "body") {
            // Built in a lambda so that the subject can be initialised directly while decoding
            // errors still become usage errors; the catch needs no return value because bad()
            // never returns.
            NoticeSubject subject = [&] {
                try {
                    return NoticeSubject::fromJson(member(step, "subject"));
                } catch (const std::exception& e) {
                    bad(std::string("subject: ") + e.what());
                }
            }();
            out["result"] = refresh_.refreshBody(uuid(member(step, "id")), subject, state_);
        } else if (op == "resolve") {
            // Checked by hand so that the message names the field; get<bool>() on another type
            // would throw the library's more general error.
            const Json& full = member(step, "full");
            if (!full.is_boolean())
                bad("\"full\" is not a Boolean");
            out["result"] =
                resolution(refresh_.resolve(notices(member(step, "notices"), "notices"),
                                            full.get<bool>(), state_, uuidSet(step, "excluding")));
        } else if (op == "end") {
            // Only the refresh is reset. The retirement state stays, so later steps still see the
            // revisions and copies that the refresh left behind.
            refresh_ = RepoFullDisplayRefresh();
        } else {
            // Stops the whole run, not just this step: the answers of earlier steps are lost with
            // it, since runSteps prints once at the end.
            bad("unknown step: " + op);
        }
        // A root counts as renewed when it is new or its revision differs. With a=1, b=2 before
        // and a=1, b=3, c=4 after, the result is b and c. A root that vanished from the map is not
        // reported.
        std::vector<std::string> renewed;
        for (const auto& [root, revision] : state_.revisions) {
            const auto old = before.find(root);
            if (old == before.end() || !(old->second == revision))
                renewed.push_back(root.text());
        }
        // Sorted by text so that the output does not depend on the map's iteration order.
        std::sort(renewed.begin(), renewed.end());
        out["renewed"] = renewed;
        return out;
    }

  private:
    // Subjects and highs are sorted to make the output stable, whatever order their containers
    // iterate in. Replacements keep the order of the resolution.
    static Json resolution(const RepoFullDisplayRefresh::Resolution& r) {
        std::vector<std::string> subjects;
        for (const NoticeSubject& s : r.subjects)
            subjects.push_back(s.toJson().dump());
        std::sort(subjects.begin(), subjects.end());
        Json subjectsJson = Json::array();
        for (const std::string& s : subjects)
            subjectsJson.push_back(Json::parse(s));
        Json replacements = Json::array();
        for (const auto& replacement : r.replacements) {
            replacements.push_back({{"predecessors", idsJson(replacement.predecessors)},
                                    {"successor", replacement.successor.id.text()}});
        }
        std::vector<std::string> highs;
        for (const GuardNotice& n : r.highs)
            highs.push_back(n.id.text());
        std::sort(highs.begin(), highs.end());
        return {{"subjects", subjectsJson}, {"replacements", replacements}, {"highs", highs}};
    }

    // Shared by all steps of one run and handed to each refresh operation; nothing here resets it
    // as a whole.
    RepoNoticeRetirementState state_;
    // Default-constructed until the first `begin` and again after `end`.
    RepoFullDisplayRefresh refresh_;
    // The revision last seen by a `revision` step for each root. Neither `call`, `begin` nor `end`
    // clears it, so a comparison can span several calls.
    std::unordered_map<FileURL, Uuid> asked_;
};

// Runs the steps in array order on one fresh interpreter and prints after the last, so a refused
// step leaves no partial output. An empty array prints an empty "steps" list.
int runSteps(Args& args) {
    args.done();
    return answering([] {
        const Json input = readJsonInput();
        Steps steps;
        Json out = Json::array();
        for (const Json& step : array(member(input, "steps"), "steps"))
            out.push_back(steps.run(step));
        printJson({{"steps", out}});
        return 0;
    });
}

// Both commands use the same interpreter, so each of them accepts every step name.
const Command retirementCommand{"repo-state", "retirement", R"(< {"steps":[…]})", runSteps};
const Command refreshCommand{"repo-state", "refresh", R"(< {"steps":[…]})", runSteps};

const Command foldCommand{
    "repo-state", "fold", R"(< {"waiting":W,"copy":C})", [](Args& args) {
        args.done();
        return answering([] {
            const Json input = readJsonInput();
            const auto fold = RepoWaitingFold::of(notice(member(input, "waiting")),
                                                  notice(member(input, "copy")));
            // Null stays in place when the two notices do not fold; otherwise a fold that is not
            // equal to replace() prints as "absorb".
            Json out = {{"fold", nullptr}};
            if (fold)
                out["fold"] = *fold == RepoWaitingFold::replace() ? "replace" : "absorb";
            printJson(out);
            return 0;
        });
    }};

const Command nestedCommand{
    "repo-state", "nested", R"(< {"inner":N,"outer":O})", [](Args& args) {
        args.done();
        return answering([] {
            const Json input = readJsonInput();
            printJson({{"nested", RepoWaitingFold::listsNested(notice(member(input, "inner")),
                                                               notice(member(input, "outer")))}});
            return 0;
        });
    }};

const Command sameCommand{
    "repo-state", "same", R"(< {"a":N,"b":N})", [](Args& args) {
        args.done();
        return answering([] {
            const Json input = readJsonInput();
            printJson({{"same", RepoWaitingFold::sameFindings(notice(member(input, "a")),
                                                              notice(member(input, "b")))}});
            return 0;
        });
    }};

const Command identityCommand{
    "repo-state", "identity", "< notice.json", [](Args& args) {
        args.done();
        return answering([] {
            // The whole of standard input is the notice itself here, with no object around it.
            printOrdered(RepoWaitingFold::identity(notice(readJsonInput())).toJson());
            return 0;
        });
    }};

const Command recoveryCommand{
    "repo-state", "recovery", R"(--now T < {"hostCopies":[…],"copies":[…],"provenance":[…]})",
    [](Args& args) {
        const std::string nowText = args.requiredOption("--now");
        args.done();
        // Converted with the same coding as the notices' dates. This happens before standard input
        // is read, so a bad time is refused first.
        const auto now = coding.date(static_cast<double>(parseInteger(nowText, "--now")));
        if (!now)
            throw UsageError("--now is out of range");
        return answering([&] {
            const Json input = readJsonInput();
            RepoNoticeRetirementState state;
            // Only "hostCopies" is required; "provenance" and "copies" may be left out and then
            // count as empty.
            state.hostCopies = copies(member(input, "hostCopies"), "hostCopies");
            if (input.contains("provenance")) {
                // Provenance has to be recorded before the loop over the host copies, because the
                // recency test is asked of this same state.
                for (const Copy& c : copies(input.at("provenance"), "provenance"))
                    state.recordCopy(c.notice(), c.source());
            }
            std::vector<Copy> candidates;
            if (input.contains("copies"))
                candidates = copies(input.at("copies"), "copies");
            // Positions in "hostCopies", not ids: if the second and fourth copies pass, this
            // prints 1 and 3.
            std::vector<std::size_t> recent;
            for (std::size_t i = 0; i < state.hostCopies.size(); ++i) {
                if (state.isRecentFullDisplayCopy(state.hostCopies[i], *now, SevenDays::length)) {
                    recent.push_back(i);
                    // Recent host copies join the copies given in the input, so the recovery roots
                    // are worked out from both. A copy present in both lists is simply a candidate
                    // twice.
                    candidates.push_back(state.hostCopies[i]);
                }
            }
            std::vector<std::string> roots;
            for (const FileURL& root : RepoNoticeRetirementState::recoveryRoots(candidates))
                roots.push_back(root.text());
            printJson({{"recent", recent}, {"roots", roots}});
            return 0;
        });
    }};

}  // namespace
}  // namespace tarnu::probe
