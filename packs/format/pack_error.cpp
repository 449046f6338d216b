/*
 * Pairs every error code with its text and builds the readable message of an error. One constant
 * table serves all lookups: code to text by index, text to code by search, and the list of codes
 * by copying its first column. The constructor uses the same lookup for the middle part of its
 * message.
 */
#include "packs/format/pack_error.h"

namespace tarnu {
namespace {

using Code = PackError::Code;

struct CodeName {
    Code code;
    std::string_view name;
};

// Rows must follow the order of the enumeration, since toString indexes by numeric value. A new
// code needs its row at the matching place and a higher kCodeCount.
constexpr std::array<CodeName, PackError::kCodeCount> kNames = {{
    {Code::malformedJSON, "malformedJSON"},
    {Code::unknownKey, "unknownKey"},
    {Code::missingKey, "missingKey"},
    {Code::wrongType, "wrongType"},
    {Code::invalidValue, "invalidValue"},
    {Code::unsupportedVersion, "unsupportedVersion"},
    {Code::unknownPoint, "unknownPoint"},
    {Code::unknownCapability, "unknownCapability"},
    {Code::reservedID, "reservedID"},
    {Code::oversized, "oversized"},
    {Code::tooMany, "tooMany"},
    {Code::fileMissing, "fileMissing"},
    {Code::fileMismatch, "fileMismatch"},
    {Code::fileNotAllowed, "fileNotAllowed"},
    {Code::selfReference, "selfReference"},
    {Code::duplicatePath, "duplicatePath"},
    {Code::notRegularFile, "notRegularFile"},
    {Code::importMismatch, "importMismatch"},
    {Code::malformedWasm, "malformedWasm"},
    {Code::malformedRule, "malformedRule"},
    {Code::duplicateRule, "duplicateRule"},
    {Code::missingString, "missingString"},
    {Code::consentNeeded, "consentNeeded"},
    {Code::disabled, "disabled"},
    {Code::resource, "resource"},
    {Code::blocked, "blocked"},
    {Code::otherSource, "otherSource"},
}};

}  // namespace

// The message is put together once here, so what() can return a pointer into stored text without
// allocating. Code tooMany at "files" with detail "70 > 64" gives "files: tooMany (70 > 64)".
PackError::PackError(Code code, std::string where, std::string detail)
    : code_(code), where_(std::move(where)), detail_(std::move(detail)) {
    // Reads the member, as the parameter of nearly the same name has already been moved from.
    description_ = where_;
    description_ += ": ";
    description_ += toString(code_);
    if (!detail_.empty()) {
        description_ += " (";
        description_ += detail_;
        description_ += ")";
    }
}

std::string_view toString(PackError::Code code) {
    return kNames[static_cast<std::size_t>(code)].name;
}

std::optional<PackError::Code> parsePackErrorCode(std::string_view raw) {
    for (const auto& entry : kNames)
        if (entry.name == raw) return entry.code;
    // Reached when no name matches exactly; the empty string ends here too, as no row has an empty
    // name.
    return std::nullopt;
}

const std::array<PackError::Code, PackError::kCodeCount>& allPackErrorCodes() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const auto codes = [] {
        std::array<PackError::Code, PackError::kCodeCount> out{};
        for (std::size_t i = 0; i < kNames.size(); ++i) out[i] = kNames[i].code;
        return out;
    }();
    return codes;
}

}  // namespace tarnu
