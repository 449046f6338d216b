// Probe operations on URL trust, guard-key reading, hidden text and redaction.
#include "core/base/unicode.h"
#include "probe.h"
#include "rules/engine/guard_key_reading.h"
#include "rules/engine/url_trust.h"
#include "rules/text/hidden_text.h"
#include "rules/text/redaction.h"

namespace tarnu::probe {
namespace {

// Splits a URL into host and path and prints both just as the parser returned them. `trusted`
// below starts from the same split but prints the host defanged, so this is the command to use
// when the raw host matters. The remaining commands take their text from standard input instead of
// an argument, and call `done` before reading it.
const Command hostPath{"rules", "host-path", "URL", [](Args& args) {
    const std::string url = args.requiredPositional("URL");
    args.done();
    const auto parts = URLTrust::hostPath(url);
    printJson({{"host", parts.host}, {"path", parts.path}});
    return 0;
}};

const Command trusted{"rules", "trusted", "URL", [](Args& args) {
    const std::string url = args.requiredPositional("URL");
    args.done();
    const auto parts = URLTrust::hostPath(url);
    // Trust is judged on the whole URL, but staging and the defanged form on the host alone, so
    // the path can affect only the first of the three answers.
    printJson({{"trusted", URLTrust::isTrusted(url)},
               {"staging", URLTrust::isStaging(parts.host)},
               {"host", URLTrust::defanged(parts.host)}});
    return 0;
}};

const Command guardKey{"rules", "guard-key", "[--comments on|off] < text", [](Args& args) {
    // Three states are kept apart: on, off, and not given. An empty optional reaches the reading
    // as its own case and must not be collapsed into false.
    std::optional<bool> comments;
    if (const auto value = args.option("--comments")) {
        if (*value == "on") comments = true;
        else if (*value == "off") comments = false;
        else throw UsageError("--comments takes on or off");
    }
    args.done();
    const std::string text = unicode::repairUtf8(readInput());
    printJson(std::string(RuleBook::toString(RuleBook::guardKeyReading(text, 0, comments))));
    return 0;
}};

const Command hidden{"rules", "hidden", "< text", [](Args& args) {
    args.done();
    printJson(HiddenText::detects(readInput()));
    return 0;
}};

const Command redact{"rules", "redact", "--max N [--offset UTF16] < text", [](Args& args) {
    const long long max = parseInteger(args.requiredOption("--max"), "--max");
    // Zero and negative limits are refused before standard input is read.
    if (max < 1) throw UsageError("--max must be at least 1");
    const auto offset = args.option("--offset");
    args.done();
    const std::string text = readInput();
    const Redaction redaction;
    // The output shape depends on this option: a bare JSON string without `--offset`, an object
    // with a "text" key when one is given.
    if (!offset) {
        printJson(redaction.text(text, max));
        return 0;
    }
    const auto tracked = redaction.text(text, max, Utf16Units(parseInteger(*offset, "--offset")));
    nlohmann::json out = {{"text", tracked.text}};
    // The key is left out when the redaction hands back no offset, so a caller can tell that case
    // from an offset of 0.
    if (tracked.utf16Offset) out["utf16Offset"] = tracked.utf16Offset->value;
    printJson(out);
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
