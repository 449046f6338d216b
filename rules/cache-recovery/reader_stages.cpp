/*
 * Decides for one parsed shell command whether its arguments are fully understood and what
 * browser-cache data its output carries. The argument parsers return the file operands, or nullopt
 * when they meet a form they do not accept. isModeledReader needs only that they succeed, while
 * outputFlow looks at the operands to choose between the named file and the flow arriving on
 * standard input. findFlow starts a flow from a cache folder and is asked separately, since
 * outputFlow gives none for find. Nothing is kept between calls except a constant option table.
 */
#include "rules/cache-recovery/reader_stages.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "rules/cache-recovery/execution_tests.h"
#include "rules/shell/command_word.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool isDigits(std::string_view text) { return !text.empty() && !hasNonDigit(text); }
// Works on the digits without converting them, so a very long number cannot overflow; 005 is
// positive and 000 is not.
bool isPositive(std::string_view digits) { return isDigits(digits) && digits.find_first_not_of('0') != std::string_view::npos; }
bool isPlainValue(std::string_view value) { return !value.empty() && !hasExpansionCharacters(value); }

// The option row of a modelled command with plain operands.
struct OptionRow {
    std::string_view flags;
    // Matched against the whole argument: head -n 5 is accepted, but -n5 falls through to the flag
    // letters and is refused.
    std::vector<std::string_view> valueOptions;
    // Applies to every value option of the row, which is why cut leaves it off: its values are
    // lists such as 1-5 or a delimiter.
    bool numericValues = false;
};

// The pointer refers to a static table, so it stays valid after the call; null means the command
// has no row.
const OptionRow* optionRow(std::string_view word) {
    static const std::vector<std::pair<std::string_view, OptionRow>> rows = {
        {"cat", {"unbsetv", {}, false}},
        {"strings", {"a", {"-n"}, true}},
        {"head", {"", {"-c", "-n"}, true}},
        {"tail", {"", {"-c", "-n"}, true}},
        {"cut", {"s", {"-b", "-c", "-f", "-d"}, false}},
        {"file", {"biILhNnrs0", {}, false}},
        {"ls", {"laAhd", {}, false}},
        {"du", {"shackm", {}, false}},
        {"wc", {"clwmL", {}, false}},
        {"echo", {"neE", {}, false}},
    };
    for (const auto& [name, row] : rows)
        if (name == word) return &row;
    return nullptr;
}

bool isGrepFamily(std::string_view word) { return word == "grep" || word == "egrep" || word == "fgrep" || word == "rg"; }

// A file operand makes this false, so the decoded data can only come from standard input.
bool isDecodeOnly(const std::vector<std::string>& args) {
    return args.size() == 1 && (args[0] == "-d" || args[0] == "-D" || args[0] == "--decode");
}
bool isHexRevert(const std::vector<std::string>& args) {
    return (args.size() == 2 && args[0] == "-r" && args[1] == "-p") || (args.size() == 1 && args[0] == "-r");
}

// Only content survives a filter; a list of paths sent through cat on standard input is not the
// content of those files.
Flow passes(Flow flow) { return flow == Flow::cacheContent ? Flow::cacheContent : Flow::none; }

// A file operand that is a cache entry the command does not itself write.
bool readsCacheEntry(std::string_view operand, const Command& c) {
    // The shell opens an output redirection before the command starts, so cat entry > entry would
    // read a file already emptied.
    return isUsable(operand, c) && isBrowserCacheLocation(operand, false) && !writesPath(operand, c);
}

