#include "diskimage/disk_image_command.h"

#include <climits>
#include <cstdlib>
#include <optional>

#include "core/base/unicode.h"
#include "helperboot/profile_literal.h"

namespace tarnu::diskimage {
namespace {

constexpr int usage = 64;
constexpr int refused = 65;

std::vector<std::string> pieces(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !piece.empty()) out.emplace_back(piece);
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A decimal integer with an optional sign; absent otherwise or out of range.
std::optional<long> decimal(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        if (value > 1'000'000) return 1'000'001;  // far out of range either way
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool memberAllowed(std::string_view member, bool stream) {
    if (member.size() > 1024 || member.find('\n') != std::string_view::npos ||
        member.find('\r') != std::string_view::npos)
        return false;
    std::string folded = unicode::caseFold(member);
    auto parts = pieces(folded, '/', true);
    for (const auto& part : parts) {
        if (part.empty()) return false;
    }
    std::size_t n = parts.size();
    if (stream) {
        return (n == 4 || n == 5) && endsWith(parts[n - 4], ".app") && parts[n - 3] == "contents" &&
               parts[n - 2] == "macos";
    }
    if (endsWith(folded, ".app/contents/info.plist") || endsWith(folded, ".app/contents/info-macos.plist"))
        return true;
    return n <= 2;
}

std::string profile(std::string_view tool, std::string_view image) {
    using HelperBoot::profileLiteral;
    return "(version 1)(deny default)\n"
           "(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (literal \"/\") (literal \"/dev/null\")\n"
           "    (literal " +
           profileLiteral(tool) + ") (literal " + profileLiteral(image) +
           "))\n"
           "(allow file-read-metadata)\n"
           "(allow process-exec (literal " +
           profileLiteral(tool) +
           "))\n"
           "(allow sysctl-read)\n"
           "(deny process-info*)\n"
           "(allow process-info* (target self))";
}

std::expected<Command, int> parse(const std::vector<std::string>& arguments, Resolve resolve) {
    if (arguments.size() < 3) return std::unexpected(usage);
    Command command;
    for (int i = 0; i < 2; ++i) {
        const std::string& given = arguments[static_cast<std::size_t>(i)];
        if (given.empty() || given[0] != '/') return std::unexpected(usage);
        std::string real = resolve(given);
        if (real.empty()) return std::unexpected(usage);
        (i == 0 ? command.tool : command.image) = real;
    }

    const std::string& word = arguments[2];
    std::vector<std::string> split;
    if (auto colon = word.find(':'); colon == std::string::npos) {
        split = pieces(word, ':', false);
    } else {
        // At most two pieces, empty ones dropped.
        std::string head = word.substr(0, colon);
        std::string tail = word.substr(colon + 1);
        if (!head.empty()) split.push_back(head);
        if (!tail.empty()) split.push_back(tail);
    }
    std::string mode = split.empty() ? "" : split.front();
    std::vector<std::string> format;
    std::string formatWord;
    if (word.find(':') != std::string::npos) {
        formatWord = split.empty() ? "" : split.back();
        if (formatWord != "hfs" && formatWord != "udf" && formatWord != "iso" && formatWord != "fat")
            return std::unexpected(usage);
        format.push_back("-t" + formatWord);
    }

    const std::size_t n = arguments.size();
    auto vector = [&](std::initializer_list<std::string> head, std::initializer_list<std::string> tail) {
        std::vector<std::string> argv{command.tool};
        argv.insert(argv.end(), head);
        argv.insert(argv.end(), format.begin(), format.end());
        argv.push_back("--");
        argv.push_back(command.image);
        argv.insert(argv.end(), tail);
        return argv;
    };
    if (mode == "list" && n == 3) {
        command.argv = vector({"l", "-slt", "-bd", "-sns-", "-ssc-"},
                              {"*.app/Contents/Info.plist", "*/*.app/Contents/Info.plist",
                               "*.app/Contents/Info-macos.plist", "*/*.app/Contents/Info-macos.plist",
                               "*.app/Contents/MacOS/*", "*/*.app/Contents/MacOS/*"});
    } else if (mode == "top" && n == 3) {
        bool oneLevel = formatWord == "udf" || formatWord == "iso" || formatWord == "fat";
        command.argv = vector({"l", "-slt", "-bd", "-sns-", "-ssc-", oneLevel ? "-x!*/*" : "-x!*/*/*"}, {"*"});
    } else if (mode == "extract" && n == 4) {
        if (!memberAllowed(arguments[3], false)) return std::unexpected(refused);
        command.argv = vector({"x", "-so", "-bd", "-spd", "-sns-", "-ssc"}, {arguments[3]});
    } else if (mode == "stream" && n == 5) {
        auto seconds = decimal(arguments[4]);
        if (!seconds || *seconds < 2 || *seconds > 60) return std::unexpected(usage);
        if (!memberAllowed(arguments[3], true)) return std::unexpected(refused);
        command.cpuSeconds = static_cast<int>(*seconds);
        command.argv = vector({"x", "-so", "-bd", "-spd", "-sns-", "-ssc"}, {arguments[3]});
    } else {
        return std::unexpected(usage);
    }
    return command;
}

}  // namespace tarnu::diskimage
