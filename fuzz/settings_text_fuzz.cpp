// The settings text readers the settings rules and lockfile readers share
// (npm's ini and the YAML settings reader among them),
// and the agent instruction readers (code spans, comments, commands).
#include <unicode/unistr.h>

#include "fuzz/fuzz_input.h"
#include "repo/settings/agent_rules.h"
#include "repo/settings/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    using namespace tarnu::TriggerRules;
    const std::string_view t = fuzz::text(data, size);
    settingsLines(t, [](const SettingsLine&) {});
    settingsEntries(t, [](const SettingsEntry& entry) {
        urlHost(entry.value);
        urlLastPathComponent(entry.value);
        isProjectProgram(entry.value);
    });
    npmrcEntries(t, [](const SettingsEntry& entry) { isProjectProgram(entry.value); });
    const YamlSettings yaml = yamlSettings(t, {"yarnPath", "plugins"}, {"yarnPath", "npmRegistryServer", "pnpmfile"});
    // What the YAML reader gives costs no more than a few times the text.
    std::size_t bytes = 0;
    for (const SettingsEntry& entry : yaml.entries) bytes += entry.key.size() + entry.value.size();
    for (const YarnPlugin& plugin : yaml.plugins) bytes += plugin.path.size();
    if (bytes > 16 * size + (1u << 20)) __builtin_trap();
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
