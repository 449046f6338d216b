#pragma once
// The bytes a window-approval tag signs: the label, NUL, the shell's process
// id in signed decimal, NUL, the rule concept's raw name, NUL, the host. The
// paste analysis names the pairs and the paste seal signs them; both build
// the message here, so the two can never disagree on its bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "ledger/key_labels.h"

namespace tarnu::KeyLabels {

inline std::string windowMessage(std::string_view concept_, std::string_view host, std::int32_t shell) {
    std::string m(windowMessageLabel);
    m.push_back('\0');
    m.append(std::to_string(shell));
    m.push_back('\0');
    m.append(concept_);
    m.push_back('\0');
    m.append(host);
    return m;
}

}  // namespace tarnu::KeyLabels
