#pragma once
// The file-descriptor services that settled files are read through: opening
// with no symbolic link anywhere in the path, the path the system reports
// for an open descriptor, and whether a folder compares names without case.
#include <functional>
#include <optional>
#include <string>

namespace tarnu::SafeOpen {

// Read-only, non-blocking, no controlling terminal, closed on exec, no link
// in any component. The descriptor, or -1 with `error` set to errno.
int openNoLinks(const std::string& path, int& error);

// The path of an open descriptor as the system reports it (the link of
// /proc/self/fd/N, repaired as UTF-8); nothing when it cannot be learnt or
// the file was removed.
std::optional<std::string> descriptorPath(int fd);

// Whether the folder at a path compares names with case: true, false, or
// nothing when it cannot be learnt.
using CaseQuery = std::function<std::optional<bool>(const std::string& folder)>;
// The casefold flag of the folder (a folder with it compares without case).
std::optional<bool> caseSensitive(const std::string& folder);

}  // namespace tarnu::SafeOpen
