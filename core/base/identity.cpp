/*
 * Works out the user's folders, decides whether one path lies below another, and rewrites text for
 * display and comparison. The home folder comes from the environment first and from the password
 * database after that; the product's folders are plain joins onto whichever home the caller
 * passes. Containment resolves links on disk and then compares strings, relying on `lexicalForm`
 * to give both sides one spelling. None of the functions keeps state between calls.
 */
#include "core/base/identity.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/canonical_path.h"
#include "core/base/unicode.h"

namespace tarnu {

namespace fs = std::filesystem;

std::optional<UserEntry> currentUserEntry() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry's strings do not fit, so the buffer doubles: 16384 bytes reach 1 MiB
    // after six rounds. The lookup comes before the size test, so the full 1 MiB is tried as well.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    // The entry's strings live in `buffer`, so they are copied out before it goes.
    return UserEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

namespace TarnuIdentity {

fs::path configHome(const fs::path& home) { return home; }

fs::path auditTestFolder(const fs::path& home) { return home / "Downloads" / "tarnu-audit"; }

bool mayChangeUserFile(const fs::path&, const fs::path&) { return true; }

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
    if (const auto entry = currentUserEntry(); entry && entry->homeFolder.starts_with('/'))
        return fs::path(entry->homeFolder);
    return fs::path("/");
}

fs::path supportFolder(const fs::path& home) { return home / supportPath; }
fs::path cachesFolder(const fs::path& home) { return home / cachesPath; }
fs::path preferencesFolder(const fs::path& home) { return home / preferencesPath; }

namespace {

bool isSymlink(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool pathExists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Links resolved as far as the path exists, then made standard: absolute,
// no "." or ".." pieces, no trailing "/" (except the root).
std::string resolvedStandard(const fs::path& p) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) resolved = fs::absolute(p, ec);
    if (ec) resolved = p;
    return lexicalForm(resolved.string());
}

}  // namespace

bool isInside(const fs::path& item, const fs::path& folder) {
    if (isSymlink(folder)) return false;
    const bool itemIsLink = isSymlink(item);
    const bool itemExists = pathExists(item);
    // lstat sees the link but stat cannot follow it. Without this test the link would be judged by
    // its parent alone, and a dangling link in the folder would count as inside.
    if (itemIsLink && !itemExists) return false;

    const std::string f = resolvedStandard(folder);
    std::string i;
    if (itemExists) {
        i = resolvedStandard(item);
    } else {
        fs::path parent = item.parent_path();
        // A bare name such as "file" has no parent path and is judged by the working directory.
        if (parent.empty()) parent = ".";
        // The last name can be "..", as in "folder/missing/..": the lexical pass turns that back
        // into the folder itself, which is not inside.
        i = lexicalForm(resolvedStandard(parent) + "/" + item.filename().string());
    }
    // Below the root is any other absolute path; below any other folder is
    // the folder followed by "/".
    const std::string prefix = f == "/" ? f : f + "/";
    // The length test is for the root, where "/" starts with the prefix "/" yet equals it.
    return i.size() > prefix.size() && i.starts_with(prefix);
}

}  // namespace TarnuIdentity

namespace PathMarks {

namespace {

bool isLineBreak(char32_t s) {
    return s == 0x0A || s == 0x0B || s == 0x0C || s == 0x0D || s == 0x85 || s == 0x2028 || s == 0x2029;
}

}  // namespace

std::string marked(std::string_view text) {
    const auto characters = unicode::characters(text);
    bool any = false;
    for (auto c : characters) {
        const char32_t first = unicode::decodeAt(c, 0).scalar;
        if (isLineBreak(first) || c == "\t") {
            any = true;
            break;
        }
    }
    if (!any) return std::string(text);
    std::string out;
    // A line feed grows from one byte to three, so the spare 16 bytes cover eight of them.
    out.reserve(text.size() + 16);
    for (auto c : characters) {
        const char32_t first = unicode::decodeAt(c, 0).scalar;
        if (isLineBreak(first))
            out += "\u2424";
        else if (c == "\t")
            out += "\u2409";
        else
            out += c;
    }
    return out;
}

}  // namespace PathMarks

std::string lowercased(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const std::string repaired = unicode::repairUtf8(utf8);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), static_cast<int32_t>(repaired.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string lexicalForm(std::string_view path) {
    const auto pieces = FilePresence::lexical(path);
    if (pieces.empty()) return "/";
    std::string out;
    // Each piece brings its own leading slash, so "a/b" becomes "/a/b" and no slash trails.
    for (const auto& piece : pieces) {
        out += '/';
        out += piece;
    }
    return out;
}

}  // namespace tarnu
