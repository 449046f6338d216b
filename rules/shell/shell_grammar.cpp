/*
 * Finds device sockets in text and keeps the scans that one analysis shares, so that a repeated
 * text is charged but not scanned again.
 */
#include "rules/shell/shell_grammar.h"

#include "rules/engine/deadline_regex.h"
#include "rules/shell/grammar_text.h"

namespace tarnu::ShellGrammar {

const icu::RegexPattern& deviceSocket() {
    static const CompiledRegex pattern = compileBuiltinRegex(kDeviceSocketPattern, 0, "ShellGrammar.deviceSocket");
    return *pattern;
}

bool findsDeviceSocket(std::string_view text) {
    return text.find("/dev/") != std::string_view::npos && shell_detail::regexFinds(deviceSocket(), text);
}

const ShellScan& Read::scan(std::string_view text, bool honourComments) {
    std::string key(text);
    // The byte 0xFF never occurs in valid UTF-8, so this key cannot equal that of another such
    // text.
    if (!honourComments) key.push_back('\xFF');
    if (auto it = scans_.find(key); it != scans_.end()) {
        // A charge that fails still returns the stored scan.
        if (work && !work->spend(static_cast<std::int64_t>(text.size()), 0)) stopped_ = true;
        if (it->second.projectionLimited) stopped_ = true;
        return it->second;
    }
    ShellScan scanned = ShellScan::scan(text, ShellScan::Options{.budget = work, .honourComments = honourComments});
    if (scanned.projectionLimited) stopped_ = true;
    return scans_.emplace(std::move(key), std::move(scanned)).first->second;
}

}  // namespace tarnu::ShellGrammar
