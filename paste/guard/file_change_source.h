#pragma once
// The paste guard's source of change ticks for a list of files.
//
// A tick carries nothing: it says only that one of the files may have
// changed, and the consumer reads them again itself. The stream buffers
// without bound and never finishes by itself; the consumer ends it by
// stopping its iteration (`terminate()`, dropping the stream, or cancelling
// the task that waits on it), which stops the source behind it.
#include <filesystem>
#include <vector>

#include "core/async/async_stream.h"

namespace tarnu {

struct FileChangeTick {
    bool operator==(const FileChangeTick&) const = default;
};

class FileChangeSource {
public:
    virtual ~FileChangeSource() = default;
    virtual AsyncStream<FileChangeTick> changes(const std::vector<std::filesystem::path>& files) const = 0;
};

}  // namespace tarnu
