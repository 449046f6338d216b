#pragma once
// The workspace folders a project declares, as the package managers read
// them: the `workspaces` member of "package.json" (an array, or an object
// whose `packages` member is one) and the `packages` list of
// "pnpm-workspace.yaml". Shared by the workspace reader of a scan and by the
// root finder, which asks whether an enclosing project's workspaces cover a
// folder.
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

struct JSONValue;

namespace WorkspacePatterns {

// The string elements of a `workspaces` value, in order; nothing for any
// other shape.
std::vector<std::string> fromPackage(const JSONValue* workspaces);

// The package patterns of a "pnpm-workspace.yaml" text, in file order.
std::vector<std::string> fromPnpm(std::string_view text);

// True when `folder` (relative to the declaring project, "" for the
// project itself) is one of the folders the pattern names. Components match
// one folder name each with shell pattern rules, "**" matches any number of
// folders; a wildcard never matches "node_modules" or a name that begins
// with "."; a pattern that begins with "!" covers nothing. Time is the
// product of the two component counts.
bool covers(std::string_view pattern, std::string_view folder);

}  // namespace WorkspacePatterns

}  // namespace tarnu
