/*
 * Judges files by lower-cased extension and by their first bytes. The extension sets are built on
 * first use and then shared, and pathExtension supplies the key for the lookups made by path. The
 * full decision in admits goes from cheap to costly: the name first, then the file's type and
 * mode, and last a short read whose bytes go to the program-head test.
 */
#include "core/foundation/risky_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "core/base/identity.h"
#include "platform/content_types.h"

namespace tarnu::RiskyTypes {

namespace fs = std::filesystem;

// The sets hold views of string literals, which live as long as the program. Entries must be lower
// case, because callers lower-case an extension before looking it up.
const ExtensionSet& diskImage() {
    static const ExtensionSet set = {"dmg", "iso", "img", "udif", "toast", "dvdr", "cdr", "dmgpart", "sparseimage",
                                     "asif"};
    return set;
}

const ExtensionSet& executable() {
    static const ExtensionSet set = {"app", "pkg",  "mpkg", "dmg", "iso",  "command",     "tool",  "sh",
                                     "bash", "zsh", "py",   "rb",  "pl",   "scpt",        "applescript",
                                     "scptd", "jar", "workflow", "action", "terminal", "webloc", "inetloc"};
    return set;
}

const ExtensionSet& interpreted() {
    static const ExtensionSet set = {"sh", "bash", "zsh", "py", "rb", "pl", "scpt", "applescript", "scptd"};
    return set;
}

const ExtensionSet& ungateable() {
    static const ExtensionSet set = {"app", "pkg", "mpkg"};
    return set;
}

const ExtensionSet& archive() {
    static const ExtensionSet set = {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar"};
    return set;
}

const ExtensionSet& document() {
    static const ExtensionSet set = {"docm", "xlsm", "pptm", "docx", "xlsx", "pdf"};
    return set;
}

const ExtensionSet& macroDocuments() {
    static const ExtensionSet set = {"docm", "xlsm", "pptm"};
    return set;
}

const ExtensionSet& inProgressExtensions() {
    static const ExtensionSet set = {"crdownload", "download", "part", "tmp", "partial"};
    return set;
}

const ExtensionSet& all() {
    static const ExtensionSet set = [] {
        ExtensionSet out;
        // Inserting into a set drops repeats such as "dmg", which is in two parts. The
        // interpreted, ungateable and macro sets lie wholly within these four and need no entry
        // here.
        for (const ExtensionSet* part : {&executable(), &diskImage(), &archive(), &document()})
            out.insert(part->begin(), part->end());
        return out;
    }();
    return set;
}

namespace {

// Returns a view into the caller's text, which must outlive it. "/d/Thing.app/" gives "Thing.app";
// the size test keeps a lone "/" from being stripped to nothing before the search.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool startsWithShebang(ByteView head) { return starts(head, {'#', '!'}); }

// The processor types a universal file may name.
constexpr std::array<std::uint32_t, 7> kUniversalProcessorTypes = {
    7,          // x86
    0x1000007,  // x86-64
    12,         // ARM
    0x100000C,  // ARM64
    0x200000C,  // ARM64_32
    18,         // PowerPC
    0x1000012,  // PowerPC 64
};

}  // namespace

std::string pathExtension(const fs::path& url) {
    const std::string text = url.string();
    const std::string_view name = lastComponent(text);
    const auto dot = name.rfind('.');
    // A dot at index 0 marks a hidden name such as ".zip". For "trailing." the substring below
    // starts at the end of the name, which is valid and gives an empty extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    return lowercased(name.substr(dot + 1));
}

bool isRisky(const fs::path& url) { return all().contains(pathExtension(url)); }
bool isUngateable(const fs::path& url) { return ungateable().contains(pathExtension(url)); }
bool isInProgress(const fs::path& url) { return inProgressExtensions().contains(pathExtension(url)); }

bool isNpmManifest(const fs::path& url) {
    const std::string text = url.string();
    return lastComponent(text) == "package.json";
}

bool isMachO(ByteView head) {
    // Read big-endian, each byte order of the magic needs its own constant: a file starting CF FA
    // ED FE matches 0xCFFAEDFE.
    const auto magic = readUInt32BE(head, 0);
    if (!magic) return false;
    switch (*magic) {
        case 0xFEEDFACE:
        case 0xFEEDFACF:
        case 0xCEFAEDFE:
        case 0xCFFAEDFE: return true;
        case 0xCAFEBABE:
        case 0xCAFEBABF: {
            // A universal file gives its count of architectures next; a small
            // count is a universal binary. A larger number may be a Java
            // class file's version, so the first processor type decides.
            const auto count = readUInt32BE(head, 4);
            if (!count) return false;
            // A count of 44 is accepted without looking further; 52 goes on to the processor type
            // at offset 8, so such a head needs 12 bytes.
            if (*count < 45) return true;
            const auto processor = readUInt32BE(head, 8);
            if (!processor) return false;
            for (std::uint32_t type : kUniversalProcessorTypes)
                if (*processor == type) return true;
            return false;
        }
        default: return false;
    }
}

bool isProgramHead(ByteView head) { return isMachO(head) || startsWithShebang(head); }

bool quarantinesOnOpen(std::string_view extension, ByteView head) {
    if (isMachO(head)) return true;
    const std::string e = lowercased(extension);
    // This must come before the "#!" test: "sh" is also in all(), so a shell script would
    // otherwise answer true.
    if (interpreted().contains(e)) return false;
    // With a "#!" head, "command" answers true, while "txt" or no extension answers false.
    if (startsWithShebang(head)) return all().contains(e);
    return true;
}

bool hasMacroDocumentExtension(const std::vector<std::string>& extensions) {
    for (const auto& e : extensions)
        if (macroDocuments().contains(lowercased(e))) return true;
    return false;
}

bool admits(const fs::path& file, const ContentTypes& types) {
    const std::string e = pathExtension(file);
    if (all().contains(e)) return true;
    const bool always = isNpmManifest(file);
    // The manifest test comes first because "json" may itself be a declared data type, which would
    // refuse "package.json" here.
    if (!always && !e.empty() && types.declaresDataType(e)) return false;

    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (always) return true;
    // Any one of the three execute bits is enough, so 0601 passes. Files without an extension skip
    // this test.
    if (!e.empty() && (st.st_mode & 0111) == 0) return false;

    // Twelve bytes cover all that isMachO reads: magic, count and first processor type.
    std::array<std::uint8_t, 12> head{};
    std::size_t got = 0;
    // The path may have changed since lstat. O_NOFOLLOW refuses a final link, and O_NONBLOCK keeps
    // the open from waiting on a pipe that has no writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n;
        do {
            n = ::read(fd, head.data(), head.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0) got = static_cast<std::size_t>(n);
        ::close(fd);
    }
    // The view covers only the bytes read, so the zero padding is never judged. A failed open or
    // read leaves an empty head, which is no program.
    return isProgramHead(ByteView(head.data(), got));
}

}  // namespace tarnu::RiskyTypes
