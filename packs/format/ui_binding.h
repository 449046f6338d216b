#pragma once
// How a pack's findings are shown: one component bound to one field, with an
// optional label key. An unlisted component is kept as written; fields are
// the rule, the count, a named code, or an evidence number 0 to 3.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnu {

struct UIBinding {
    struct Unknown {
        std::string text;
        bool operator==(const Unknown&) const = default;
    };
    struct Headline {
        bool operator==(const Headline&) const = default;
    };
    struct FactRow {
        bool operator==(const FactRow&) const = default;
    };
    struct FactList {
        bool operator==(const FactList&) const = default;
    };
    struct CodeBlock {
        bool operator==(const CodeBlock&) const = default;
    };
    struct Table {
        bool operator==(const Table&) const = default;
    };
    struct Timeline {
        bool operator==(const Timeline&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };
    struct Count {
        bool operator==(const Count&) const = default;
    };
    using Component = std::variant<Unknown, Headline, FactRow, FactList, CodeBlock, Table, Timeline>;

    struct Code {
        std::string name;
        bool operator==(const Code&) const = default;
    };
    struct Evidence {
        std::int64_t number = 0;
        bool operator==(const Evidence&) const = default;
    };
    using Field = std::variant<Code, Evidence, Rule, Count>;

    Component component;
    Field field;
    std::optional<std::string> labelKey;

    // "headline", "factRow", ... "timeline"; any other text is Unknown.
    static Component readComponent(std::string_view text);
    // "rule", "count", "code:" and a name (possibly empty), "evidence:" and
    // an optional sign and digits whose value is 0 to 3; else nothing.
    static std::optional<Field> readField(std::string_view text);

    // "<component>|<field>|<label key or empty>".
    std::string summary() const;
    // The component as its manifest text names it ("headline", "unknown:x").
    static std::string componentText(const Component& component);

    bool operator==(const UIBinding&) const = default;
};

}  // namespace tarnu
