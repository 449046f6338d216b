/*
 * Turns the compile-time name table into owned strings once, on the first call, and hands each
 * later caller the same vector by reference.
 */
#include "repo/scan/repo_tool_config_names.h"

namespace tarnu::TriggerMap {

const std::vector<std::string>& toolConfigNames() {
    static const std::vector<std::string> names = [] {
        const detail::NameTable& table = detail::toolConfigNameTable;
        std::vector<std::string> out;
        out.reserve(table.count);
        for (std::size_t i = 0; i < table.count; ++i) out.emplace_back(table[i]);
        return out;
    }();
    return names;
}

}  // namespace tarnu::TriggerMap
