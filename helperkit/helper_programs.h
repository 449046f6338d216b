#pragma once
// The names of the helper programs, in one place: each is a program of
// libexec/tarnu (in the build tree and in an installed tree), found by
// `SandboxLauncher::helper`. The install test reads this list and checks that
// every name is present in an installed tree.
#include <array>
#include <string_view>

namespace tarnu::HelperPrograms {

// Read-only pack queries over a snapshot database (query runner, dry runs).
inline constexpr std::string_view sql = "tarnu-sql";
// A pack's byte regex rules: compiled at validation, run by sealed checks.
inline constexpr std::string_view regex = "tarnu-regex";
// A pack's YARA rules: compiled at validation, run by sealed checks.
inline constexpr std::string_view yara = "tarnu-yara";
// A pack's WebAssembly detector (derived runs).
inline constexpr std::string_view pluginHost = "tarnu-plugin-host";
// One sealed check over its frames.
inline constexpr std::string_view sealedWorker = "tarnu-sealed-worker";
// PDF text, page images and text recognition.
inline constexpr std::string_view pdftext = "tarnu-pdftext";
// The disk-image check through the archive tool.
inline constexpr std::string_view diskimage = "tarnu-diskimage";

inline constexpr std::array<std::string_view, 7> all = {sql, regex, yara, pluginHost, sealedWorker, pdftext, diskimage};

}  // namespace tarnu::HelperPrograms