// An empty list means the command reads standard input, while nullopt means a refused argument or
// a command that has no file parser here.
std::optional<std::vector<std::string>> fileOperands(const Command& c) {
    if (const OptionRow* row = optionRow(c.word)) return operands(c.args, row->flags, row->valueOptions, row->numericValues);
    if (isGrepFamily(c.word)) return grepFiles(c.args);
    if (c.word == "sed") return sedPrintFiles(c.args);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> operands(const std::vector<std::string>& args, std::string_view flags,
                                                 const std::vector<std::string_view>& valueOptions,
                                                 bool numericValues) {
    std::vector<std::string> out;
    bool operandMode = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (operandMode) {
            out.push_back(a);
            continue;
        }
        // Options and operands may be mixed up to this point; afterwards a leading dash has no
        // meaning, so -, --, -n gives the operands - and -n.
        if (a == "--") {
            operandMode = true;
            continue;
        }
        // Must come before the flag letters, where head's -n would be refused because its row
        // lists no flags.
        if (std::find(valueOptions.begin(), valueOptions.end(), a) != valueOptions.end()) {
            if (i + 1 >= args.size() || !isPlainValue(args[i + 1])) return std::nullopt;
            if (numericValues) {
                // Signs are stripped before the test, so +005 and -5 pass as 005 and 5, while 0 is
                // refused.
                std::string_view value = args[i + 1];
                while (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
                if (!isPositive(value)) return std::nullopt;
            }
            ++i;
            continue;
        }
        // A lone dash stands for standard input and is kept as an operand. A long option fails
        // here because its second dash is not a flag letter.
        if (startsWith(a, "-") && a != "-") {
            for (char c : std::string_view(a).substr(1))
                if (flags.find(c) == std::string_view::npos) return std::nullopt;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

std::optional<std::vector<std::string>> grepFiles(const std::vector<std::string>& args) {
    std::vector<std::string> operandsFound;
    // Decides at the end whether the first operand is the pattern or already a file.
    bool patternByOption = false;
    bool operandMode = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (operandMode) {
            operandsFound.push_back(a);
        } else if (a == "--") {
            operandMode = true;
        } else if (a == "-e" || a == "--regexp") {
            if (i + 1 >= args.size() || !isPlainValue(args[i + 1])) return std::nullopt;
            patternByOption = true;
            ++i;
        } else if (startsWith(a, "--regexp=")) {
            // Nine is the length of the prefix; an empty pattern is refused.
            if (!isPlainValue(std::string_view(a).substr(9))) return std::nullopt;
            patternByOption = true;
        } else if (startsWith(a, "-") && a != "-") {
            // The letter e is not listed, so a cluster such as -ie, which would take the next
            // argument as its pattern, is refused.
            for (char c : std::string_view(a).substr(1))
                if (std::string_view("aoiEvFh").find(c) == std::string_view::npos) return std::nullopt;
        } else {
            operandsFound.push_back(a);
        }
    }
    if (patternByOption) return operandsFound;
    // This also holds after a double dash: --, -x, f takes -x as the pattern and returns f.
    if (operandsFound.empty() || !isPlainValue(operandsFound.front())) return std::nullopt;
    return std::vector<std::string>(operandsFound.begin() + 1, operandsFound.end());
}

std::optional<std::vector<std::string>> sedPrintFiles(const std::vector<std::string>& args) {
    std::size_t i = 0;
    // Both options may be left out, but they are accepted only in this order.
    if (i < args.size() && args[i] == "-n") ++i;
    if (i < args.size() && args[i] == "-e") ++i;
    if (i >= args.size()) return std::nullopt;
    const std::string& script = args[i++];
    // isPlainValue rejects an empty script first, which keeps back() valid.
    if (!isPlainValue(script) || script.back() != 'p') return std::nullopt;
    const std::string_view lines = std::string_view(script).substr(0, script.size() - 1);
    if (!lines.empty()) {
        // Only the first comma splits the range: 1,2,3p gives 1 and 2,3, and the second part fails
        // the digit test. In 1,p the second part is empty and fails too.
        const std::size_t comma = lines.find(',');
        if (comma == std::string_view::npos) {
            if (!isPositive(lines)) return std::nullopt;
        } else if (!isPositive(lines.substr(0, comma)) || !isPositive(lines.substr(comma + 1))) {
            return std::nullopt;
        }
    }
    std::vector<std::string> files(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    for (const std::string& f : files)
        if (startsWith(f, "-") && f != "-") return std::nullopt;
    return files;
}

DdOperands ddOperands(const std::vector<std::string>& args) {
    // Starts as understood, so dd without arguments is a plain copy of standard input. Each
    // refusal returns a default value instead, which also drops an input already found.
    DdOperands out{.input = std::nullopt, .understood = true};
    std::vector<std::string_view> seen;
    for (const std::string& a : args) {
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos) return {};
        const std::string_view key = std::string_view(a).substr(0, eq);
        const std::string_view value = std::string_view(a).substr(eq + 1);
        // A repeated key is refused, so there is no need to decide which value wins.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return {};
        seen.push_back(key);
        bool ok = false;
        // An unknown key leaves ok false. Block sizes must be positive plain digits, so 1m is
        // refused, while skip, seek and count may be zero.
        if (key == "if" || key == "of") ok = normalizedPath(value).has_value();
        else if (key == "bs" || key == "ibs" || key == "obs") ok = isPositive(value);
        else if (key == "skip" || key == "seek" || key == "count") ok = isDigits(value);
        if (!ok) return {};
        if (key == "if") out.input = std::string(value);
    }
    return out;
}

Flow findFlow(const Command& c) {
    if (c.args.empty()) return Flow::none;
    const std::string& start = c.args.front();
    if (!isUsable(start, c) || !isBrowserCacheLocation(start, true)) return Flow::none;
    const std::vector<std::string> rest(c.args.begin() + 1, c.args.end());
    using List = std::vector<std::string>;
    // The remaining arguments must match a list exactly, so any additional test such as -name
    // gives no flow.
    if (rest.empty() || rest == List{"-type", "f"} || rest == List{"-type", "f", "-print"}) {
        // A plain listing is split at blanks when xargs reads it, so a folder such as Profile 1
        // would fall apart into wrong paths. The NUL-separated form below does not need this
        // check.
        const std::u32string scalars = unicode::scalars(start);
        const bool blank = std::any_of(scalars.begin(), scalars.end(), unicode::isWhitespaceOrNewline);
        return blank ? Flow::none : Flow::cachePaths;
    }
    if (rest == List{"-print0"} || rest == List{"-type", "f", "-print0"}) return Flow::cachePathsNul;
    // Six arguments leave room for a bare program name only: cat -v {} + makes seven and gives no
    // flow.
    if (rest.size() == 6 && rest[0] == "-type" && rest[1] == "f" && rest[2] == "-exec" && rest[4] == "{}" &&
        (rest[5] == "+" || rest[5] == ";")) {
        const std::string program = CommandWord::programName(rest[3]);
        if (program == "cat" || program == "strings") return Flow::cacheContent;
    }
    return Flow::none;
}

bool isModeledReader(const Command& c) {
    // Runs before any parser, so an argument whose value is known only when the shell runs refuses
    // every command alike.
    for (const std::string& a : c.args)
        if (a.empty() || hasExpansionCharacters(a)) return false;
    const std::string& w = c.word;
    if (optionRow(w) || isGrepFamily(w) || w == "sed") return fileOperands(c).has_value();
    if (w == "tee") return teeTargets(c.args).has_value();
    if (w == "dd") return ddOperands(c.args).understood;
    if (w == "find") return findFlow(c) != Flow::none;
    if (w == "base64") return isDecodeOnly(c.args);
    if (w == "xxd") return isHexRevert(c.args);
    if (w == "printf") return !c.args.empty() && (!startsWith(c.args.front(), "-") || c.args.front() == "--");
    if (w == "true" || w == "false" || w == "pbcopy") return c.args.empty();
    return false;
}

Flow outputFlow(const Command& c, Flow flow, bool argumentsArePaths) {
    const std::string& w = c.word;
    if (w == "cat" || w == "strings" || w == "head" || w == "tail" || w == "cut" || w == "sed" || isGrepFamily(w)) {
        // cut with only a delimiter parses, but it selects nothing, so it passes nothing on.
        if (w == "cut" && std::none_of(c.args.begin(), c.args.end(), [](const std::string& a) {
                return a == "-b" || a == "-c" || a == "-f";
            }))
            return Flow::none;
        const std::optional<std::vector<std::string>> files = fileOperands(c);
        if (!files) return Flow::none;
        // The paths from the stream become the operands, so a file already named on the command
        // line would mix other data in and gives none.
        if (argumentsArePaths) return files->empty() ? Flow::cacheContent : Flow::none;
        if (files->empty() || (files->size() == 1 && files->front() == "-")) return passes(flow);
        // With a named file standard input is not read, so the incoming flow no longer matters.
        // Two or more files give none, even if one is a cache entry.
        if (files->size() == 1) return readsCacheEntry(files->front(), c) ? Flow::cacheContent : Flow::none;
        return Flow::none;
    }
    if (w == "tee") return teeTargets(c.args) ? passes(flow) : Flow::none;
    if (w == "dd") {
        const DdOperands dd = ddOperands(c.args);
        if (!dd.understood) return Flow::none;
        // count=0 is understood by ddOperands but copies nothing, so it ends the flow here; six is
        // the length of the prefix.
        for (const std::string& a : c.args)
            if (startsWith(a, "count=") && !isPositive(std::string_view(a).substr(6))) return Flow::none;
        if (dd.input) return readsCacheEntry(*dd.input, c) ? Flow::cacheContent : Flow::none;
        return passes(flow);
    }
    if (w == "base64") return isDecodeOnly(c.args) && flow == Flow::cacheContent ? Flow::cacheContent : Flow::none;
    if (w == "xxd") return isHexRevert(c.args) ? passes(flow) : Flow::none;
    // Modelled commands such as wc, ls and echo end here, because what they print is not the bytes
    // of a file.
    return Flow::none;
}

}  // namespace tarnu::CacheRecoveryAnalysis
