#pragma once
// The clone check's own hook: the post-checkout hook the product writes into
// its git template, which git copies into every repository made with that
// template. A clone's hook that is a copy of the template's file of the same
// name is the product's, not the project's; the git hooks probe of the gate
// and the scan's git hooks collector pass it over by the one comparison here.
#include <string>
#include <string_view>

namespace tarnu::TemplateHook {

inline constexpr std::string_view postCheckoutName = "post-checkout";

// The post-checkout hook as the product writes it; the same bytes for every
// user (the clone-check script is found through $HOME when it runs).
const std::string& postCheckoutText();

// What a bounded read of one hook file gave.
struct Read {
    enum class Kind { bytes, missing, unreadable };
    Kind kind = Kind::missing;
    std::string bytes{};
    bool operator==(const Read&) const = default;
};

// A clone's hook file is the template's own when both it and the template's
// file of the same name were read and are byte-for-byte equal, or when both
// are missing. Anything else (either side unreadable or over its limit, one
// side missing, other bytes) is the project's.
bool sameAsTemplate(const Read& hook, const Read& templateFile);

// The template's file of a hook name as the product writes it, known without
// reading the template folder: the post-checkout text, missing for any other
// name.
Read written(std::string_view name);

}  // namespace tarnu::TemplateHook
