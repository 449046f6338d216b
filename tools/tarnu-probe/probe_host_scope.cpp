// Probe operations on what a checkup may touch and in which order it visits
// the guards: the checkup folder scope of a home with approved locations,
// and the guard order of one checkup run.
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/guard-notices/checkup_read_summary.h"
#include "core/guard/checkup_folder_scope.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;

// The comma-separated items of a list argument; an empty text is no item.
std::vector<std::string> items(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Ends when start passes the size; a last item without a comma is cut at the end of the text.
    // For "a,,b" the rounds give "a", then nothing because the comma is at start itself, then "b",
    // and start becomes 5, beyond the size of 4.
    while (start <= text.size() && !text.empty()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Gives -1 for a character that is not a hex digit, which the caller uses to tell a real escape
// from a plain percent sign.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A path as given, or the decoded path of a "file://" URL: every "%XX"
// becomes its byte, so "%00" puts a NUL byte into the path.
std::string pathArgument(const std::string& given) {
    static constexpr std::string_view scheme = "file://";
    if (!given.starts_with(scheme)) return given;
    std::string out;
    for (std::size_t i = scheme.size(); i < given.size(); ++i) {
        if (given[i] == '%' && i + 2 < given.size() && hexDigit(given[i + 1]) >= 0 && hexDigit(given[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(given[i + 1]) * 16 + hexDigit(given[i + 2]));
            // Skips the two digits, and the loop's own step skips the percent sign. Decoded bytes
            // are not looked at again, so "%2541" gives "%41" and not "A".
            i += 2;
        } else {
            out += given[i];
        }
    }
    return out;
}

Json labelJson(const std::optional<CheckupLocationLabel>& label) {
    return label ? Json(std::string(toString(*label))) : Json(nullptr);
}

Json admittedJson(const std::optional<FileURL>& url) {
    return {{"admitted", {{"url", url ? Json(url->text()) : Json(nullptr)}}}};
}

Json omittedJson(const std::optional<CheckupLocationLabel>& label) {
    Json body = Json::object();
    // Without a label the key is left out and the body stays an empty object, while admittedJson
    // prints a null for a missing URL.
    if (label) body["label"] = std::string(toString(*label));
    return {{"omitted", body}};
}

Json itemJson(const CheckupFolderScope::Item& item) {
    switch (item.kind) {
        case CheckupFolderScope::Item::Kind::admitted: return admittedJson(item.fileURL());
        case CheckupFolderScope::Item::Kind::omitted: return omittedJson(item.label);
        // Leaves the switch for the shared return below, which also gives the function a result
        // after the switch.
        case CheckupFolderScope::Item::Kind::absent: break;
    }
    return {{"absent", Json::object()}};
}

// A missing option and an empty list both approve nothing. Repeated labels collapse in the set,
// and one unknown label refuses the whole list.
std::set<CheckupLocationLabel> approvedLabels(const std::optional<std::string>& list) {
    std::set<CheckupLocationLabel> out;
    if (!list) return out;
    for (const std::string& raw : items(*list)) {
        const auto label = parseCheckupLocationLabel(raw);
        if (!label) throw UsageError("unknown location label " + raw);
        out.insert(*label);
    }
    return out;
}

const Command folderScopeCommand{
    "host", "folder-scope",
    "--home H [--approve L,...] item|directory|watched|root PATH [--directory]  "
    "(PATH may be a file:// URL, decoded byte for byte, so %00 is a NUL byte)",
    [](Args& args) {
        const std::string home = pathArgument(args.requiredOption("--home"));
        const auto approved = approvedLabels(args.option("--approve"));
        // Has an effect only for the item operation; the others accept the flag and do not use it.
        const bool directory = args.flag("--directory");
        const std::string operation = args.requiredPositional("operation");
        const std::string path = pathArgument(args.requiredPositional("path"));
        // Comes after the last argument has been taken and before the scope is built, so the
        // argument check is finished before any question is answered.
        args.done();
        const CheckupFolderScope scope(home, approved);
        if (operation == "item") {
            printJson({{"answer", itemJson(scope.item(path, directory))}});
        } else if (operation == "directory") {
            const auto answer = scope.directory(path);
            // This answer is printed in two shapes only: whatever kind is not admitted is shown as
            // omitted, with its label if it has one.
            printJson({{"answer", answer.kind == CheckupFolderScope::Directory::Kind::admitted
                                      ? admittedJson(answer.fileURL())
                                      : omittedJson(answer.label)}});
        } else if (operation == "watched") {
            const auto observation = scope.watchedObservation(path);
            // absentFrom is printed beside the item, and is null when the observation names no
            // location.
            printJson({{"answer", itemJson(observation.item)}, {"absentFrom", labelJson(observation.absentFrom)}});
        } else if (operation == "root") {
            printJson({{"answer", labelJson(scope.root(path))}});
        } else {
            throw UsageError("unknown operation " + operation);
        }
        return 0;
    }};

// Keeps the order and the repeats of the given text, which matters for the candidates and the
// order list. A missing option gives an empty list, the same as an empty text.
std::vector<GuardID> guardList(const std::optional<std::string>& text) {
    std::vector<GuardID> out;
    if (text)
        for (std::string& raw : items(*text)) out.push_back(GuardID{std::move(raw)});
    return out;
}

// For arguments where only membership counts: order and repeats are lost.
std::unordered_set<GuardID> guardSet(const std::optional<std::string>& text) {
    const auto list = guardList(text);
    return {list.begin(), list.end()};
}

const Command checkupOrderCommand{
    "host", "checkup-order",
    "--candidates IDS --eligible IDS --order IDS --only IDS|--first-run IDS|--all  (IDS: comma-separated)",
    [](Args& args) {
        const auto candidates = guardList(args.option("--candidates"));
        const auto eligible = guardSet(args.option("--eligible"));
        const auto order = guardList(args.option("--order"));
        const auto only = args.option("--only");
        const auto firstRun = args.option("--first-run");
        const bool all = args.flag("--all");
        args.done();
        // Counts the modes that were given, and exactly one must be. "--only a --all" makes 2 and
        // no mode makes 0, and both are refused. An option with an empty text still counts as
        // given, so --only can select an empty set.
        if (int(only.has_value()) + int(firstRun.has_value()) + int(all) != 1)
            throw UsageError("give one of --only, --first-run and --all");
        // The check above is what lets the last case stand for --all: if neither option has a
        // value, the flag must be set.
        const CheckupSelection selection = only       ? CheckupSelection::only(guardSet(only))
                                           : firstRun ? CheckupSelection::firstRun(guardSet(firstRun))
                                                      : CheckupSelection::all();
        Json ids = Json::array();
        for (const GuardID& id : orderedCheckupIDs(candidates, eligible, order, selection)) ids.push_back(id.rawValue);
        printJson({{"order", ids}});
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
