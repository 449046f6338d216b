/*
 * Builds the text of the post-checkout hook and decides whether a hook found in a clone is the
 * template's own. A caller can take the expected side from written and pass it to sameAsTemplate
 * with what it read from the clone.
 */
#include "repo/workflow/template_hook.h"

#include "core/base/identity.h"

namespace tarnu::TemplateHook {

// The check runs when $1 is all zeros, as git passes it on a clone's first checkout, and $3 is 1.
// The earlier hook is started with exec, so its exit status becomes the hook's own.
const std::string& postCheckoutText() {
    static const std::string text =
        "#!/bin/sh\n"
        "# Tarnu Repo Gate: checks a freshly cloned project once. Chains the post-checkout hook from your earlier\n"
        "# git template. Set TARNU_NO_REPO_CHECK=1 to skip.\n"
        "case \"$1\" in\n"
        "*[!0]* | \"\") ;;\n"
        "*) c=\"$HOME/" +
        std::string(TarnuIdentity::supportPath) +
        "/git/clone-check\"\n"
        "   [ \"$3\" = 1 ] && [ -z \"$TARNU_NO_REPO_CHECK\" ] && [ -x \"$c\" ] && \"$c\" \"$PWD\" ;;\n"
        "esac\n"
        "u=\"$(dirname \"$0\")/post-checkout.user\"\n"
        "[ -x \"$u\" ] && exec \"$u\" \"$@\"\n"
        "exit 0\n";
    return text;
}

// Kinds are tested one by one because Read's own equality would also accept two unreadable files.
bool sameAsTemplate(const Read& hook, const Read& templateFile) {
    if (hook.kind == Read::Kind::bytes && templateFile.kind == Read::Kind::bytes) return hook.bytes == templateFile.bytes;
    return hook.kind == Read::Kind::missing && templateFile.kind == Read::Kind::missing;
}

Read written(std::string_view name) {
    if (name == postCheckoutName) return {Read::Kind::bytes, postCheckoutText()};
    return {};
}

}  // namespace tarnu::TemplateHook
