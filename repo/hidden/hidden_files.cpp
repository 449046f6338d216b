/*
 * Looks for things hidden in plain files: web addresses stored as base64, and fonts or images
 * whose bytes are program text. The address check matches base64 runs, decodes each one and keeps
 * the first that yields a usable host; it serves single texts and, through a capped pass, the
 * project's environment files. The disguise check picks files by extension, compares their first
 * bytes with the accepted signatures and only then reads more to judge the text. Both passes walk
 * the snapshot's parallel lists of paths and names, and record a gap there when they stop short.
 */
#include "repo/hidden/hidden_files.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/base/ascii_case.h"
#include "core/base/base64.h"
#include "core/base/unicode.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/loader_patterns.h"

namespace tarnu::LoaderRules {
namespace {

constexpr std::string_view kSource = "repo/hidden/hidden_files";

// Compiled on the first call and kept for the life of the program, so the returned reference stays
// valid.
const icu::RegexPattern& programWordPattern() {
    static const CompiledRegex r = compileBuiltinRegex(Patterns::kProgramWord, 0, kSource);
    return *r;
}

}  // namespace

const icu::RegexPattern& webAddressPattern() {
    static const CompiledRegex r = compileBuiltinRegex(Patterns::kWebAddress, 0, kSource);
    return *r;
}

std::optional<std::string> webHost(std::string_view address) {
    std::string_view rest;
    if (address.starts_with("http://")) {
        rest = address.substr(7);
    } else if (address.starts_with("https://")) {
        rest = address.substr(8);
    } else {
        return std::nullopt;
    }
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // Brackets are handled before the port, because an IPv6 host has colons of its own: "[::1]:80"
    // gives "::1".
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        // An empty port passes, as in "host:/", but any character other than a digit rejects the
        // address.
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        host = host.substr(0, colon);
    }
    // Spaces, control characters and these marks cannot stand in a host, so decoded text that
    // merely begins like an address is refused. Bytes above 0x7F pass.
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '\\' || c == '%' || c == '<' || c == '>' || c == '"') return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    return asciiLower(host);
}

// Returns at most one hit, for the first candidate that decodes to a usable host. A failed
// candidate never ends the search; it moves on to the next.
std::optional<RepoHit> hiddenWebAddress(const Text& text, const std::string& path, Clock& clock) {
    // A plain substring test spares most texts the regular expression.
    if (!text.contains(webAddressAnchor)) return std::nullopt;
    const auto matches = collectMatches(webAddressPattern(), text, maxWebAddressCandidates, clock);
    for (const RegexMatch& m : matches) {
        const auto group = m.group(1);
        if (!group) continue;
        std::string candidate;
        icu::UnicodeString(text.utf16, static_cast<int32_t>(group->location.value),
                           static_cast<int32_t>(group->length.value))
            .toUTF8String(candidate);
        while (candidate.size() % 4 != 0) candidate.push_back('=');
        // The padding added above restores what was stripped: a run of 31 letters gets one "=". A
        // run of 29 would get three, which is not valid base64, and is passed over.
        const auto decoded = Base64::decodeToString(candidate);
        if (!decoded || !unicode::isValidUtf8(*decoded)) continue;
        const auto host = webHost(*decoded);
        if (!host || *host == ignoredHost) continue;
        // The trigger stays unset here; evaluate fills it in for files reached through an entry,
        // while hits from environment files keep none.
        return RepoHit{.rule = "L3",
                       .kind = FindingKind::repoRemoteLoader,
                       .family = RepoHit::Family::loader,
                       .risk = RiskLevel::medium,
                       .file = path,
                       .line = lineNumber(text, static_cast<std::int32_t>(m.range.location.value)),
                       .why = "a web address is hidden as base64",
                       .host = *host};
    }
    return std::nullopt;
}

bool isEnvironmentFile(std::string_view name) {
    return name.starts_with(".env") || name.ends_with(".env") || name.ends_with(".env.example") ||
           name == "config.env";
}

// Takes the first 30 matching files in listing order. With 31, the gap is noted once and the last
// file is not read. Each file adds at most one hit, and unreadable files are passed over.
std::vector<RepoHit> environmentFileHits(RepoSnapshot& snapshot) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < snapshot.files.size() && i < snapshot.fileNames.size(); ++i)
        if (isEnvironmentFile(snapshot.fileNames[i])) paths.push_back(snapshot.files[i]);
    if (paths.size() > maxEnvironmentFiles) snapshot.noteGap("env files");
    std::vector<RepoHit> hits;
    for (std::size_t i = 0; i < paths.size() && i < maxEnvironmentFiles; ++i) {
        const auto content = snapshot.read(paths[i], environmentFileLimit);
        if (!content) continue;
        const Text text(*content);
        Clock clock;
        if (auto hit = hiddenWebAddress(text, paths[i], clock)) hits.push_back(std::move(*hit));
    }
    return hits;
}

