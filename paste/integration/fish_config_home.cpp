/*
 * Compares two paths purely as text, both in lexical form, without looking at the disk.
 */
#include "paste/integration/fish_config_home.h"

#include "core/base/identity.h"

namespace tarnu {

std::filesystem::path shellConfigHome(const std::optional<std::string>& given, const std::filesystem::path& home) {
    const std::filesystem::path fallback = home / ".config";
    if (!given || !given->starts_with('/')) return fallback;
    const std::string standard = lexicalForm(*given);
    const std::string homePath = lexicalForm(home.string());
    // The added slash rejects "/home/alphabet/cfg" for the home "/home/alpha", and also the home
    // folder itself.
    if (standard.starts_with(homePath + "/")) return standard;
    return fallback;
}

}  // namespace tarnu
