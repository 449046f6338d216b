/*
 * Builds sandbox profiles as text and finds the folder of the running program. Each profile denies
 * by default and then allows what it lists. A mode's profile grows by appending: the base rules
 * around the quoted folder, then the recognition rules, then those for the cache folder.
 */
#include "pdftext/mode_profile.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "helperboot/profile_literal.h"

namespace tarnu::pdftext {

std::string profilePathLiteral(std::string_view path) { return HelperBoot::profileLiteral(path); }

std::string modeProfile(PDFTextMode mode, std::string_view folder, std::optional<std::string_view> cacheFolder) {
    std::string out =
        "(version 1)(deny default)\n"
        "(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (subpath \"/usr/share\") "
        "(subpath \"/Library/Fonts\")\n"
        "    (subpath \"/private/var/db/timezone\") (literal \"/dev/null\") (literal \"/dev/urandom\") "
        "(literal \"/dev/random\")\n"
        "    (subpath ";
    // Quoted through profilePathLiteral, so a quote or backslash in the folder's name cannot end
    // the string early and change the rules after it.
    out += profilePathLiteral(folder);
    out +=
        "))\n"
        "(allow signal (target self))\n"
        "(deny process-info*)\n"
        "(allow process-info* (target self))";
    // Modes other than ocr end here, so a cacheFolder passed with them has no effect.
    if (mode != PDFTextMode::ocr) return out;
    // The text after each semicolon is a profile comment that runs to the end of its line, so the
    // newline before the next rule must stay.
    out +=
        "(allow sysctl-read (sysctl-name \"hw.memsize\"))  ; else the GPU driver aborts: "
        "\"getSystemMemorySize(): Verification failed\"\n"
        "(allow mach-lookup (global-name \"com.apple.appleneuralengine\"))  ; else Vision fails (nilError)\n"
        "(allow mach-lookup (global-name \"com.apple.MTLCompilerService\"))  ; else 0 lines read\n"
        "(allow mach-lookup (global-name \"com.apple.bsd.dirhelper\"))  ; else Vision fails (nilError)\n"
        "(allow mach-lookup (global-name \"com.apple.coremedia.videodecoder\"))  ; HEIC is HEVC: else it decodes "
        "blank, read as no text\n"
        "(allow iokit-open (iokit-user-client-class \"IOSurfaceRootUserClient\"))  ; else Vision fails (nilError)\n"
        "(allow iokit-open (iokit-user-client-class \"AGXDeviceUserClient\"))  ; the GPU; else 0 lines read\n"
        "(allow iokit-open (iokit-user-client-class \"H11ANEInDirectPathClient\"))  ; the Neural Engine; else "
        "CoreML fails\n"
        "(allow iokit-open (iokit-user-client-class \"IOSurfaceAcceleratorClient\"))  ; speed only: else 390 ms a "
        "screen, not 145";
    if (cacheFolder) {
        // The leading newline ends the comment that closes the recognition rules; without it this
        // rule would be part of that comment.
        out += "\n(allow file-read* (subpath ";
        out += profilePathLiteral(*cacheFolder);
        out +=
            "))  ; else .accurate fails on macOS 27 (nilError)\n"
            "(allow file-read-metadata (literal \"/var\"))  ; Foundation spells the cache /var/folders, a link to "
            "/private/var";
    }
    return out;
}

std::string programFolder() {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath("/proc/self/exe", nullptr), &std::free);
    if (!resolved) return {};
    std::string path = resolved.get();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/opt/t/prog" gives "/opt/t". For "/prog" the slash is at 0 and the cut would be empty,
    // which means unknown, so the root is returned as "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view previewProfile() {
    return "(version 1)(deny default)\n"
           "(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (subpath \"/usr/share\")\n"
           "    (literal \"/dev/null\") (literal \"/dev/urandom\") (literal \"/dev/random\"))\n"
           "(allow signal (target self))\n"
           "(deny process-info*)\n"
           "(allow process-info* (target self))";
}

}  // namespace tarnu::pdftext
