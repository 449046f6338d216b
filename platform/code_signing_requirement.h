#pragma once
// Code requirements in the requirement language, evaluated for exactly the
// texts this system writes:
//
//   the App Store requirement      anchor apple generic and certificate leaf[field.…6.1.9] exists
//   the Developer ID requirement   anchor apple generic and certificate 1[field.…6.2.6] exists and
//                                  certificate leaf[field.…6.1.13] exists
//   notarized
//   the team requirement for T     anchor apple generic and (certificate leaf[field.…6.1.9] or
//                                  certificate leaf[field.…6.1.25.1] or certificate leaf[subject.OU] = "T")
//   anchor apple and identifier "B"
//   the App Store requirement and identifier "B"
//   the Developer ID requirement and identifier "B" and certificate leaf[subject.OU] = "T"
//
// (B and T are values without quotes or backslashes.) Their parts mean:
// "anchor apple" signed by Apple itself; "anchor apple generic" under an Apple
// root (any Apple-issued chain); "identifier" the signed identifier;
// "certificate leaf[field.OID]" and "certificate 1[field.OID]" the leaf or the
// first intermediate carries the field; "certificate leaf[subject.OU]" the
// leaf's subject organisational unit.
//
// A text compiles when it is lexically sound (not empty, strings closed,
// parentheses and brackets balanced, only printable ASCII outside strings).
// A compiled text of any other form is kept as unrecognised: it never
// evaluates as met or not met, only as "cannot tell".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

// What a requirement is evaluated against: the facts of one signature.
struct SignatureFacts {
    enum class Anchor { none, appleGeneric, apple };

    std::string identifier{};
    Anchor anchor = Anchor::none;
    std::vector<std::string> leafFields{};          // OIDs of the leaf certificate's fields
    std::optional<std::string> leafSubjectOU{};     // the leaf's subject organisational unit
    std::vector<std::string> intermediateFields{};  // OIDs of certificate 1's fields
    bool notarized = false;

    bool operator==(const SignatureFacts&) const = default;
};

enum class RequirementVerdict { met, notMet, cannotTell };

class CompiledRequirement {
public:
    // Absent when the text does not compile.
    static std::optional<CompiledRequirement> compile(std::string_view text);

    RequirementVerdict evaluate(const SignatureFacts& facts) const;
    // Whether the text is built only of the forms this evaluator knows.
    bool recognised() const { return root_ != nullptr; }
    const std::string& text() const { return text_; }

    struct Node;

private:
    CompiledRequirement(std::string text, std::shared_ptr<const Node> root)
        : text_(std::move(text)), root_(std::move(root)) {}
    std::string text_;
    std::shared_ptr<const Node> root_;  // null when unrecognised
};

}  // namespace tarnu
