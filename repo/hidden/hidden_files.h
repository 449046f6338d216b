#pragma once
// Three loader checks outside the rule table: a web address stored as base64
// text (on a reached file, or on the project's environment files whether or
// not anything reaches them), and font or image files whose bytes are really
// program text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/hidden/loader_rules.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu::LoaderRules {

// The host that XML and SVG namespace addresses name; a base64 run that
// decodes to one of its addresses hides nothing.
inline constexpr std::string_view ignoredHost = "www.w3.org";

// The start of "http" in base64, which every hidden web address begins with.
inline constexpr std::string_view webAddressAnchor = "aHR0c";
inline constexpr std::size_t maxWebAddressCandidates = 20;
inline constexpr std::size_t maxEnvironmentFiles = 30;
inline constexpr std::int64_t environmentFileLimit = 65'536;
inline constexpr std::int64_t maxFontAndImageFiles = 2000;
inline constexpr std::int64_t signatureBytes = 8;
inline constexpr std::int64_t programTextBytes = 4096;

const icu::RegexPattern& webAddressPattern();

// The lower-cased host of an "http://" or "https://" address, or none.
std::optional<std::string> webHost(std::string_view address);

std::optional<RepoHit> hiddenWebAddress(const Text& text, const std::string& path, Clock& clock);
bool isEnvironmentFile(std::string_view name);
std::vector<RepoHit> environmentFileHits(RepoSnapshot& snapshot);

// The accepted leading bytes of a font or image extension (lower case);
// null for any other extension.
const std::vector<std::string>* fileSignatures(std::string_view extension);
bool isProgramText(std::string_view bytes);
std::vector<RepoHit> disguisedFileHits(RepoSnapshot& snapshot);

}  // namespace tarnu::LoaderRules
