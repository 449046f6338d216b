// Probe operations on what the guard host lets a notice offer and what of a
// dismissal it remembers or restores:
//
//   host admit --lane own|external|community:CAT/PACK [--dismissal ACTION] < notice.json
//   host settings-link CHECKID
//   host remember --home H < item.json
//   host restored-dismissals --now T < saved.json
//
// `admit` reads a notice in its JSON form of which only guardID, kind, risk
// and subject are required (id, title, actions, createdAt, facts, ai and
// reviewed get plain defaults) and prints {"actions": [...] or null,
// "hostDismissal": true/false, or null without --dismissal}.
// `remember` reads {"subject": ..., "facts": ...} (either may be missing)
// and prints the subject's place, whether it can be remembered, and the
// rememberable facts. `restored-dismissals` reads a list of saved
// dismissals and prints {"dismissals": [...]} as restored. Instants are
// seconds since 1970, as in the saved host state.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/findings/pack_identity.h"
#include "core/guard-host/action_policy.h"
#include "core/guard-host/remembered_items.h"
#include "core/guard-host/restored_dismissals.h"
#include "core/host/host_state_dates.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;

NoticeLane laneOf(const std::string& text) {
    if (text == "own") return NoticeLane::own();
    if (text == "external") return NoticeLane::external();
    constexpr std::string_view prefix = "community:";
    if (text.starts_with(prefix)) {
        const std::string rest = text.substr(prefix.size());
        const std::size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            auto catalog = CatalogID::make(rest.substr(0, slash));
            auto pack = PackID::make(rest.substr(slash + 1));
            if (catalog && pack)
                if (auto key = PackKey::make(std::move(*catalog), std::move(*pack)))
                    return NoticeLane::community(std::move(*key));
        }
        throw UsageError("--lane community needs a valid CATALOG/PACK");
    }
    throw UsageError("--lane is own, external or community:CATALOG/PACK");
}

// The notice with the fields a test need not give filled in.
GuardNotice lenientNotice(Json json) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a notice is an object", &json);
    const auto fill = [&json](const char* key, Json value) {
        if (!json.contains(key)) json[key] = std::move(value);
    };
    fill("id", "00000000-0000-0000-0000-000000000001");
    fill("title", "");
    fill("actions", Json::array());
    fill("createdAt", 0);
    fill("facts", Json::object());
    fill("ai", Json{{"none", Json::object()}});
    fill("reviewed", false);
    return GuardNotice::fromJson(json, hostStateDateCoding());
}

// Runs `body`, printing a reading error of the input as {"error": ...}.
template <typename Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const nlohmann::json::exception& e) {
        return printError(e.what());
    } catch (const PackIdentityError& e) {
        return printError(e.what());
    }
}

const Command admitCommand{
    "host", "admit", "--lane own|external|community:CAT/PACK [--dismissal ACTION] < notice.json", [](Args& args) {
        const NoticeLane lane = laneOf(args.requiredOption("--lane"));
        std::optional<GuardAction> dismissal;
        if (const auto raw = args.option("--dismissal")) {
            dismissal = parseGuardAction(*raw);
            if (!dismissal) throw UsageError("unknown action " + *raw);
        }
        args.done();
        return guarded([&] {
            const GuardNotice notice = lenientNotice(readJsonInput());
            Json out = Json::object();
            const auto admitted = ActionPolicy::admit(notice, lane);
            if (admitted) {
                out["actions"] = Json::array();
                for (GuardAction a : admitted->actions) out["actions"].push_back(std::string(toString(a)));
            } else {
                out["actions"] = nullptr;
            }
            out["hostDismissal"] = dismissal ? Json(ActionPolicy::isHostDismissal(*dismissal, notice, lane)) : Json();
            printJson(out);
            return 0;
        });
    }};

const Command settingsLinkCommand{"host", "settings-link", "CHECKID", [](Args& args) {
    const std::string raw = args.requiredPositional("CHECKID");
    args.done();
    const auto check = CheckID::make(raw);
    const auto url = check ? SystemSettingPanes::url(*check) : std::nullopt;
    printJson({{"url", url ? Json(*url) : Json()}});
    return 0;
}};

const Command rememberCommand{"host", "remember", "--home H < item.json", [](Args& args) {
    const std::string home = args.requiredOption("--home");
    args.done();
    return guarded([&] {
        const Json input = readJsonInput();
        if (!input.is_object()) throw nlohmann::json::type_error::create(302, "the item is an object", &input);
        OrderedJson out = OrderedJson::object();
        if (const auto it = input.find("subject"); it != input.end()) {
            const NoticeSubject subject = NoticeSubject::fromJson(*it);
            const auto place = RememberedItem::placeOf(subject, home);
            out["place"] = place ? OrderedJson(*place) : OrderedJson();
            out["canBeRemembered"] = canBeRemembered(subject);
        } else {
            out["place"] = nullptr;
            out["canBeRemembered"] = nullptr;
        }
        FindingFacts facts;
        if (const auto it = input.find("facts"); it != input.end())
            facts = FindingFacts::fromJson(*it, hostStateDateCoding());
        out["facts"] = rememberable(facts).toJson(hostStateDateCoding());
        printOrdered(out);
        return 0;
    });
}};

const Command restoredCommand{"host", "restored-dismissals", "--now T < saved.json", [](Args& args) {
    const std::string nowText = args.requiredOption("--now");
    args.done();
    std::optional<Date> now;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(nowText, &used);
        if (used == nowText.size()) now = hostStateDateCoding().date(seconds);
    } catch (const std::exception&) {
    }
    if (!now) throw UsageError("--now is seconds since 1970");
    return guarded([&] {
        const Json input = readJsonInput();
        if (!input.is_array()) throw nlohmann::json::type_error::create(302, "saved dismissals are a list", &input);
        std::vector<HostState::Dismissal> saved;
        saved.reserve(input.size());
        for (const Json& d : input) saved.push_back(HostState::Dismissal::fromJson(d));
        OrderedJson list = OrderedJson::array();
        for (const auto& d : host_records::restoredDismissals(std::move(saved), *now)) list.push_back(d.toJson());
        OrderedJson out = OrderedJson::object();
        out["dismissals"] = std::move(list);
        printOrdered(out);
        return 0;
    });
}};

}  // namespace
}  // namespace tarnu::probe
