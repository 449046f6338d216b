// Probe operations on the Unicode text views.
#include "core/base/unicode.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

const Command characters{"text", "characters", "< text", [](Args& args) {
    args.done();
    const std::string text = unicode::repairUtf8(readInput());
    // One element per character of the input: streamed.
    JsonStream out;
    out.beginArray();
    for (auto c : unicode::characters(text)) out.string(c);
    out.endArray();
    out.finish();
    return 0;
}};

const Command counts{"text", "counts", "< text", [](Args& args) {
    args.done();
    const std::string text = readInput();
    printJson({{"bytes", text.size()},
               {"scalars", unicode::scalarCount(text).value},
               {"utf16", unicode::utf16Length(text).value},
               {"characters", unicode::characterCount(text).value}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
