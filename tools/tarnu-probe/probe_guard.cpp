// Probe operations on the guard model: notices, subjects, handled choices
// and guard settings read back from JSON as the guard host reads them, and
// the order and pack keys of guard ids.
//
//   guard notice [--saved] [--reference-dates] < notice.json
//   guard subject < subject.json
//   guard handled [--reference-dates] < choice.json
//   guard settings [--later] < value   (the bytes of one stored settings value)
//   guard ordered ID...
//   guard pack-key ID
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/base/json_nesting.h"
#include "core/foundation/ordered_document.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/handled_choice.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_settings.h"
#include "platform/defaults.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

DateCoding dates(Args& args) {
    return args.flag("--reference-dates") ? DateCoding::standard() : DateCoding::secondsSince1970();
}

template <typename Run>
int guarded(Run run) {
    try {
        return run();
    } catch (const nlohmann::json::exception& e) {
        return printError(e.what());
    }
}

const Command noticeCommand{"guard", "notice", "[--saved] [--reference-dates] < notice.json", [](Args& args) {
    const bool saved = args.flag("--saved");
    const DateCoding coding = dates(args);
    args.done();
    return guarded([&] {
        const GuardNotice notice = GuardNotice::fromJson(readJsonInput(), coding);
        printOrdered((saved ? notice.savedCopy() : notice).toJson(coding));
        return 0;
    });
}};

const Command subjectCommand{"guard", "subject", "< subject.json", [](Args& args) {
    args.done();
    return guarded([&] {
        printOrdered(NoticeSubject::fromJson(readJsonInput()).toJson());
        return 0;
    });
}};

const Command handledCommand{"guard", "handled", "[--reference-dates] < choice.json", [](Args& args) {
    const DateCoding coding = dates(args);
    args.done();
    return guarded([&] {
        const HandledChoice choice = HandledChoice::fromJson(readJsonInput(), coding);
        OrderedJson out = choice.toJson(coding);
        out["id"] = choice.id();
        printOrdered(out);
        return 0;
    });
}};

// The bytes on standard input as the value of one settings key, loaded the
// way the guard host loads its settings.
const Command settingsCommand{"guard", "settings", "[--later] < value", [](Args& args) {
    const bool later = args.flag("--later");
    args.done();
    MemoryUserDefaults defaults;
    defaults.setData(later ? UserDefaultsGuardSettingsStore::laterKey : UserDefaultsGuardSettingsStore::key,
                     readInput());
    UserDefaultsGuardSettingsStore store(defaults);
    printOrdered(store.load().toJson());
    return 0;
}};

const Command orderedCommand{"guard", "ordered", "ID...", [](Args& args) {
    std::vector<GuardID> ids;
    while (auto id = args.positional()) ids.push_back(GuardID{*id});
    OrderedJson out = OrderedJson::array();
    for (const GuardID& id : GuardID::ordered(ids)) out.push_back(id.toJson());
    printOrdered(out);
    return 0;
}};

const Command packKeyCommand{"guard", "pack-key", "ID", [](Args& args) {
    const GuardID id{args.requiredPositional("guard id")};
    args.done();
    const auto key = id.packKey();
    printOrdered(key ? key->toJson() : OrderedJson(nullptr));
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
