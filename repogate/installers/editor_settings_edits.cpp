// The rules for one settings file in memory: markers, judging a setting,
// where and how it is written, checking an edit, and removing a marked one.
#include <algorithm>

#include "repogate/installers/editor_hardening.h"

namespace tarnu {
namespace {

using Kind = SettingsJSONC::Kind;
using Refusal = EditorHardening::Refusal;
using State = EditorHardening::State;

// The version digit follows this text directly: addedMarker and replacedMarker write "2", and
// findMarker accepts "1" and "2". Changing the text would leave markers already written in
// settings files unfound.
constexpr std::string_view markerStart = "// tarnu:editor-guard v";
constexpr std::string_view undoAdded = "(added by Tarnu; to undo, delete this line and the next)";

std::string key(EditorHardeningLine::Setting s) { return std::string(EditorHardeningLine::key(s)); }
std::string value(EditorHardeningLine::Setting s) { return std::string(EditorHardeningLine::value(s)); }

// The range is half open and counted in bytes. The result views the document's own bytes, so the
// document must outlive it.
std::string_view span(const SettingsJSONC& doc, std::size_t from, std::size_t to) {
    return std::string_view(doc.bytes()).substr(from, to - from);
}

}  // namespace

// The trailing comma is always written, because the line goes in ahead of the existing members.
// guardedProperty later insists on that comma before an added line may be taken out.
std::string EditorHardening::settingLine(Setting s) { return "\"" + key(s) + "\": " + value(s) + ","; }

std::string EditorHardening::addedMarker(Setting s) {
    return std::string(markerStart) + "2 " + key(s) + " " + std::string(undoAdded);
}

// The first copy of the previous value is read back by findMarker, up to the next space; the
// second is for a person. With previous `true` the marker goes on after the key as "was true
// (added by Tarnu; ...".
std::string EditorHardening::replacedMarker(Setting s, std::string_view previous) {
    return std::string(markerStart) + "2 " + key(s) + " was " + std::string(previous) + " " +
           "(added by Tarnu; to undo, delete this line and set the next one back to " + std::string(previous) + ")";
}

// Returns the first line comment that begins with a known marker for this setting. The space
// closing each prefix keeps a key `a.b` from matching a marker for `a.bc`.
std::optional<EditorHardening::Marker> EditorHardening::findMarker(Setting s, const SettingsJSONC& doc) {
    const std::string v2 = std::string(markerStart) + "2 " + key(s) + " ";
    const std::string v1 = std::string(markerStart) + "1 " + key(s) + " ";
    const auto& tokens = doc.tokens();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Kind::lineComment) continue;
        const std::string_view text = doc.tokenBytes(i);
        std::string_view rest;
        if (text.starts_with(v2)) rest = text.substr(v2.size());
        else if (text.starts_with(v1)) rest = text.substr(v1.size());
        else continue;
        Marker marker{i, std::nullopt, false};
        // The recorded value counts only if it is one this setting may replace. Other text sets
        // previousUnknown, so guardedProperty gives nothing and removeMarker never writes that
        // text back as a value.
        if (rest.starts_with("was ")) {
            const std::string_view after = rest.substr(4);
            const std::string candidate(after.substr(0, after.find(' ')));
            if (EditorHardeningLine::replaceable(s).contains(candidate)) marker.previous = candidate;
            else marker.previousUnknown = true;
        }
        return marker;
    }
    return std::nullopt;
}

// Gives the property the marker vouches for, or nothing if the lines no longer look as they were
// written. evaluate, verifyEdit and removeMarker all rely on this one test.
std::optional<SettingsJSONC::Property> EditorHardening::guardedProperty(Setting s, const Marker& marker,
                                                                        const SettingsJSONC& doc) {
    if (marker.previousUnknown) return std::nullopt;
    const auto& tokens = doc.tokens();
    const std::size_t m = marker.token;
    if (!doc.lineStart(m) || m + 1 >= tokens.size() || tokens[m + 1].kind != Kind::lineBreak) return std::nullopt;
    // Token m + 1 is the line break, so the key must be m + 2, or m + 3 when the line is indented.
    // A blank line or comment in between breaks the link.
    std::size_t h = m + 2;
    if (h < tokens.size() && tokens[h].kind == Kind::space) ++h;
    const auto& props = doc.properties();
    const auto it = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.keyToken == h; });
    if (it == props.end()) return std::nullopt;
    const SettingsJSONC::Property& p = *it;
    if (p.key != key(s) || p.valueFirst != p.valueLast || doc.tokenBytes(p.valueFirst) != value(s))
        return std::nullopt;
    // Undoing a replacement rewrites just the value token, so the comma, line end and uniqueness
    // checks below do not matter to it.
    if (marker.previous) return p;
    // Removing an added setting deletes through the line break after its comma, so nothing else
    // may stand there. A comment after the comma, for example, makes the line count as changed.
    if (p.valueFirst + 2 >= tokens.size() || tokens[p.valueFirst + 1].kind != Kind::comma ||
        tokens[p.valueFirst + 2].kind != Kind::lineBreak)
        return std::nullopt;
    // applySetting inserts a line only when no property has the key, so a second one means the
    // file was changed afterwards.
    const auto count = std::count_if(props.begin(), props.end(), [&](const auto& q) { return q.key == key(s); });
    if (count != 1) return std::nullopt;
    return p;
}

