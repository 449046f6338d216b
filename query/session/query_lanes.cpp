#include "query/session/query_lanes.h"

namespace tarnu::QueryLanes {

const std::shared_ptr<ThreadPool>& pool() {
    // Never destroyed: work queued at exit must not join a thread from itself.
    static const auto* shared = new std::shared_ptr<ThreadPool>(std::make_shared<ThreadPool>(8));
    return *shared;
}

std::shared_ptr<SerialExecutor> make(std::string label) { return SerialExecutor::make(std::move(label), pool()); }

}  // namespace tarnu::QueryLanes
