#pragma once
// One observed activation or launch of an application, and the source of
// them that the paste guard iterates.
#include <chrono>
#include <string>

#include "core/async/async_stream.h"

namespace tarnu {

struct AppActivation {
    std::string bundleID;
    bool launched = false;  // a launch rather than an activation
    std::chrono::system_clock::time_point at;  // when the event was handled
    bool operator==(const AppActivation&) const = default;
};

class AppActivationSource {
public:
    virtual ~AppActivationSource() = default;
    // A new, independent stream of activations.
    virtual AsyncStream<AppActivation> activations() const = 0;
};

}  // namespace tarnu
