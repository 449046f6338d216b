// Probe operations on the pack store and consent sheets. Every store
// operation opens the store at --root (the installed SQL helper and rule
// compilers; `--deny-digest D` adds a digest to the deny list), runs one
// operation and prints {"log": [...], ...} with the store's log lines; a
// refusal prints {"error": "<description>", "log": [...]} and exits 1.
#include <iostream>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/base/json_nesting.h"
#include "packs/bundled/bundled_packs.h"
#include "packs/consent/consent_sheet.h"
#include "packs/format/file_list.h"
#include "packs/store/pack_store.h"
#include "packs/validator/pack_validator.h"
#include "platform/log.h"
#include "probe.h"
#include "query/session/query_runner.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;

// Reads --key as CATALOG/PACK. A missing slash, a part that is not a valid id and a pair PackKey
// refuses all end in the same UsageError, so the caller gets a valid key or none.
PackKey keyOption(Args& args) {
    const std::string text = args.requiredOption("--key");
    // The first slash divides the text: "a/b/c" gives the catalog "a" and the pack text "b/c",
    // which PackID then has to accept or refuse.
    const auto slash = text.find('/');
    if (slash != std::string::npos) {
        const auto catalog = CatalogID::make(text.substr(0, slash));
        const auto pack = PackID::make(text.substr(slash + 1));
        if (catalog && pack)
            if (auto key = PackKey::make(*catalog, *pack)) return *key;
    }
    throw UsageError("--key takes CATALOG/PACK");
}

// Takes only --root and the --deny-digest options out of the arguments. The rest stay for the
// operation, which has to close the list itself.
std::shared_ptr<PackStore> openStore(Args& args) {
    const std::string root = args.requiredOption("--root");
    PackDenylist::Entries denied;
    while (const auto digest = args.option("--deny-digest")) denied.emplace(PackDenylist::Entry::digest(*digest), "probe");
    // Stays empty when no bundled helper is found, and the store is then opened without one.
    std::optional<std::filesystem::path> helper;
    if (const auto& found = QueryRunner::bundledHelper()) helper = std::filesystem::path(*found);
    return PackStore::open(PackStore::Setup{.root = root,
                                            .sqlHelper = std::move(helper),
                                            .compilers = PackValidator::RuleCompilers::bundled(),
                                            .retryDelays = PackStore::standardRetryDelays(),
                                            .denylist = PackDenylist(std::move(denied)),
                                            .clock = nullptr,
                                            .target = nullptr});
}

// Copies the messages only, in the order the capture holds them. Lines logged after this call are
// not in the answer.
Json logLines(const log::Capture& capture) {
    Json out = Json::array();
    for (const auto& entry : capture.entries()) out.push_back(entry.message);
    return out;
}

// A pack without a record prints as null, so a command can ask for the record after any operation,
// including a removal.
Json recordJson(const std::optional<PackStore::Record>& record) {
    return record ? PackState::toJson(*record) : Json(nullptr);
}

// Names the candidate by key, tier, digest and folder. The install, stage, consent and add
// commands share this form, so the digest can be compared between their answers.
Json candidateJson(const ConsentCandidate& candidate) {
    return {{"key", candidate.key.description()},
            {"tier", std::string(toString(candidate.tier))},
            {"digest", candidate.digest()},
            {"directory", candidate.directory.string()}};
}

// Runs one operation: opens the store, hands it to `body`, prints the answer
// with the log lines.
int storeOperation(Args& args, const std::function<Json(PackStore&, Args&)>& body) {
    // Created before the store is opened, so lines logged while opening are captured. It stands
    // outside the try block because the handler below prints them too.
    log::Capture capture;
    try {
        auto store = openStore(args);
        Json out = body(*store, args);
        // Added after the body has run, so it holds the lines of both the opening and the
        // operation. The body has to return an object, since a key is set on it.
        out["log"] = logLines(capture);
        printJson(out);
        return 0;
    } catch (const PackError& error) {
        // Only a PackError becomes an answer here. A UsageError thrown by an operation's option
        // parsing is not turned into JSON and goes on to the caller.
        printJson({{"error", error.description()}, {"log", logLines(capture)}});
        return 1;
    }
}

