// Probe operations on what the window shows around a finding: the card of a
// pack finding, the confidential preview image, how far a port reaches and
// how far a recovery playbook has come.
//
//   tarnu-probe evidence card < request.json
//       {"finding": {...}, "ui": [{"component", "field", "labelKey"}],
//        "strings": {"en": {...}, "vi": {...}}, "language": "vi",
//        "countWord": "some"} prints {"items": [...]};
//       {"item": {...}} decodes one item and prints it back.
//   tarnu-probe evidence image --width W --height H --bytes N
//   tarnu-probe exposure address TEXT
//   tarnu-probe exposure external TEXT
//   tarnu-probe exposure reach --bind B --family F [--address-class C]
//       [--global-v6] [--public-v4] [--complete] [--tunnel] [--router-forward]
//       [--firewall STANCE]
//   tarnu-probe playbook fraction --situation S [--done ID,ID...]
//
// Bad input prints {"error": "…"} and exits 1; bad arguments exit 2.
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/json_coding.h"
#include "core/incident/playbook.h"
#include "core/incident/reach_rules.h"
#include "evidence/cards/catalog_card.h"
#include "evidence/preview/native_preview.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// The decoder's message without the JSON library's "[json.exception…] "
// prefix, so the probe prints the coder's own text.
std::string decoderMessage(const nlohmann::json::exception& e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        // "[json.exception.type_error.302] type must be string" becomes "type must be string": the
        // cut ends 2 characters past the bracket, to take the space too. Without a closing "] "
        // the text stays whole.
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// Reads one entry of the request's "ui" list. "component" and "field" are required, "labelKey" may
// be missing. Errors raised here end in the card command's catch blocks and print as {"error":
// ...}.
UIBinding readBinding(const nlohmann::json& json) {
    json_coding::requireObject(json);
    const std::string fieldText = json_coding::readString(json_coding::required(json, "field"));
    auto field = UIBinding::readField(fieldText);
    // The return below dereferences `field`, so this call must not come back.
    if (!field) json_coding::corruptedValue(json, "unknown field " + fieldText);
    return UIBinding{
        .component = UIBinding::readComponent(json_coding::readString(json_coding::required(json, "component"))),
        .field = std::move(*field),
        .labelKey = json_coding::readOptional(json, "labelKey",
                                              [](const nlohmann::json& j) { return json_coding::readString(j); })};
}

// Turns {"vi": {"k": "v"}} into tables["vi"]["k"] == "v". A null pointer means the request had no
// "strings" and gives no tables, while a language with an empty object still gets its own empty
// table.
CatalogStringTables readTables(const nlohmann::json* json) {
    CatalogStringTables tables;
    if (!json) return tables;
    json_coding::requireObject(*json);
    for (auto it = json->begin(); it != json->end(); ++it) {
        json_coding::requireObject(*it);
        CatalogStrings& table = tables[it.key()];
        for (auto entry = it->begin(); entry != it->end(); ++entry)
            table[entry.key()] = json_coding::readString(*entry);
    }
    return tables;
}

// The pack identity handed to the card builder. It is fixed because the request has no key for
// one, so two runs on the same request differ in nothing that comes from here.
EvidenceUse probeUse() {
    return EvidenceUse{.key = PackKey::make(CatalogID::bundled(), PackID::make("probe.cards").value()).value(),
                       .digest = std::string(64, '0'),
                       .subject = std::nullopt,
                       .generation = 0};
}

const Command cardCommand{"evidence", "card", "< request.json", [](Args& args) {
    // This stays outside the try: `UsageError` is a std::exception too, so inside it a leftover
    // argument would be printed as an error with status 1 instead of reaching the usage exit, 2.
    args.done();
    try {
        const nlohmann::json input = readJsonInput();
        json_coding::requireObject(input);
        // "item" wins when the request has both forms; "finding" is then neither required nor
        // read. The decoded item is encoded again, so the output shows what survives the round
        // trip.
        if (const auto* item = json_coding::optional(input, "item")) {
            printOrdered(CatalogItem::fromJson(*item).toJson());
            return 0;
        }
        const PackFinding finding = PackFinding::fromJson(json_coding::required(input, "finding"));
        std::vector<UIBinding> ui;
        if (const auto* list = json_coding::optional(input, "ui")) {
            // The loop below would accept other JSON as well: over an object it visits the member
            // values, over a plain string the string itself. The check turns both into a type
            // error.
            if (!list->is_array()) json_coding::typeMismatch(*list, "array");
            for (const auto& b : *list) ui.push_back(readBinding(b));
        }
        const auto language = json_coding::readOptional(
            input, "language", [](const nlohmann::json& j) { return json_coding::readString(j); });
        const auto countWord = json_coding::readOptional(
            input, "countWord", [](const nlohmann::json& j) { return json_coding::readString(j); });
        // Without "language" the English table is asked for, and without "countWord" the builder
        // gets an empty word.
        const CatalogStrings strings =
            CatalogBuilder::strings(readTables(json_coding::optional(input, "strings")), language.value_or("en"));
        const CatalogCard card = CatalogBuilder::card(finding, ui, strings, probeUse(), countWord.value_or(""));
        // An ordered document keeps the keys in the order `toJson` wrote them; a plain
        // nlohmann::json object would sort them.
        OrderedJson items = OrderedJson::array();
        for (const auto& item : card.items) items.push_back(item.toJson());
        OrderedJson out = OrderedJson::object();
        out["items"] = std::move(items);
        printOrdered(out);
        return 0;
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's exceptions derive from std::exception, so their handler has to come
        // first or the prefix would never be removed.
        return printError(decoderMessage(e));
    } catch (const std::exception& e) {
        return printError(e.what());
    }
}};

// Prints the image's text form, or {"image": null} when no image is made.
const Command imageCommand{"evidence", "image", "--width W --height H --bytes N", [](Args& args) {
    const long long width = parseInteger(args.requiredOption("--width"), "--width");
    const long long height = parseInteger(args.requiredOption("--height"), "--height");
    const long long bytes = parseInteger(args.requiredOption("--bytes"), "--bytes");
    args.done();
    // Checked before the buffer is made, since a negative count cast to size_t would become a huge
    // one. 67108864 bytes pass and 67108865 are refused. Width and height have no such check here;
    // `make` gets them as given and answers with no image when it declines.
    if (bytes < 0 || bytes > 64LL * 1024 * 1024) throw UsageError("--bytes must be 0 to 64 MiB");
    const auto image = NativePreviewImage::make(width, height, std::string(static_cast<std::size_t>(bytes), '\0'));
    nlohmann::json out;
    // The text is asked of the class, not of the image just made, so it does not depend on the
    // sizes given; the image decides only between text and null.
    out["image"] = image ? nlohmann::json(std::string(NativePreviewImage::description())) : nlohmann::json(nullptr);
    printJson(out);
    return 0;
}};

// Whatever class `addressClassOf` gives is printed; odd text is not a usage error here.
const Command addressCommand{"exposure", "address", "TEXT", [](Args& args) {
    const std::string text = args.requiredPositional("TEXT");
    args.done();
    printJson({{"class", std::string(toString(addressClassOf(text)))}});
    return 0;
}};

const Command externalCommand{"exposure", "external", "TEXT", [](Args& args) {
    const std::string text = args.requiredPositional("TEXT");
    args.done();
    // The inner braces form a pair that starts with a string, which the JSON library reads as an
    // object member, not as an array.
    printJson({{"external", std::string(toString(RouterFacts::externalV4Of(text)))}});
    return 0;
}};

const Command reachCommand{
    "exposure", "reach",
    "--bind B --family F [--address-class C] [--global-v6] [--public-v4] [--complete] [--tunnel] "
    "[--router-forward] [--firewall STANCE]",
    [](Args& args) {
        const std::string bindText = args.requiredOption("--bind");
        const std::string familyText = args.requiredOption("--family");
        const auto classText = args.option("--address-class");
        const auto firewallText = args.option("--firewall");
        // Each flag defaults to false when absent. Reading it also removes it from `args`, so all
        // of them must be read before `done()`.
        const InterfaceFacts facts{.hasGlobalV6 = args.flag("--global-v6"),
                                   .hasPublicV4 = args.flag("--public-v4"),
                                   .isComplete = args.flag("--complete")};
        const bool tunnel = args.flag("--tunnel");
        const bool forwards = args.flag("--router-forward");
        args.done();
        const auto bind = parsePortBind(bindText);
        const auto family = parsePortFamily(familyText);
        if (!bind) throw UsageError("unknown bind: " + bindText);
        if (!family) throw UsageError("unknown family: " + familyText);
        // Left empty when the option is missing, which the rules receive as "no class given". Text
        // that is given but unknown is refused instead of being treated as missing.
        std::optional<AddressClass> cls;
        if (classText) {
            cls = parseAddressClass(*classText);
            if (!cls) throw UsageError("unknown address class: " + *classText);
        }
        // A missing --firewall likewise has its own value, notRead, and does not pass for a stance
        // that was read.
        Firewall firewall = Firewall::notRead;
        if (firewallText) {
            const auto parsed = parseFirewall(*firewallText);
            if (!parsed) throw UsageError("unknown firewall stance: " + *firewallText);
            firewall = *parsed;
        }
        const Reach reach = ReachRules::reach(*bind, *family, cls, facts, tunnel, forwards, firewall);
        printJson({{"reach", reach.description()}, {"riskRank", reach.riskRank()}});
        return 0;
    }};

const Command fractionCommand{"playbook", "fraction", "--situation S [--done ID,ID...]", [](Args& args) {
    const std::string situationText = args.requiredOption("--situation");
    const std::string doneText = args.option("--done").value_or("");
    args.done();
    const auto situation = parseIncidentSituation(situationText);
    if (!situation) throw UsageError("unknown situation: " + situationText);
    PlaybookProgress progress;
    std::size_t start = 0;
    // For "a,b" the first turn marks "a" (0 to 1) and moves start to 2, the second finds no comma,
    // marks "b" and breaks. After a trailing comma start equals the size, which `substr` still
    // allows, and an empty ID is passed on. Empty text skips the loop, so nothing is marked.
    while (start <= doneText.size() && !doneText.empty()) {
        const std::size_t comma = doneText.find(',', start);
        const std::size_t end = comma == std::string::npos ? doneText.size() : comma;
        progress.set(std::string_view(doneText).substr(start, end - start), true);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    printJson({{"fraction", progress.fraction(*situation)}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