// Returns the state with the previous value, if one is known. The marker is looked for before the
// value is compared; otherwise a setting written here would be reported as alreadySet.
std::pair<State, std::optional<std::string>> EditorHardening::evaluate(Setting s, const SettingsFile& file) {
    const std::string path = file.url.string();
    // Asked only where the answer would lead to a write, so a read-only file can still report
    // added, alreadySet or a conflict.
    const auto writableState = [&] {
        return file.writable ? State::of(State::Kind::notAdded) : State::manual(Refusal::notWritable(path));
    };
    if (!file.doc) return {writableState(), std::nullopt};
    const SettingsJSONC& doc = *file.doc;
    if (const auto marker = findMarker(s, doc)) {
        const bool intact = guardedProperty(s, *marker, doc).has_value();
        return {State::of(intact ? State::Kind::added : State::Kind::changedSinceAdded), marker->previous};
    }
    const std::string k = key(s);
    std::vector<const SettingsJSONC::Property*> matches;
    for (const auto& p : doc.properties())
        if (p.key == k) matches.push_back(&p);
    // applySetting changes just the first property with the key, so duplicates are left to the
    // user.
    if (matches.size() >= 2) return {State::manual(Refusal::conflict("duplicate")), std::nullopt};
    if (matches.size() == 1) {
        const auto& p = *matches[0];
        // A value of several tokens has no single text to compare, so a fixed placeholder stands
        // for it, also in the conflict shown.
        const std::string t = p.valueFirst == p.valueLast ? doc.valueText(p.valueFirst) : "{…}";
        if (t == value(s)) return {State::of(State::Kind::alreadySet), std::nullopt};
        if (EditorHardeningLine::replaceable(s).contains(t)) {
            // The marker needs a line of its own above the key, which is possible only when the
            // key's line has a usable start.
            if (!doc.lineStart(p.keyToken)) return {State::manual(Refusal(Refusal::Kind::layout)), t};
            return {writableState(), t};
        }
        return {State::manual(Refusal::conflict(t)), t};
    }
    // A property named like a leading part of the dotted key also conflicts. For `a.b.c`, both `a`
    // and `a.b` do, while `a.bc` does not.
    for (const auto& p : doc.properties())
        if (k.starts_with(p.key + ".")) return {State::manual(Refusal::conflict(p.key)), std::nullopt};
    // A blank document counts as writable although it has no insertion point. applySetting refuses
    // such a document with a layout refusal, so its text has to be produced another way.
    if (insertionOffset(doc) || isBlank(doc)) return {writableState(), std::nullopt};
    return {State::manual(Refusal(Refusal::Kind::layout)), std::nullopt};
}

// Finds the offset just past the line break that ends the opening brace's line, stepping over
// spaces and comments. For "{" and a one-byte line break that is 2; for `{ "a": 1 }` there is
// none.
std::optional<std::size_t> EditorHardening::insertionOffset(const SettingsJSONC& doc) {
    if (!doc.root()) return std::nullopt;
    const auto& tokens = doc.tokens();
    for (std::size_t i = doc.root()->open + 1; i < tokens.size(); ++i) {
        const Kind k = tokens[i].kind;
        if (k == Kind::space || k == Kind::lineComment || k == Kind::blockComment) continue;
        if (k == Kind::lineBreak) return tokens[i].range.end;
        return std::nullopt;
    }
    return std::nullopt;
}

// True for trivia alone, or for a root on one line with only white space, such as `{}`. A brace
// pair split over two lines is not blank here, since insertionOffset already serves it.
bool EditorHardening::isBlank(const SettingsJSONC& doc) {
    if (doc.isAllTrivia()) return true;
    if (!doc.root() || insertionOffset(doc)) return false;
    const auto& tokens = doc.tokens();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i == doc.root()->open || i == doc.root()->close) continue;
        if (tokens[i].kind != Kind::space && tokens[i].kind != Kind::lineBreak) return false;
    }
    return true;
}

std::string EditorHardening::detectIndent(const SettingsJSONC& doc) {
    for (const auto& p : doc.properties()) {
        const auto ls = doc.lineStart(p.keyToken);
        // A key at the very start of its line shows no indentation, so the search goes on to the
        // next property.
        if (!ls || *ls == p.keyToken) continue;
        return std::string(span(doc, doc.tokens()[*ls].range.start, doc.tokens()[p.keyToken].range.start));
    }
    return "    ";
}

std::string EditorHardening::detectNewline(const SettingsJSONC& doc) {
    std::size_t total = 0, crlf = 0;
    for (const auto& t : doc.tokens()) {
        if (t.kind != Kind::lineBreak) continue;
        ++total;
        if (t.range.end - t.range.start == 2) ++crlf;
    }
    // CRLF needs a strict majority: with 2 of 4 breaks, 4 > 4 is false and "\n" is used. A
    // document without breaks gets "\n" too.
    return 2 * crlf > total ? "\r\n" : "\n";
}

