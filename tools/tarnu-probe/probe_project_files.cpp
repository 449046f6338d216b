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

// A label longer than this is printed cut (to whole UTF-8 sequences), and
// its issue says so: labels are shared between issues, so printing every
// path in full could take the input's size times the number of issues.
constexpr std::size_t kPrintedLabelBytes = 64;

// The value tree, streamed: it is as large as the input. Stored containers
// nest at most 64 deep, so the recursion is bounded. JSON has no infinities
// or NaN: those are shown as {"nonFinite": "inf"}.
void writeValue(JsonStream& out, const JSONValue& value) {
    if (const double* d = value.asNumber()) {
        if (std::isfinite(*d)) out.value(*d);
        else out.value({{"nonFinite", std::isnan(*d) ? "nan" : (*d > 0 ? "inf" : "-inf")}});
    } else if (const std::string* s = value.asString()) {
        out.string(*s);
    } else if (const JSONValue::Array* a = value.asArray()) {
        out.beginArray();
        for (const JSONValue& element : *a) writeValue(out, element);
        out.endArray();
    } else if (const JSONObject* o = value.asObject()) {
        // Members iterate in the byte order of their keys, as the stream
        // wants them.
        out.beginObject();
        for (const auto& [key, member] : o->members()) {
            out.key(key);
            writeValue(out, member);
        }
        out.endObject();
    } else if (const bool* b = value.asBool()) {
        out.value(*b);
    } else {
        out.value(nullptr);
    }
}

std::string printedLabel(const std::string& label, bool& cut) {
    if (label.size() <= kPrintedLabelBytes) return label;
    cut = true;
    std::size_t end = kPrintedLabelBytes;
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    return label.substr(0, end);
}

void writeIssue(JsonStream& out, const JSONC::Issue& issue) {
    bool cut = false;
    nlohmann::json path = nlohmann::json::array();
    for (const std::string& label : issue.path) path.push_back(printedLabel(label, cut));
    nlohmann::json i = {{"kind", std::string(JSONC::toString(issue.kind))}, {"path", std::move(path)}};
    if (issue.count) i["count"] = *issue.count;
    if (cut) i["cut"] = true;
    out.value(i);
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
    JSONC::Parsed parsed = JSONC::parse(text, wantMap);
    const bool isObject = parsed.object.has_value();
    parsed.object.reset();  // the tree is read again, whatever its kind
    JsonStream out;
    out.beginObject();
    out.member("isObject", isObject);
    out.key("issues");
    out.beginArray();
    for (const auto& issue : parsed.issues) writeIssue(out, issue);
    out.endArray();
    out.member("malformed", parsed.malformed);
    if (parsed.sourceMap) out.member("sourceMap", mapJson(*parsed.sourceMap));
    parsed = {};
    if (const auto top = JSONC::topLevelValue(text)) {
        out.key("value");
        writeValue(out, *top);
    }
    out.endObject();
    out.finish();
    return 0;
}};

const Command commandsCommand{"jsonc", "commands", "< text", [](Args& args) {
    args.done();
    const auto top = JSONC::topLevelValue(readInput());
    JsonStream out;
    out.beginArray();
    for (const std::string& command : JSONC::commands(top ? &*top : nullptr)) out.string(command);
    out.endArray();
    out.finish();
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
    JsonStream out;
    out.beginObject();
    out.member("malformed", parsed.malformed);
    out.key("tasks");
    out.beginArray();
    const JSONValue* list = parsed.object ? parsed.object->find("tasks") : nullptr;
    if (const JSONValue::Array* elements = list ? list->asArray() : nullptr) {
        for (std::size_t k = 0; k < elements->size(); ++k) {
            const JSONObject* task = (*elements)[k].asObject();
            if (task == nullptr) continue;
            nlohmann::json entries = nlohmann::json::array();
            for (const auto& entry : EditorTasks::commands(*task))
                entries.push_back({{"suffix", entry.suffix}, {"line", entry.line}});
            out.value({{"index", k}, {"runsOnFolderOpen", EditorTasks::runsOnFolderOpen(*task)},
                       {"commands", entries}});
        }
    }
    out.endArray();
    out.endObject();
    out.finish();
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
