// Probe operations on the project-file readers: a JSON-with-comments parse
// with its source map, and the editor task readers.
#include <algorithm>
#include <cmath>
#include <string>

#include "probe.h"
#include "rules/project-files/editor_tasks.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::probe {
namespace {

// JSON has no infinities or NaN: those are shown as {"nonFinite": "inf"}.
nlohmann::json valueJson(const JSONValue& value) {
    if (value.isNull()) return nullptr;
    if (const bool* b = value.asBool()) return *b;
    if (const double* d = value.asNumber()) {
        if (std::isfinite(*d)) return *d;
        return {{"nonFinite", std::isnan(*d) ? "nan" : (*d > 0 ? "inf" : "-inf")}};
    }
    if (const std::string* s = value.asString()) return *s;
    if (const JSONValue::Array* a = value.asArray()) {
        nlohmann::json out = nlohmann::json::array();
        for (const JSONValue& element : *a) out.push_back(valueJson(element));
        return out;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.asObject()->members()) out[key] = valueJson(member);
    return out;
}

nlohmann::json rangeJson(const JSONC::ByteRange& range) {
    return nlohmann::json::array({range.start.value, range.end.value});
}

nlohmann::json slotJson(const JSONC::SourceMap::Slot& slot) {
    if (const auto* key = std::get_if<JSONC::SourceMap::Slot::Key>(&slot.value)) return {{"key", key->text}};
    return {{"index", std::get<JSONC::SourceMap::Slot::Index>(slot.value).value}};
}

nlohmann::json mapJson(const JSONC::SourceMap& map) {
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& node : map.nodes) {
        nlohmann::json n = {{"range", rangeJson(node.range)}};
        if (node.slot) n["slot"] = slotJson(*node.slot);
        // Children in the order of their nodes, so the output is stable.
        std::vector<std::pair<std::size_t, const JSONC::SourceMap::Slot*>> ordered;
        for (const auto& [slot, id] : node.children) ordered.emplace_back(id, &slot);
        std::sort(ordered.begin(), ordered.end());
        nlohmann::json children = nlohmann::json::array();
        for (const auto& [id, slot] : ordered) children.push_back({{"slot", slotJson(*slot)}, {"node", id}});
        if (!children.empty()) n["children"] = children;
        nodes.push_back(n);
    }
    nlohmann::json strings = nlohmann::json::array();
    for (const auto& text : map.strings) strings.push_back({{"range", rangeJson(text.range)}, {"decoded", text.decoded}});
    nlohmann::json comments = nlohmann::json::array();
    for (const auto& comment : map.comments) comments.push_back(rangeJson(comment));
    return {{"byteCount", map.byteCount.value}, {"nodes", nodes}, {"strings", strings}, {"comments", comments}};
}

const Command parseCommand{"jsonc", "parse", "[--map] < text", [](Args& args) {
    const bool wantMap = args.flag("--map");
    args.done();
    const std::string text = readInput();
    const JSONC::Parsed parsed = JSONC::parse(text, wantMap);
    const auto top = JSONC::topLevelValue(text);
    nlohmann::json issues = nlohmann::json::array();
    for (const auto& issue : parsed.issues) {
        nlohmann::json i = {{"kind", std::string(JSONC::toString(issue.kind))}, {"path", issue.path}};
        if (issue.count) i["count"] = *issue.count;
        issues.push_back(i);
    }
    nlohmann::json out = {{"isObject", parsed.object.has_value()}, {"issues", issues}, {"malformed", parsed.malformed}};
    if (top) out["value"] = valueJson(*top);
    if (parsed.sourceMap) out["sourceMap"] = mapJson(*parsed.sourceMap);
    printJson(out);
    return 0;
}};

const Command commandsCommand{"jsonc", "commands", "< text", [](Args& args) {
    args.done();
    const auto top = JSONC::topLevelValue(readInput());
    printJson(JSONC::commands(top ? &*top : nullptr));
    return 0;
}};

const Command rootCommand{"tasks", "root", "PATH", [](Args& args) {
    const std::string path = args.requiredPositional("path");
    args.done();
    const auto root = EditorTasks::projectRoot(path);
    printJson(root ? nlohmann::json(*root) : nlohmann::json(nullptr));
    return 0;
}};

// The tasks of a tasks file: for each object in "tasks", its position,
// whether it runs on folder open, and its command lines.
const Command readCommand{"tasks", "read", "< tasks.json", [](Args& args) {
    args.done();
    const JSONC::Parsed parsed = JSONC::parse(readInput(), false);
    nlohmann::json tasks = nlohmann::json::array();
    const JSONValue* list = parsed.object ? parsed.object->find("tasks") : nullptr;
    if (const JSONValue::Array* elements = list ? list->asArray() : nullptr) {
        for (std::size_t k = 0; k < elements->size(); ++k) {
            const JSONObject* task = (*elements)[k].asObject();
            if (task == nullptr) continue;
            nlohmann::json entries = nlohmann::json::array();
            for (const auto& entry : EditorTasks::commands(*task))
                entries.push_back({{"suffix", entry.suffix}, {"line", entry.line}});
            tasks.push_back({{"index", k}, {"runsOnFolderOpen", EditorTasks::runsOnFolderOpen(*task)},
                             {"commands", entries}});
        }
    }
    printJson({{"malformed", parsed.malformed}, {"tasks", tasks}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
