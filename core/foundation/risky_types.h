#pragma once
// The classes of file extension that the file checks treat as risky, and the
// header tests that tell a program from a document.
//
// Every extension test lower-cases the path's extension first (the text
// after the last "." of the last component, trailing "/" ignored, so a
// bundle folder "X.app/" has the extension "app"; a name that starts with
// its only "." has none).
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/findings/risk_level.h"
#include "core/foundation/byte_reading.h"

namespace tarnu {

class ContentTypes;

namespace RiskyTypes {

using ExtensionSet = std::unordered_set<std::string_view>;

const ExtensionSet& diskImage();
const ExtensionSet& executable();
const ExtensionSet& interpreted();
const ExtensionSet& ungateable();
const ExtensionSet& archive();
const ExtensionSet& document();
const ExtensionSet& macroDocuments();
const ExtensionSet& inProgressExtensions();
// executable, diskImage, archive and document together.
const ExtensionSet& all();

// The lower-cased extension of the last path component, without the dot.
std::string pathExtension(const std::filesystem::path& url);

bool isRisky(const std::filesystem::path& url);
bool isUngateable(const std::filesystem::path& url);
bool isInProgress(const std::filesystem::path& url);
// The last path component is exactly "package.json".
bool isNpmManifest(const std::filesystem::path& url);

// The first bytes of a file name a Mach-O image or a universal file of them.
bool isMachO(ByteView head);
inline bool isMachO(std::string_view head) { return isMachO(asBytes(head)); }
// A Mach-O head or a "#!" script.
bool isProgramHead(ByteView head);
inline bool isProgramHead(std::string_view head) { return isProgramHead(asBytes(head)); }

// Whether opening a file with this extension and head checks its quarantine.
bool quarantinesOnOpen(std::string_view extension, ByteView head);
inline bool quarantinesOnOpen(std::string_view extension, std::string_view head) {
    return quarantinesOnOpen(extension, asBytes(head));
}

// Whether a file whose extensions and findings these are opens without a
// prompt: never with two or more findings or a macro document; with no
// findings, yes; with one, only when it is a low-risk `unquarantined` finding.
// `Finding` is any record with `kind` (a kind enumeration with the case
// `unquarantined`) and `risk` (a `RiskLevel`).
bool hasMacroDocumentExtension(const std::vector<std::string>& extensions);
template <typename Finding>
bool opensSilently(const std::vector<std::string>& extensions, const std::vector<Finding>& findings) {
    if (findings.size() >= 2) return false;
    if (hasMacroDocumentExtension(extensions)) return false;
    if (findings.empty()) return true;
    const Finding& only = findings.front();
    using Kind = decltype(only.kind);
    return only.kind == Kind::unquarantined && only.risk == RiskLevel::low;
}

// Whether a file deserves a check: a risky extension always; "package.json"
// when it is a regular file; otherwise not when the extension names a known
// data type (`types`), and else only a regular file (a final link is not
// followed) that looks like a program: a Mach-O or "#!" head, and when it has
// an extension, an execute bit set too.
bool admits(const std::filesystem::path& file, const ContentTypes& types);

}  // namespace RiskyTypes
}  // namespace tarnu
