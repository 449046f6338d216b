#pragma once
// The keys of the editor-task dependency graph: a package script (its name
// and the package file, as bytes), a node of the graph (a task entry by its
// index, or a detected package script), and a dependency (a task label, or a
// package script).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tarnu::TriggerMap {

struct NpmKey {
    std::string script{};               // UTF-8 bytes of the script name
    std::optional<std::string> path{};  // UTF-8 bytes of the package file
    bool operator==(const NpmKey&) const = default;
};

struct TaskNode {
    std::variant<std::int64_t, NpmKey> value{};  // entry index, or detected script
    bool operator==(const TaskNode&) const = default;
};

struct Dependency {
    struct Name {
        std::string label{};  // UTF-8 bytes of a task label
        bool operator==(const Name&) const = default;
    };
    std::variant<Name, NpmKey> value{Name{}};
    bool operator==(const Dependency&) const = default;
};

}  // namespace tarnu::TriggerMap

template <>
struct std::hash<tarnu::TriggerMap::NpmKey> {
    std::size_t operator()(const tarnu::TriggerMap::NpmKey& key) const noexcept {
        std::size_t seed = std::hash<std::size_t>{}(key.script.size()) ^ std::hash<std::string>{}(key.script);
        seed = seed * 1099511628211ULL ^ (key.path ? 1u : 0u);
        if (key.path) seed = seed * 1099511628211ULL ^ std::hash<std::size_t>{}(key.path->size()) ^ std::hash<std::string>{}(*key.path);
        return seed;
    }
};

template <>
struct std::hash<tarnu::TriggerMap::TaskNode> {
    std::size_t operator()(const tarnu::TriggerMap::TaskNode& node) const noexcept {
        const std::size_t kind = node.value.index();
        const std::size_t payload = kind == 0 ? std::hash<std::int64_t>{}(std::get<0>(node.value))
                                              : std::hash<tarnu::TriggerMap::NpmKey>{}(std::get<1>(node.value));
        return kind * 1099511628211ULL ^ payload;
    }
};

template <>
struct std::hash<tarnu::TriggerMap::Dependency> {
    std::size_t operator()(const tarnu::TriggerMap::Dependency& dependency) const noexcept {
        const std::size_t kind = dependency.value.index();
        const std::size_t payload = kind == 0 ? std::hash<std::string>{}(std::get<0>(dependency.value).label)
                                              : std::hash<tarnu::TriggerMap::NpmKey>{}(std::get<1>(dependency.value));
        return kind * 1099511628211ULL ^ payload;
    }
};