// One core version for all the operations, the one the bundled packs are made for. Installing,
// loading and sheet validation are thus judged against the same number.
const SemVer& core() { return BundledPacks::coreVersion(); }

std::string folderArgument(Args& args) { return args.requiredPositional("DIR"); }

const Command listCommand{"store", "list", "--root R [--deny-digest D]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        rest.done();
        Json records = Json::array();
        // The store's calls are asynchronous, and blockingWait holds this thread until each has
        // its result. The unsaved state below comes from a second call made after this one.
        for (const auto& record : blockingWait(store.all())) records.push_back(PackState::toJson(record));
        return Json{{"records", std::move(records)}, {"unsaved", blockingWait(store.unsaved())}};
    });
}};

const Command installCommand{"store", "install", "DIR --key C/P --root R [--cosigned]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const std::string folder = folderArgument(rest);
        const auto key = keyOption(rest);
        const bool coSigned = rest.flag("--cosigned");
        // The arguments are closed before the store is asked to do anything, so a usage mistake is
        // raised before the install starts. The other operations keep this order.
        rest.done();
        const auto candidate =
            blockingWait(store.install(folder, key, core(), coSigned, PackLimits::standard()));
        // The record is fetched by a separate call after the install, so it shows what the store
        // now holds for the key, next to the candidate the install returned.
        return Json{{"candidate", candidateJson(candidate)}, {"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command stageCommand{"store", "stage", "DIR --key C/P --root R [--cosigned]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const std::string folder = folderArgument(rest);
        const auto key = keyOption(rest);
        const bool coSigned = rest.flag("--cosigned");
        rest.done();
        // Takes the same arguments as install and answers in the same form, but calls stage().
        // Comparing the two records shows what each operation did to the pack's state.
        const auto candidate = blockingWait(store.stage(folder, key, core(), coSigned, PackLimits::standard()));
        return Json{{"candidate", candidateJson(candidate)}, {"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command promoteCommand{
    "store", "promote", "--key C/P --root R [--cosigned] [--staged D --running D]", [](Args& args) {
        return storeOperation(args, [](PackStore& store, Args& rest) {
            const auto key = keyOption(rest);
            const bool coSigned = rest.flag("--cosigned");
            const auto staged = rest.option("--staged");
            const auto running = rest.option("--running");
            rest.done();
            Json out = Json::object();
            // Two forms: with both digests the promotion is tied to that staged and that running
            // version, and with neither it takes the key alone. Giving just one is refused before
            // the store changes.
            if (staged || running) {
                if (!staged || !running) throw UsageError("--staged and --running go together");
                // Only the form with digests returns an answer of its own, so "promoted" is
                // missing from the output of the plain form.
                out["promoted"] = blockingWait(
                    store.promote(key, *staged, *running, core(), coSigned, PackLimits::standard()));
            } else {
                blockingWait(store.promote(key, core(), coSigned, PackLimits::standard()));
            }
            // Printed for both forms, so the outcome can be read from the record even where no
            // "promoted" key exists.
            out["record"] = recordJson(blockingWait(store.record(key)));
            return out;
        });
    }};

const Command rollbackCommand{"store", "rollback", "--key C/P --root R [--cosigned]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const auto key = keyOption(rest);
        const bool coSigned = rest.flag("--cosigned");
        rest.done();
        // The version to return to is not an argument: the store picks it from what it holds for
        // the key. The record below shows the choice.
        blockingWait(store.rollback(key, core(), coSigned, PackLimits::standard()));
        return Json{{"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command removeCommand{"store", "remove", "--key C/P --root R", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const auto key = keyOption(rest);
        rest.done();
        blockingWait(store.remove(key));
        // Asked for after the removal. If the store has no record left for the key, this prints
        // null.
        return Json{{"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command consentCommand{"store", "consent", "--key C/P --root R [--staged] [--cosigned]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const auto key = keyOption(rest);
        const bool staged = rest.flag("--staged");
        const bool coSigned = rest.flag("--cosigned");
        rest.done();
        auto candidate = blockingWait(store.loadForConsent(key, staged, core(), coSigned, PackLimits::standard()));
        // Has to be built before the next step, which moves the candidate into the store. Reading
        // its key or digest afterwards would read a moved-from object.
        const Json shown = candidateJson(candidate);
        // Consent is given to the very candidate that was loaded, not to a key looked up a second
        // time, so the digest printed is the one that was consented to.
        blockingWait(store.consent(std::move(candidate)));
        return Json{{"candidate", shown}, {"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command enableCommand{"store", "enable", "--key C/P --root R [--off]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const auto key = keyOption(rest);
        const bool off = rest.flag("--off");
        rest.done();
        // Enabling is the default and --off turns it round: without the flag the store receives
        // true, with it false.
        blockingWait(store.setEnabled(key, !off));
        return Json{{"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command loadCommand{"store", "load", "--key C/P --root R [--cosigned]", [](Args& args) {
    return storeOperation(args, [](PackStore& store, Args& rest) {
        const auto key = keyOption(rest);
        const bool coSigned = rest.flag("--cosigned");
        rest.done();
        // The answer describes what was loaded: the activation with its pack, digest, consent
        // generation and id, then the tier and folder. The record is read after the load, so it
        // includes any change the load made to it.
        const auto loaded = blockingWait(store.load(key, core(), coSigned, PackLimits::standard()));
        return Json{{"activation",
                     {{"pack", loaded.activation.pack.description()},
                      {"digest", loaded.activation.digest},
                      {"consentGeneration", loaded.activation.consentGeneration},
                      {"id", loaded.activation.id.text()}}},
                    {"tier", std::string(toString(loaded.tier))},
                    {"directory", loaded.directory.string()},
                    {"record", recordJson(blockingWait(store.record(key)))}};
    });
}};

const Command addCommand{
    "store", "add", "DIR --key C/P --root R --origin JSON --shown DIGEST [--stage]", [](Args& args) {
        return storeOperation(args, [](PackStore& store, Args& rest) {
            const std::string folder = folderArgument(rest);
            const auto key = keyOption(rest);
            const std::string originText = rest.requiredOption("--origin");
            const std::string shown = rest.requiredOption("--shown");
            const bool staged = rest.flag("--stage");
            rest.done();
            // The depth is tested on the raw text, before the parser builds a tree from it. Text
            // nested deeper than 8 levels is refused as a usage error.
            if (!JsonNesting::within(originText, 8)) throw UsageError("--origin is nested too deeply");
            // Optional because it is filled inside the try block and used after it. Past that
            // block it holds a value, since the handler throws.
            std::optional<PackOrigin> origin;
            try {
                // The handler covers text that is not JSON as well as JSON errors raised while
                // fromJson reads the fields. A PackError would pass through to storeOperation and
                // be printed there.
                origin = PackOrigin::fromJson(Json::parse(originText));
            } catch (const nlohmann::json::exception&) {
                throw UsageError("--origin takes an origin's JSON");
            }
            // Both calls receive the digest given as --shown beside the folder and the origin.
            // --stage only selects which of the two runs, and the answer has the same form either
            // way.
            const auto candidate =
                staged ? blockingWait(store.stageAdded(folder, key, *origin, shown, core(), PackLimits::standard()))
                       : blockingWait(store.installAdded(folder, key, *origin, shown, core(), PackLimits::standard()));
            return Json{{"candidate", candidateJson(candidate)},
                        {"record", recordJson(blockingWait(store.record(key)))}};
        });
    }};

// Turns an absent profile into the word "none", so the sheet and its changes carry a string in
// each case.
std::string tierName(const std::optional<ExecutionProfile>& profile) {
    return profile ? std::string(toString(*profile)) : "none";
}

// Prints the kind for every change and the other details only where the change has them, so the
// set of keys depends on the kind.
Json changeJson(const ConsentSheet::Change& change) {
    Json out{{"kind", std::string(toString(change.kind))}};
    if (change.sensor) out["sensor"] = std::string(toString(*change.sensor));
    if (!change.name.empty()) out["name"] = change.name;
    if (change.maxRisk) out["maxRisk"] = std::string(toString(*change.maxRisk));
    // Decided by the kind and not by whether a value is present: a change to no profile at all is
    // real news and prints as "none". Testing the value instead would drop it.
    if (change.kind == ConsentSheet::Change::Kind::profile) out["profile"] = tierName(change.profile);
    if (change.action) out["action"] = std::string(toString(*change.action));
    return out;
}

Json columnsJson(const std::vector<ConsentSheet::Column>& columns) {
    Json out = Json::array();
    // The tier goes through its JSON form, which has to be a string here. get would throw on
    // another type.
    for (const auto& c : columns) out.push_back({{"name", c.name}, {"tier", columnTierToJson(c.tier).get<std::string>()}});
    return out;
}

// Lays out the whole sheet as one object. The nested lists are built first and then moved in,
// while plain values are read straight from the sheet.
Json sheetJson(const ConsentSheet& sheet) {
    Json sensors = Json::array();
    for (const auto& s : sheet.sensors) sensors.push_back({{"id", std::string(toString(s.id))}, {"columns", columnsJson(s.columns)}});
    Json tables = Json::array();
    for (const auto& t : sheet.tables) {
        Json cadence = Json::array();
        for (const auto& c : t.cadence) {
            // A cadence holds one of two forms, told apart in the output by their key: "onEvent"
            // names a sensor, while "every" gives seconds together with changesOnly.
            if (const auto* e = std::get_if<ConsentSheet::Cadence::OnEvent>(&c.value))
                cadence.push_back({{"onEvent", std::string(toString(e->sensor))}});
            else {
                // Reached when the value is not OnEvent. A third form added to the variant would
                // make this get throw, so it needs its own branch.
                const auto& every = std::get<ConsentSheet::Cadence::Every>(c.value);
                cadence.push_back({{"every", every.seconds}, {"changesOnly", every.changesOnly}});
            }
        }
        tables.push_back({{"name", t.name}, {"columns", columnsJson(t.columns)}, {"cadence", std::move(cadence)}});
    }
    return {{"key", sheet.key.description()},
            {"version", sheet.version.description()},
            {"tier", std::string(toString(sheet.tier))},
            {"profile", tierName(sheet.profile)},
            {"sensors", std::move(sensors)},
            {"tables", std::move(tables)},
            {"patternColumns", columnsJson(sheet.patternColumns)},
            {"readsFileBytes", sheet.readsFileBytes},
            {"ai", sheet.ai},
            {"evidence", sheet.evidence},
            {"maxRisk", std::string(toString(sheet.maxRisk))},
            {"code", sheet.code},
            {"unmapped", sheet.unmapped},
            {"expandedColumns", sheet.expandedColumns()}};
}

// The folder as a candidate: read and proved file by file, then validated
// with its queries and byte rules taken as passed (`--unvalidated`: the
// manifest as decoded, for names the validator would refuse).
ConsentCandidate sheetCandidate(const std::string& folder, const PackKey& key, TrustTier tier, bool validated) {
    VerifiedFiles files = FileList::read(folder, PackLimits::standard());
    // Starts as the manifest and digest just read, with everything else empty. With --unvalidated
    // it stays like this, so a sheet then reflects the manifest alone.
    ValidatedPack pack{.manifest = files.manifest,
                       .digest = files.digest,
                       .contributions = {},
                       .strings = {},
                       .derivedRegex = {},
                       .detector = std::nullopt,
                       .sealed = std::nullopt,
                       .querySQL = {},
                       .baseline = {}};
    // A pack of the bundled catalog is validated as the shipped-pack loader
    // validates it: its native tables are allowed there alone.
    const bool baseline = key.catalog() == CatalogID::bundled();
    // The result of the check replaces the whole pack, including the parts left empty above. A
    // refusal by the validator leaves as a PackError, which the sheet command prints.
    if (validated)
        pack = PackValidator::check(files, core(), PackLimits::standard(), baseline,
                                    PackValidator::QueryCheck::passed(), {});
    return ConsentCandidate{.key = key, .tier = tier, .directory = folder, .pack = std::move(pack)};
}

const Command sheetCommand{
    "pack", "sheet", "DIR [--changes-from OLD] [--key C/P] [--tier T] [--unvalidated]", [](Args& args) {
        // Works on folders alone and opens no store, so it needs no --root. For that reason it has
        // its own log capture and error handling in place of storeOperation.
        const std::string folder = args.requiredPositional("DIR");
        const auto old = args.option("--changes-from");
        std::optional<PackKey> key;
        // keyOption demands the option, so its presence is tested first, in both spellings, "--key
        // C/P" and "--key=C/P". When it is absent the key stays empty and is worked out from the
        // manifest.
        if (args.rest().end() != std::find(args.rest().begin(), args.rest().end(), "--key") ||
            std::any_of(args.rest().begin(), args.rest().end(), [](const std::string& a) { return a.starts_with("--key="); }))
            key = keyOption(args);
        // Without --tier the pack is shown as untrusted. The tier goes into the candidate and so
        // into the sheet, and the same one is used for the old folder.
        const TrustTier tier = parseTrustTier(args.option("--tier").value_or("untrusted"));
        const bool validated = !args.flag("--unvalidated");
        args.done();
        log::Capture capture;
        try {
            // Without --key, a pack of the public catalog; an id reserved to
            // the first party (a shipped pack's) is the bundled catalog's,
            // as the shipped-pack loader keys it.
            const auto keyOf = [&](const std::string& dir) {
                // A given key wins and applies to both folders. Otherwise each folder gets its key
                // from its own manifest, which means the folder is read here and again in
                // sheetCandidate.
                if (key) return *key;
                const auto manifest = FileList::read(dir, PackLimits::standard()).manifest;
                if (auto publicKey = PackKey::make(CatalogID::public_(), manifest.id)) return *publicKey;
                return *PackKey::make(CatalogID::bundled(), manifest.id);
            };
            const auto sheet = ConsentSheet::of(sheetCandidate(folder, keyOf(folder), tier, validated));
            Json out{{"sheet", sheetJson(sheet)}};
            if (old) {
                // The old folder takes the part of the approved version. It is built with the same
                // tier and validation setting as the new one, so neither of these can cause a
                // difference by itself.
                const auto approved = ConsentSheet::of(sheetCandidate(*old, keyOf(*old), tier, validated));
                Json changes = Json::array();
                // Called on the new sheet with the approved one as argument, so the list tells
                // what changed from OLD to DIR. "changes" may be an empty list, but the key is
                // missing without --changes-from.
                for (const auto& change : sheet.changes(approved)) changes.push_back(changeJson(change));
                out["changes"] = std::move(changes);
            }
            // Added last, so it includes lines logged while either folder was read and validated.
            out["log"] = logLines(capture);
            printJson(out);
            return 0;
        } catch (const PackError& error) {
            printJson({{"error", error.description()}, {"log", logLines(capture)}});
            return 1;
        }
    }};

}  // namespace
}  // namespace tarnu::probe
