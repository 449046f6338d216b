#pragma once
// Code requirements in the requirement language, as far as this system
// writes them: anchors, the signed identifier, certificate fields, the leaf's
// subject organisational unit and notarization, joined by "and", "or" and
// parentheses:
//
//   anchor apple                     signed by Apple itself
//   anchor apple generic             under an Apple root (any Apple-issued chain)
//   identifier "X"                   the signed identifier is X
//   certificate leaf[field.OID] exists   ("exists" may be left out)
//   certificate 1[field.OID] exists      the first intermediate carries the field
//   certificate leaf[subject.OU] = "X"
//   notarized
//
// A text compiles when it is lexically sound (not empty, strings closed,
// parentheses and brackets balanced, only printable ASCII outside strings).
// A compiled text that is not built of the forms above is kept as
// unrecognised: it never evaluates as met or not met, only as "cannot tell".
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
