#pragma once
// The variables an editor or a coding agent sets to the project's folder
// before it runs a task or a hook. The scan follows the files a command
// names relative to the project, so a command that reaches a project file
// through such a variable is read with the variable replaced by the
// project-relative folder: "${workspaceFolder}/tools/x.sh" is followed as
// "./tools/x.sh".
#include <string>
#include <string_view>

namespace tarnu::ProjectVariables {

// `${workspaceFolder}`, `${workspaceRoot}` and `${cwd}` replaced by `folder`
// ("." for the project's root).
std::string inEditorTask(std::string_view command, std::string_view folder = ".");

// `$CLAUDE_PROJECT_DIR`, `${CLAUDE_PROJECT_DIR}` and the same of
// `GEMINI_PROJECT_DIR` replaced by `folder`; a quoted variable right before
// a "/" ("\"$CLAUDE_PROJECT_DIR\"/x.sh") loses its quotes, which only
// guarded the folder's spaces.
std::string inAgentHook(std::string_view command, std::string_view folder = ".");

}  // namespace tarnu::ProjectVariables
