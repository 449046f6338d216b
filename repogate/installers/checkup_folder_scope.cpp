/*
 * Wraps a checkup scope in the two callables the scan core asks, turning each kind of answer into
 * a Placement and each label into its raw text. Both lambdas copy the shared pointer, so the scope
 * lives as long as either of them.
 */
#include "repogate/installers/checkup_folder_scope.h"

#include <string>

namespace tarnu {

RepoOutsideReads::Scope outsideReadScope(std::shared_ptr<const CheckupFolderScope> scope) {
    using Placement = RepoOutsideReads::Placement;
    const auto raw = [](const std::optional<CheckupLocationLabel>& label) -> std::optional<std::string> {
        if (!label) return std::nullopt;
        return std::string(toString(*label));
    };
    RepoOutsideReads::Scope out;
    out.item = [scope, raw](const FileURL& url, bool directory) -> Placement {
        const CheckupFolderScope::Item item = scope->item(url.path(), directory);
        switch (item.kind) {
            case CheckupFolderScope::Item::Kind::admitted:
                if (auto admitted = item.fileURL()) return {Placement::Admitted{std::move(*admitted)}};
                // An admitted item that yields no file URL is omitted, without a label.
                return {Placement::Omitted{}};
            case CheckupFolderScope::Item::Kind::omitted: return {Placement::Omitted{raw(item.label)}};
            case CheckupFolderScope::Item::Kind::absent: break;
        }
        return {Placement::Absent{}};
    };
    out.root = [scope, raw](const FileURL& url) { return raw(scope->root(url.path())); };
    return out;
}

}  // namespace tarnu
