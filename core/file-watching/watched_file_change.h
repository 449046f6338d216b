#pragma once
// A change that a file-watching source reports.
//
//   moved         a watched file was moved or given another name
//   checkMissing  the file at `url` may be gone: look at its presence again;
//                 `observedAt` is when the watcher saw the change
#include <string>
#include <variant>

#include "core/base/clock.h"
#include "core/foundation/shown_file.h"

namespace tarnu {

struct WatchedFileChange {
    struct Moved {
        FileMove move;
        bool operator==(const Moved&) const = default;
    };
    struct CheckMissing {
        std::string url;
        Instant observedAt;
        bool operator==(const CheckMissing&) const = default;
    };

    std::variant<Moved, CheckMissing> value;
    bool operator==(const WatchedFileChange&) const = default;
};

}  // namespace tarnu