std::string EditorHardening::addedBlock(Setting s, std::string_view indent, std::string_view newline) {
    std::string out;
    out.append(indent).append(addedMarker(s)).append(newline);
    out.append(indent).append(settingLine(s)).append(newline);
    return out;
}

// Builds the new text and leaves the document as it was. It does not judge the old value, so
// evaluate must have found the setting writable first; verifyEdit then checks the result.
std::expected<std::string, Refusal> EditorHardening::applySetting(Setting s, const SettingsJSONC& doc) {
    const std::string indent = detectIndent(doc);
    const std::string newline = detectNewline(doc);
    const auto& tokens = doc.tokens();
    const std::string& bytes = doc.bytes();
    for (const auto& p : doc.properties()) {
        if (p.key != key(s)) continue;
        const auto ls = doc.lineStart(p.keyToken);
        if (!ls) return std::unexpected(Refusal(Refusal::Kind::layout));
        const std::string previous = doc.valueText(p.valueFirst);
        const std::size_t lineOffset = tokens[*ls].range.start;
        // The marker copies the key's own indentation, not the detected one, so the two lines stay
        // aligned in unevenly indented files.
        const std::string_view own = span(doc, lineOffset, tokens[p.keyToken].range.start);
        const auto valueRange = tokens[p.valueFirst].range;
        std::string out;
        out.reserve(bytes.size() + 256);
        out.append(bytes, 0, lineOffset);
        out.append(own).append(replacedMarker(s, previous)).append(newline);
        // Everything from the line start up to the value, and everything after it, is copied byte
        // for byte, which keeps comments, spacing and any comma.
        out.append(bytes, lineOffset, valueRange.start - lineOffset);
        out.append(value(s));
        out.append(bytes, valueRange.end);
        return out;
    }
    const auto offset = insertionOffset(doc);
    if (!offset) return std::unexpected(Refusal(Refusal::Kind::layout));
    std::string out = bytes;
    out.insert(*offset, addedBlock(s, indent, newline));
    return out;
}

// Lists each other member as its key and value source text, in file order. Comparing two lists
// therefore also catches reordering and changes of spacing inside a value.
std::vector<std::string> EditorHardening::otherMembers(const SettingsJSONC& doc, std::string_view except) {
    std::vector<std::string> out;
    const auto& tokens = doc.tokens();
    for (const auto& p : doc.properties()) {
        if (p.key == except) continue;
        std::string member(doc.tokenBytes(p.keyToken));
        member.append(span(doc, tokens[p.valueFirst].range.start, tokens[p.valueLast].range.end));
        out.push_back(std::move(member));
    }
    return out;
}

// Parses the edited text afresh and accepts it only if the marker and its property are found
// intact and the other members are unchanged.
std::expected<SettingsJSONC, Refusal> EditorHardening::verifyEdit(Setting s, const SettingsJSONC& before,
                                                                  std::string after) {
    auto doc = SettingsJSONC::make(std::move(after));
    if (!doc) return std::unexpected(Refusal(Refusal::Kind::syntax));
    const auto marker = findMarker(s, *doc);
    if (!marker || !guardedProperty(s, *marker, *doc)) return std::unexpected(Refusal(Refusal::Kind::syntax));
    if (otherMembers(before, key(s)) != otherMembers(*doc, key(s)))
        return std::unexpected(Refusal(Refusal::Kind::syntax));
    return std::move(*doc);
}

// Restores the previous value, deletes both added lines, or, when the property no longer matches,
// deletes the marker alone and leaves the setting to the user.
std::string EditorHardening::removeMarker(Setting s, const Marker& marker, const SettingsJSONC& doc) {
    const auto& tokens = doc.tokens();
    const std::string& bytes = doc.bytes();
    const std::size_t m = marker.token;
    const auto ls = doc.lineStart(m);
    // Without a line start the cut begins at the marker itself, so text before it on the line is
    // kept.
    const std::size_t lineFrom = ls ? tokens[*ls].range.start : tokens[m].range.start;
    const std::size_t lineTo = m + 1 < tokens.size() ? tokens[m + 1].range.end : tokens[m].range.end;
    const auto property = guardedProperty(s, marker, doc);
    std::string out;
    if (property && marker.previous) {
        const auto valueRange = tokens[property->valueFirst].range;
        out.append(bytes, 0, lineFrom);
        out.append(bytes, lineTo, valueRange.start - lineTo);
        out.append(*marker.previous);
        out.append(bytes, valueRange.end);
    } else if (property) {
        // This index is within range because guardedProperty has already found the comma and line
        // break after an added value.
        const std::size_t to = tokens[property->valueFirst + 2].range.end;
        out.append(bytes, 0, lineFrom);
        out.append(bytes, to);
    } else {
        out.append(bytes, 0, lineFrom);
        out.append(bytes, lineTo);
    }
    return out;
}

}  // namespace tarnu
