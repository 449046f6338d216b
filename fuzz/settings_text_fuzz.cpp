// The settings text readers the settings rules and lockfile readers share,
// and the agent instruction readers (code spans, comments, commands).
#include <unicode/unistr.h>

#include "fuzz/fuzz_input.h"
#include "repo/settings/agent_rules.h"
#include "repo/settings/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    using namespace tarnu::TriggerRules;
    const std::string_view t = fuzz::text(data, size);
    settingsLines(t);
    for (const SettingsEntry& entry : settingsEntries(t)) {
        urlHost(entry.value);
        urlLastPathComponent(entry.value);
        isProjectProgram(entry.value);
    }
    yamlTopLevelEntries(t);
    yarnPluginPaths(t);
    distributionURL(t);
    lineCount(1, t);
    binName(t);
    commandInstructionHit(t, "AGENTS.md");
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<std::int32_t>(t.size())));
    codeSpans(u, codeSpanLimit);
    htmlComments(u, readmeCommentLimit);
    return 0;
}
