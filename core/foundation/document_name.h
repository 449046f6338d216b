#pragma once
// Whether a file or application name reads like a document's name: by its
// extension, by document words in English and (without diacritics) in
// Vietnamese, by a written date, or by the shape of a sentence-like title.
// Constant tables only, built once on first use; pure and thread-safe.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnu::DocumentName {

// The reason text that names this judgement.
inline constexpr std::string_view reason = "documentName";

// The 30 lowercase document extensions, without the dot.
const std::unordered_set<std::string>& extensions();

// True when the name reads like a document's name. Never fails.
bool reads(std::string_view name);

// The words of a name: runs of letters and digits, split at case changes
// (invoiceDate, PDFReport) and at letter-digit changes, lowercased.
std::vector<std::string> words(std::string_view name);

}  // namespace tarnu::DocumentName