const std::vector<std::string>* fileSignatures(std::string_view extension) {
    using namespace std::string_literals;
    // Signatures with zero bytes need the "s" suffix. Built from a plain literal, such a string
    // would end at its first zero byte and be empty, and every file starts with an empty string,
    // so no file with that extension could be reported. The table is static, so the returned
    // pointers stay valid.
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"woff2", {"wOF2"}},
        {"woff", {"wOFF"}},
        {"ttf", {"\x00\x01\x00\x00"s, "true", "OTTO"}},
        {"otf", {"OTTO", "\x00\x01\x00\x00"s}},
        {"png", {"\x89PNG"}},
        {"jpg", {"\xFF\xD8\xFF"}},
        {"jpeg", {"\xFF\xD8\xFF"}},
        {"gif", {"GIF8"}},
        {"ico", {"\x00\x00\x01\x00"s}},
        {"webp", {"RIFF"}},
    };
    const auto found = table.find(extension);
    return found == table.end() ? nullptr : &found->second;
}

// Needs both mostly printable bytes and at least three program words. Empty input passes the first
// test but has no words, so it gives false.
bool isProgramText(std::string_view bytes) {
    const auto printable = std::count_if(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u <= 0x7E) || u == 0x09 || u == 0x0A || u == 0x0D;
    });
    // Nine tenths in whole numbers: of 4096 bytes at least 3687 must be printable, since 36870
    // reaches 36864 and 36860 does not. Bytes above 0x7E count against the file.
    if (10 * static_cast<std::size_t>(printable) < 9 * bytes.size()) return false;
    // The bytes may end in the middle of a character, so they are repaired before the search.
    const Text text(unicode::repairUtf8(bytes));
    Clock clock;
    return collectMatches(programWordPattern(), text, 3, clock).size() > 2;
}

namespace {

// The signatures of a file name's extension (see extensionOf), found without
// building the extension: this runs on every file of the project.
const std::vector<std::string>* signaturesOfName(std::string_view name) {
    constexpr std::size_t kLongest = 5;  // "woff2", "jpeg"
    const std::size_t dot = name.rfind('.');
    // The length test also protects the five-byte buffer below. "c.woff22" has six letters after
    // the dot and stops here, as does ".png", whose only dot comes first.
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > kLongest) return nullptr;
    std::array<char, kLongest> lower{};
    const std::string_view extension = name.substr(dot + 1);
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return fileSignatures(std::string_view(lower.data(), extension.size()));
}

}  // namespace

// Reports files whose extension promises a font or image but whose content reads as a program.
// Only candidates count towards the limit and check the deadline; other names cost just the
// extension lookup.
std::vector<RepoHit> disguisedFileHits(RepoSnapshot& snapshot) {
    std::vector<RepoHit> hits;
    std::int64_t candidates = 0;
    bool stoppedEarly = false;
    for (std::size_t i = 0; i < snapshot.files.size() && i < snapshot.fileNames.size(); ++i) {
        const std::vector<std::string>* signatures = signaturesOfName(snapshot.fileNames[i]);
        if (!signatures) continue;
        // Examines 2000 candidates; the next one ends the pass.
        if (++candidates > maxFontAndImageFiles) {
            stoppedEarly = true;
            break;
        }
        if (snapshot.clock.now() >= snapshot.deadline) {
            snapshot.noteGap("deadline");
            stoppedEarly = true;
            break;
        }
        const std::string& path = snapshot.files[i];
        // A short read settles genuine files, so only those with a wrong signature cost the longer
        // read below.
        const auto head = snapshot.readBytes(path, signatureBytes, false, false);
        if (!head || head->empty()) continue;
        if (std::any_of(signatures->begin(), signatures->end(),
                        [&](const std::string& s) { return head->starts_with(s); }))
            continue;
        const auto body = snapshot.readBytes(path, programTextBytes, false, false);
        if (!body || !isProgramText(*body)) continue;
        hits.push_back(RepoHit{.rule = "L6",
                               .kind = FindingKind::repoHiddenCode,
                               .family = RepoHit::Family::loader,
                               .risk = RiskLevel::high,
                               .file = path,
                               .why = "a ." + extensionOf(snapshot.fileNames[i]) + " file is really a program"});
    }
    // Noted once for either way of stopping, so a deadline leaves two gaps, "deadline" first.
    if (stoppedEarly) snapshot.noteGap("font and image files");
    return hits;
}

}  // namespace tarnu::LoaderRules
