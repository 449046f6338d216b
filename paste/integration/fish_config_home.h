#pragma once
// The XDG configuration home that both shell integrations use: the given
// text when it is an absolute path that lies below the home folder once
// "." and ".." are taken out as text, else the home folder's ".config".
#include <filesystem>
#include <optional>
#include <string>

namespace tarnu {

std::filesystem::path shellConfigHome(const std::optional<std::string>& given, const std::filesystem::path& home);

}  // namespace tarnu
