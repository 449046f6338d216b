// The statement walk of a shell scan, compiled apart from the whole scan
// (see shell_walk.h).
#include <string>
#include <string_view>

#include "core/base/unicode.h"
#include "rules/shell/shell_scan.h"
#include "rules/shell/shell_walk.h"

namespace tarnu {

ShellScan::Walked ShellScan::eachStatement(std::string_view text, const StatementVisitor& visit) {
    ShellScan out;
    bool cut = false;
    if (unicode::isAscii(text)) {
        shell_detail::Walker<false, std::string_view> walker(text, true, std::nullopt, nullptr, false, out, &visit);
        walker.run();
        cut = walker.cut;
    } else {
        const std::u32string s = unicode::scalars(text);
        shell_detail::Walker<false> walker(s, true, std::nullopt, nullptr, false, out, &visit);
        walker.run();
        cut = walker.cut;
    }
    return Walked{std::move(out.substitutions), std::move(out.commentTails), cut};
}

}  // namespace tarnu
