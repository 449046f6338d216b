#pragma once
// The one refusal of every pack reader and checker: a code from a fixed list,
// the place of the fault and a short English detail. The place is a field
// path of the manifest (files[2].sha256), a pack-relative file path, that
// path with ":" and a line or " row " and a row, or a word for the pack as a
// whole ("manifest.json", ".", "files", "regex").
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

class PackError : public std::exception {
public:
    // Raw values are the case names.
    enum class Code {
        malformedJSON,
        unknownKey,
        missingKey,
        wrongType,
        invalidValue,
        unsupportedVersion,
        unknownPoint,
        unknownCapability,
        reservedID,
        oversized,
        tooMany,
        fileMissing,
        fileMismatch,
        fileNotAllowed,
        selfReference,
        duplicatePath,
        notRegularFile,
        importMismatch,
        malformedWasm,
        malformedRule,
        duplicateRule,
        missingString,
        consentNeeded,
        disabled,
        resource,
        blocked,
        otherSource,
    };
    static constexpr std::size_t kCodeCount = 27;

    PackError(Code code, std::string where, std::string detail);

    Code code() const { return code_; }
    const std::string& where() const { return where_; }
    const std::string& detail() const { return detail_; }

    // "<where>: <code>", then " (<detail>)" when the detail is not empty.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const PackError& other) const {
        return code_ == other.code_ && where_ == other.where_ && detail_ == other.detail_;
    }

private:
    Code code_;
    std::string where_;
    std::string detail_;
    std::string description_;
};

std::string_view toString(PackError::Code code);
std::optional<PackError::Code> parsePackErrorCode(std::string_view raw);
// Every code in declaration order.
const std::array<PackError::Code, PackError::kCodeCount>& allPackErrorCodes();

}  // namespace tarnu
