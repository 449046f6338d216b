#pragma once
// Runs a task on a test executor to its end, for tests of code on the task
// runtime: the executor runs until idle, an error the task threw is thrown
// again, and a task that did not end fails the test.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/async/executor.h"
#include "core/async/task.h"

namespace tarnu::testing {

template <typename T>
T runToEnd(const std::shared_ptr<TestExecutor>& executor, Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    auto body = [](Task<T> inner, auto& result, std::exception_ptr& failure) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    };
    detach(body(std::move(task), out, error), executor);
    executor->runUntilIdle();
    if (error) std::rethrow_exception(error);
    EXPECT_TRUE(out.has_value()) << "the task did not end";
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

}  // namespace tarnu::testing
